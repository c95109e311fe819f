// Reaching files in folders that someone else may change while root works in them: a folder
// is opened once from "/" one component at a time without following links, and everything
// after that is done relative to its descriptor, so a folder swapped for a link is refused
// or harmless and nothing is ever looked up twice by name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/access_control.h"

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

// The absolute `path` with a leading system link into "/private" written out ("/tmp/x" gives
// "/private/tmp/x"), for a consumer that refuses every link on the way; other paths unchanged.
std::string withoutSystemLink(const std::string& path);

// Opens the folder at the absolute `path` walking from "/" with O_NOFOLLOW|O_DIRECTORY, the
// system's own links into "/private" aside. "." and empty components are skipped; ".." is
// refused (EINVAL). Returns an invalid UniqueFd with errno set on failure (ELOOP or ENOTDIR
// when a component is a link or not a folder, ENOENT when one is missing).
UniqueFd openDirNoFollow(const std::string& path);

// The same walk, making each missing folder with mkdirat(`mode`) as it goes (owned by the
// effective user, mode subject to the umask). `created`, when given, is set when the last
// folder was made by this call. A component that exists but is a link or no folder fails.
UniqueFd openOrMakeDirNoFollow(const std::string& path, mode_t mode, bool* created = nullptr);

// For a folder path a caller was handed: an absolute `path` as openDirNoFollow (with `make`,
// openOrMakeDirNoFollow with `mode`), a relative one walked the same way from the working
// folder instead of refused.
UniqueFd openGivenDirNoFollow(const std::string& path, bool make = false, mode_t mode = 0777);

// Splits `path` into its folder, opened as openDirNoFollow does, and its last component in
// `leaf` ("." and ".." are refused, trailing slashes ignored). Invalid with errno on failure.
UniqueFd openParentNoFollow(const std::string& path, std::string& leaf);

// Opens the folder `name` (one component) in `dirFd` without following a link, as each step
// of the walks above does: a link or anything else that is no folder fails (ELOOP or ENOTDIR).
UniqueFd openChildDirAt(int dirFd, const std::string& name);

// Opens the folder at `path` as the one who runs the program named it: links followed, never
// blocking. For a look at what a path the program was handed names, never to work below it
// in a folder someone else can change.
UniqueFd openNamedDir(const std::string& path);

// For a file path a caller was handed, relative or absolute: its folder, walked as
// openGivenDirNoFollow walks it (a path without a folder part is in the working folder), and
// its last component in `leaf` ("." and ".." refused with EINVAL, trailing slashes ignored).
UniqueFd openGivenParentNoFollow(const std::string& path, std::string& leaf);

// The same for a path the one who runs the program named: the folder is opened with links
// followed, as openNamedFile opens a file. Never for a path found in a folder someone else
// can change.
UniqueFd openNamedParent(const std::string& path, std::string& leaf);

// Called with each folder a walk has just made, through its descriptor, before the walk goes
// below it; false (errno set) fails the walk.
using MadeFolderHook = std::function<bool(int madeFd)>;

// openGivenDirNoFollow with `make`, for a path whose folders may be root's own links (a folder
// moved elsewhere and linked back): a link on the way is followed when root owns it and the
// folder holding it can be changed by nobody but root (writerOtherThanRoot), so no one else
// can have put it there or swap it; its target is then walked the same way. Any other link
// fails with ELOOP, as do more than kMaxJudgedLinks links; ".." that would climb above the
// path's start fails with EINVAL. Missing folders are made with mkdirat(`mode`), and `onMade`,
// when given, is called for each. Invalid with errno on failure.
UniqueFd openOrMakeDirFollowingRootLinks(const std::string& path, mode_t mode,
                                         const MadeFolderHook& onMade = MadeFolderHook());

// Opens `path` for writing as the one who runs the program named it: links followed, never
// blocking in the open (a FIFO without a reader fails with ENXIO), a folder refused (EISDIR).
// A missing file is made exclusively with `mode`, and `created` tells whether it was; an
// existing one is opened as it is (a device too), not truncated. Never for a path found in a
// folder someone else can change.
UniqueFd openNamedFileForWriting(const std::string& path, mode_t mode, bool& created);

// Where the next data at or after `from` begins in the file `fd`, and where it ends (the next
// hole); `begin` is `limit` when nothing but a hole is left. A system or file system that
// cannot tell holes apart answers as if the whole file were data.
void nextDataRun(int fd, uint64_t from, uint64_t limit, uint64_t& begin, uint64_t& end);

// What openFileAt asks of the file's links besides not being a symbolic one.
enum class HardLinks { kAny, kSingle };

