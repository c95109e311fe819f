// Reaching files in folders that someone else may change while root works in them: a folder
// is opened once from "/" one component at a time, following only the links the walk's rules
// allow, and everything after that is done relative to its descriptor, so a folder swapped
// for a link is refused or harmless and nothing is ever looked up twice by name.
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
// by root and pointing at "private/<name>" or "/private/<name>".
bool isSystemPrivateLink(int rootFd, const std::string& name);

// The absolute `path` with a leading system link into "/private" written out ("/tmp/x" gives
// "/private/tmp/x"), for a consumer that refuses every link on the way; other paths unchanged.
std::string withoutSystemLink(const std::string& path);

// ---- The walk ----
//
// Every folder the tool reaches by a path is reached by one walk: from "/" (or the working
// folder, or an open folder) one component at a time with O_NOFOLLOW|O_DIRECTORY, each step
// relative to the folder reached, so that nothing is ever looked up twice by name. Its rules
// say which links it follows, whether it judges the folders it reaches, and whether it makes
// the missing ones. "." and empty components are skipped; ".." in the path itself is refused
// (EINVAL), while ".." in the text of a link followed goes up from the folder actually
// reached, as the kernel takes it. On failure the descriptor is invalid and errno tells why:
// ELOOP for a link not followed, a loop, or more than kMaxJudgedLinks links; ENOTDIR for a
// component that is no folder; ENOENT for a missing one; EPERM for a folder a judged walk
// refuses; the failed call's errno otherwise.

// Which links a walk follows.
enum class FollowLinks {
    // None, but for the system's links in "/" into "/private" (see isSystemPrivateLink) when
    // the walk starts at "/": below an open folder, none at all.
    kSystemOnly,
    // Root's links in folders nobody but root can change, by owner, mode and access control
    // list (writerOtherThanRoot), the system's among them: nobody else can have put such a
    // link there or exchange it. The text followed is read through a descriptor of the link
    // that was looked at, and walked from the folder holding it (from "/" when absolute). A
    // walk that does not judge its folders also refuses root's link with a second name. Any
    // other link fails with ELOOP; a folder holding a link whose access control list cannot
    // be read fails the walk with the error of that read.
    kRoots,
    // Every link, as the kernel follows them (open(2) with the whole path): only for a path
    // the one who runs the program named, never for one found in a folder someone else can
    // change. Such a walk never makes or judges folders.
    kAsNamed,
};

// Called with each folder a walk has just made, through its descriptor, before the walk goes
// below it; false (errno set) fails the walk.
using MadeFolderHook = std::function<bool(int madeFd)>;

// A walk's rules. Start from one of noLinks(), rootsLinks(), judgedForRoot() and asNamed(),
// and add making() or the others below.
struct WalkRules {
    FollowLinks links = FollowLinks::kSystemOnly;
    // Every folder reached, "/" first, must be owned by root and changeable by no user but
    // root and no group but those of kJudgedWalkGroups (mode and access control list), so that
    // nobody else can rename or replace anything on the path (EPERM otherwise).
    bool judgeFolders = false;
    // A relative path is walked from the working folder; else it is refused (EINVAL).
    bool relativeFromWorkingFolder = false;
    // Missing folders are made with mkdirat(`mode`), owned by the effective user, the mode
    // subject to the umask. A folder counts as made by the walk only while what was opened is
    // the empty folder it made: one swapped in meanwhile is walked on as found.
    bool make = false;
    mode_t mode = 0777;
    // Each folder made gets, through its descriptor, the owner and group of the folder it was
    // made in (folders made in a user's home).
    bool inheritOwner = false;
    // Called with each folder made (after the owner above).
    MadeFolderHook onMade;

    WalkRules making(mode_t folderMode, MadeFolderHook hook = MadeFolderHook()) const;
    WalkRules inheritingOwner() const;
    WalkRules acceptingRelative() const;
};

// No link but the system's: what is reached in folders other users may change.
WalkRules noLinks();
// For what root reads: root's own links are followed exactly as for what root runs, while
// the folders on the way may be anyone's.
WalkRules rootsLinks();
// For a program root runs: root's links, and every folder judged from "/" down.
WalkRules judgedForRoot();
// For a path the one who runs the program named: links followed, relative paths from the
// working folder.
WalkRules asNamed();

