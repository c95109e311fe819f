// Reaching files in folders that someone else may change while root works in them: a folder
// is opened once from "/" one component at a time without following links, and everything
// after that is done relative to its descriptor, so a folder swapped for a link is refused
// or harmless and nothing is ever looked up twice by name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Owns one descriptor; closes it when destroyed or reset. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release();
    // Closes the held descriptor (if any) and holds `fd` instead; errno is kept.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Whether `name` is one of the links a Mac keeps in "/" into "/private" ("tmp", "var", "etc")
// and the entry of that name in the folder `rootFd` (which must be "/") is such a link: owned
// by root and pointing at "private/<name>" or "/private/<name>". These are the only links the
// walks below follow.
bool isSystemPrivateLink(int rootFd, const std::string& name);

// Opens the folder at the absolute `path` walking from "/" with O_NOFOLLOW|O_DIRECTORY, the
// system's own links into "/private" aside. "." and empty components are skipped; ".." is
// refused (EINVAL). Returns an invalid UniqueFd with errno set on failure (ELOOP or ENOTDIR
// when a component is a link or not a folder, ENOENT when one is missing).
UniqueFd openDirNoFollow(const std::string& path);

// The same walk, making each missing folder with mkdirat(`mode`) as it goes (owned by the
// effective user, mode subject to the umask). `created`, when given, is set when the last
// folder was made by this call. A component that exists but is a link or no folder fails.
UniqueFd openOrMakeDirNoFollow(const std::string& path, mode_t mode, bool* created = nullptr);

// Splits `path` into its folder, opened as openDirNoFollow does, and its last component in
// `leaf` ("." and ".." are refused, trailing slashes ignored). Invalid with errno on failure.
UniqueFd openParentNoFollow(const std::string& path, std::string& leaf);

// Opens the regular file `name` in the folder `dirFd` with `flags` (O_NOFOLLOW, O_NONBLOCK
// and O_CLOEXEC are always added, so a link, a FIFO or a device never hangs or redirects the
// caller) and `mode` when it is created. The opened file is checked with fstat: anything but
// a regular file is closed again and refused with errno EINVAL. Clears O_NONBLOCK after the
// check when the caller did not ask for it.
UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode = 0600);

// The names in the open folder `dirFd`, "." and ".." left out, in the order the system gives
// them. Reads through a descriptor of its own, so `dirFd` stays open and its offset unmoved.
// False with errno when the folder cannot be opened for reading or a read fails midway: an
// error is never taken for the end of the folder. `names` is replaced, on failure too.
bool listFolder(int dirFd, std::vector<std::string>& names);

// Writes every byte of `data`, going on after short writes and EINTR; false with errno on the
// first real failure.
bool writeAll(int fd, const void* data, size_t size);
bool writeAll(int fd, const std::string& data);

// lstat of the entry `name` in `dirFd` (AT_SYMLINK_NOFOLLOW); false with errno when missing.
bool statAt(int dirFd, const std::string& name, struct stat& out);

// The walk of openDirNoFollow and openOrMakeDirNoFollow, started at the folder `dirFd`
// instead of "/": `relative` is a path of components below it (".." refused, nothing in it
// trusted). With `make`, missing folders are made with mkdirat(`mode`); `created`, when
// given, is set when the last folder was made by this call.
UniqueFd openDirAt(int dirFd, const std::string& relative);
UniqueFd openOrMakeDirAt(int dirFd, const std::string& relative, mode_t mode, bool* created = nullptr);

// For tests only: called by every walk before it opens a component (`made` false) and
// again after it made one and before it opens it (`made` true), with the folder it is in and
// the component's name, so that a test can change the folder between any two steps.
using WalkStepHook = void (*)(int dirFd, const std::string& name, bool made);
void setWalkStepHook(WalkStepHook hook);

}  // namespace platform