// Opens the regular file `name` in the folder `dirFd` with `flags` (O_NOFOLLOW, O_NONBLOCK
// and O_CLOEXEC are always added, so a link, a FIFO or a device never hangs or redirects the
// caller) and `mode` when it is created. The opened file is checked with fstat: anything but
// a regular file is closed again and refused with errno EINVAL; with `maxBytes` above 0, so
// is a file larger than that, with EFBIG; with HardLinks::kSingle, so is a file that has
// another name too (writing to it would change that one), with EMLINK. Clears O_NONBLOCK
// after the check when the caller did not ask for it.
UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode = 0600, off_t maxBytes = 0,
                    HardLinks links = HardLinks::kAny);

// The same for the absolute `path`, opened for reading: its folder is reached as
// openParentNoFollow does (a link anywhere on the way fails with ELOOP or ENOTDIR).
UniqueFd openFileNoFollow(const std::string& path, off_t maxBytes = 0);

// The same checks for a file at `path` as the one who runs the program named it, opened for
// reading with links followed: for a path root was handed, never for one found in a folder
// someone else can change. A folder is refused with EISDIR, other files that are not regular
// with EINVAL.
UniqueFd openNamedFile(const std::string& path);

// Reads the descriptor to its end into `out`, going on after short reads and EINTR. False with
// errno on a failed read, and with EFBIG once more than `maxBytes` would be read.
bool readAll(int fd, std::string& out, size_t maxBytes);

// Whether errno `error` says that a thing is not there (ENOENT, ENOTDIR): the only failures
// of a look that mean "absent". Every other one means the look itself failed.
inline bool isAbsence(int error) { return error == ENOENT || error == ENOTDIR; }

// Whether errno `error` describes the thing at a path rather than a look that failed: a link
// the walk does not follow or a loop of links (ELOOP), a name too long (ENAMETOOLONG) or one the
// file system cannot hold (EILSEQ), a socket, FIFO or device where a file or folder belongs
// (ENXIO, ENODEV, EOPNOTSUPP, as open answers for them; EINVAL from the regular-file check of
// the opens above), a folder where a file belongs (EISDIR), a file too large (EFBIG) or with
// other names (EMLINK). Anyone can place such a thing where root looks: it is no usable file,
// passed over, never a reason to stop root's run.
inline bool isRefusedShape(int error) {
    switch (error) {
        case ELOOP:
        case ENAMETOOLONG:
        case EILSEQ:
        case ENXIO:
        case ENODEV:
        case EOPNOTSUPP:
        case EINVAL:
        case EISDIR:
        case EFBIG:
        case EMLINK:
#if defined(EFTYPE)
        case EFTYPE:  // the Mac's answer for a file of the wrong type
#endif
            return true;
        default: return false;
    }
}

// Whether errno `error` means no usable file is at the path: absent, or a thing that cannot be
// what is sought. Every other error (I/O, no memory or descriptors, a refused permission, ...)
// is a look that failed and says nothing about the path: it must reach the user.
inline bool isNoUsableFile(int error) { return isAbsence(error) || isRefusedShape(error); }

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