// What a walk tells besides the descriptor (a kAsNamed walk, the kernel's, tells nothing).
struct WalkResult {
    bool madeLast = false;    // the folder reached was made by this walk
    std::string reachedPath;  // its path from the walk's start with every link replaced by its target
    std::string refusal;      // why the walk failed, in words; "" on success
};

// The most links one walk follows before it gives up on a path.
const int kMaxJudgedLinks = 16;

// The folder at `path`: absolute from "/", relative as the rules say.
UniqueFd openDir(const std::string& path, const WalkRules& rules, WalkResult* result = nullptr);

// The folder at `relative` below the open folder `dirFd` (a leading "/" is no way out of it;
// ".." is refused); "" gives the folder itself.
UniqueFd openDirAt(int dirFd, const std::string& relative, const WalkRules& rules = noLinks(),
                   WalkResult* result = nullptr);

// The folder holding the last component of `path` (walked as openDir walks), and that
// component's name in it in `leaf`. A path without a folder part is in the working folder
// (when the rules take relative paths). A path whose last component is ".", ".." or missing
// ("/") is refused (EINVAL). A link at the last component is followed under kRoots (so
// `leaf` is no link of root's), never under kSystemOnly; a path that then ends in a folder
// (a link to "x/..") gives that folder's parent and name.
UniqueFd openParent(const std::string& path, std::string& leaf, const WalkRules& rules, WalkResult* result = nullptr);

// The regular file at `path`, its folder reached as openParent reaches it (under kAsNamed, the
// whole path opened as named), opened for reading with the checks of openFileAt. A folder is
// refused with EINVAL, or with EISDIR under kAsNamed, as open answers.
UniqueFd openFile(const std::string& path, const WalkRules& rules, off_t maxBytes = 0);

// lstat of what `path` names, reached as openParent reaches it. False with errno.
bool statPath(const std::string& path, const WalkRules& rules, struct stat& out);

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

// When a file's data and its status last changed, in nanoseconds, as finely as its file system
// keeps them: a change made within one tick of the system's clock may not show.
struct ChangeTimes {
    long long modified = 0;
    long long changed = 0;
    bool operator==(const ChangeTimes& other) const { return modified == other.modified && changed == other.changed; }
};
ChangeTimes changeTimes(const struct stat& st);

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

// Gives the regular file open at `fd`, which this process has just made in the folder `dirFd`,
// the folder's owner and group, as walks give the folders they make in a user's home
// (WalkRules::inheritOwner): what root makes there is the user's, as the home is. Then sets
// its mode: `mode` when the file now belongs to a user, `mode` without the group's and others'
// write bits when it is still root's, so that root makes no file of its own that others can
// write. False with errno when a call fails; the file then keeps the mode it was made with,
// which the caller keeps to its owner's (0600), so that a failure leaves nothing others can write.
bool giveToFolderOwner(int dirFd, int fd, mode_t mode);

// Makes the folder `name` in `dirFd` with mkdirat (failing with EEXIST when the name is
// taken: it never reuses what was there) and opens it without following links. What is opened
// must be a folder this process owns, else it is refused (EPERM); its mode is then set to
// `mode` with fchmod, whatever the umask. On failure the folder made is removed again while it
// is still the one made and empty. Invalid with errno on failure.
UniqueFd makeDirExclusiveAt(int dirFd, const std::string& name, mode_t mode);

// Who besides root could change the file or folder `st` describes by its owner and mode: ""
// when nobody, else "is owned by user N", "can be written by every user" or "can be written
// by group N", a group that is not one of `trusted`.
std::string writerOtherThanRoot(const struct stat& st, TrustedGroups trusted = kJudgedWalkGroups);

// The same for the file or folder open at `fd`, its access control list included: besides the
// texts above, "can be changed by user N through its access control list" (or group N, or
// someone unknown), or "has an access control list that cannot be read (reason)".
std::string writerOtherThanRoot(int fd, TrustedGroups trusted = kJudgedWalkGroups);

// For tests only: called by every walk before it opens a component (`made` false) and
// again after it made one and before it opens it (`made` true), with the folder it is in and
// the component's name, so that a test can change the folder between any two steps.
using WalkStepHook = void (*)(int dirFd, const std::string& name, bool made);
void setWalkStepHook(WalkStepHook hook);

}  // namespace platform