// Whether two stats describe the same file.
inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the entry `name` of `dirFd` only while it still is the file `st` describes (a name
// someone else put there meanwhile stays); a folder with AT_REMOVEDIR. errno is kept.
void removeIfSame(int dirFd, const std::string& name, const struct stat& st);

// How writeNewFileAt puts the finished file under its name.
enum class Placement {
    kLinkNew,  // linked under the name, which must not exist yet: nothing there is replaced
    kReplace,  // renamed over the name: a reader sees the old file or the new, never a part
    kInPlace,  // made under the name itself with O_EXCL (in a folder no one else can write)
};

// Fills the new file through its descriptor; false with errno on failure.
using FileFiller = std::function<bool(int fd)>;

struct NewFile {
    Placement placement = Placement::kReplace;
    mode_t mode = 0666;      // subject to the umask unless `exactMode`
    bool exactMode = false;  // set with fchmod, whatever the umask
    // The hidden working file's name for kLinkNew and kReplace; empty for a fresh one beside
    // `name`. A given one is made with O_EXCL too: the caller clears a leftover first.
    std::string workingName;
};

// Writes a new regular file `name` in the folder `dirFd`: a working file is made with
// O_CREAT|O_EXCL|O_NOFOLLOW, filled by `fill`, forced to disk and closed, and only then put in
// place as `how` says. On any failure the working file (or the name, kInPlace) is removed
// while it still is the file this call made, so no partial file is left and whatever held
// the name before is left as it was. False with errno (EEXIST when kLinkNew or kInPlace finds
// the name taken).
bool writeNewFileAt(int dirFd, const std::string& name, const NewFile& how, const FileFiller& fill);
bool writeNewFileAt(int dirFd, const std::string& name, const NewFile& how, const std::string& bytes);

// Makes the folder `name` in `dirFd` with mkdirat (failing with EEXIST when the name is
// taken: it never reuses what was there) and opens it without following links. What is opened
// must be a folder this process owns, else it is refused (EPERM); its mode is then set to
// `mode` with fchmod, whatever the umask. On failure the folder made is removed again while it
// is still the one made and empty. Invalid with errno on failure.
UniqueFd makeDirExclusiveAt(int dirFd, const std::string& name, mode_t mode);

// The walk of openDirNoFollow and openOrMakeDirNoFollow, started at the folder `dirFd`
// instead of "/": `relative` is a path of components below it (".." refused, nothing in it
// trusted). With `make`, missing folders are made with mkdirat(`mode`); `created`, when
// given, is set when the last folder was made by this call.
UniqueFd openDirAt(int dirFd, const std::string& relative);
UniqueFd openOrMakeDirAt(int dirFd, const std::string& relative, mode_t mode, bool* created = nullptr);

// Who besides root could change the file or folder `st` describes by its owner and mode: ""
// when nobody, else "is owned by user N", "can be written by every user" or "can be written
// by group N", a group that is not one of `trusted`.
std::string writerOtherThanRoot(const struct stat& st, TrustedGroups trusted = kJudgedWalkGroups);

// The same for the file or folder open at `fd`, its access control list included: besides the
// texts above, "can be changed by user N through its access control list" (or group N, or
// someone unknown), or "has an access control list that cannot be read (reason)".
std::string writerOtherThanRoot(int fd, TrustedGroups trusted = kJudgedWalkGroups);

// The most links a judged walk follows before it gives up on a path.
const int kMaxJudgedLinks = 16;

// What openJudgedParent found.
struct JudgedParent {
    UniqueFd folder;         // the folder holding the last component; invalid when refused
    std::string leaf;        // the last component's name in it, never a link
    std::string folderPath;  // that folder's path from "/" with every link replaced by its target
    std::string refusal;     // why root must not trust the path; "" when `folder` is valid
};

// The folder holding the absolute `path`, reached from "/" one component at a time and judged
// for root on the way: "/" and every folder reached must be owned by root and changeable by no
// user but root and no group but those of kJudgedWalkGroups (mode and access control list),
// so that nobody else can rename or replace anything on the path. A link on the way (the last
// component included) lies in a folder just judged; it is followed only when root owns it, as
// the kernel follows it: its text is walked from the folder holding it (from "/" when the text
// is absolute), and ".." goes up from the folder actually reached, never by the name. The
// system's links into "/private" pass this way too. A user's link, a component that is no
// folder, a missing one, ".." in `path` itself or more than kMaxJudgedLinks links give a
// refusal. A path that ends in a folder (a link to "x/..") gives that folder's parent and name.
JudgedParent openJudgedParent(const std::string& path);

// For what root reads: the walk of openJudgedParent with only the links judged (the folders
// may be anyone's), so a link on the way, the last component included, is followed exactly
// when a program root runs would be: when root owns it, by walking its target from "/" again.
// A link of anyone else's, or more than kMaxJudgedLinks links, fails with ELOOP; a missing
// component with ENOENT, one that is no folder with ENOTDIR. Gives the folder holding the last
// component and its name in `leaf` (not a link when looked at); `reachedPath`, when given, is
// that folder's path from "/" with every link replaced by its target. Invalid with errno.
UniqueFd openParentFollowingRootLinks(const std::string& path, std::string& leaf, std::string* reachedPath = nullptr);

// For a file path a caller was handed, relative or absolute: an absolute one reached as
// openParentFollowingRootLinks does, `reached` being the file's path with root's links written
// out; a relative one walked from the working folder without following any link, as
// openGivenParentNoFollow does, `reached` being `path` itself. Invalid with errno.
UniqueFd openGivenParentFollowingRootLinks(const std::string& path, std::string& leaf, std::string& reached);

// The folder at the absolute `path`, reached as openParentFollowingRootLinks does.
UniqueFd openDirFollowingRootLinks(const std::string& path);

// The regular file at the absolute `path`, reached as openParentFollowingRootLinks does and
// opened for reading with the checks of openFileAt.
UniqueFd openFileFollowingRootLinks(const std::string& path, off_t maxBytes = 0);

// lstat of what the absolute `path` names, reached as openParentFollowingRootLinks does (root's
// link at the end followed). False with errno.
bool statFollowingRootLinks(const std::string& path, struct stat& out);

// openOrMakeDirAt for folders made in someone else's folder (a user's home): each folder it
// makes gets, through its descriptor, the owner and group of the folder it was made in, but
// only while what was opened is the empty folder this call made. One the folder's owner
// swapped in meanwhile (a root-owned folder of theirs, say) is walked on as found, never given.
UniqueFd openOrMakeDirInheritingOwnerAt(int dirFd, const std::string& relative, mode_t mode);

// For tests only: called by every walk before it opens a component (`made` false) and
// again after it made one and before it opens it (`made` true), with the folder it is in and
// the component's name, so that a test can change the folder between any two steps.
using WalkStepHook = void (*)(int dirFd, const std::string& name, bool made);
void setWalkStepHook(WalkStepHook hook);

}  // namespace platform
