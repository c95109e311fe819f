#include "platform/safe_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <utility>
#include <vector>

#include "platform/path_split.h"

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

namespace {

const int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

WalkStepHook walkStepHook = nullptr;

// Splits a path into its components; ".." refused (EINVAL), "." and empty ones skipped.
bool splitComponents(const std::string& path, std::vector<std::string>& parts) {
    for (std::string& part : pathComponents(path)) {
        if (part == "..") {
            errno = EINVAL;
            return false;
        }
        parts.push_back(std::move(part));
    }
    return true;
}

// The components of an absolute path; false (EINVAL) for a relative path or one with "..".
bool splitAbsolute(const std::string& path, std::vector<std::string>& parts) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return false;
    }
    return splitComponents(path, parts);
}

// O_DIRECTORY answers ENOTDIR for a link as for a file; errno becomes ELOOP for a link.
void tellLinkApart(int dirFd, const std::string& name) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
    else
        errno = ENOTDIR;
}

// Whether the folder open at `fd` is the one this process made in `parentFd` a moment ago
// (`made` as looked at right after mkdirat): the same folder, still ours, on the parent's
// file system and empty. Whoever owns the parent can rename entries in it at any time, so
// anything else may be a folder of theirs swapped in.
bool isFolderJustMade(int parentFd, int fd, const struct stat& made) {
    struct stat parent, folder;
    if (::fstat(parentFd, &parent) != 0 || ::fstat(fd, &folder) != 0) return false;
    if (!S_ISDIR(folder.st_mode) || !sameFile(folder, made) || folder.st_uid != ::geteuid() ||
        folder.st_dev != parent.st_dev)
        return false;
    std::vector<std::string> names;
    return listFolder(fd, names) && names.empty();
}

// Gives the folder `made` (just made by this process in `parentFd`) the parent's owner and group.
bool inheritOwner(int parentFd, int made) {
    struct stat parent, folder;
    if (::fstat(parentFd, &parent) != 0 || ::fstat(made, &folder) != 0) return false;
    if (folder.st_uid == parent.st_uid && folder.st_gid == parent.st_gid) return true;
    return ::fchown(made, parent.st_uid, parent.st_gid) == 0;
}

// Opens `name` in `dirFd` as a folder, optionally making it first. In "/", the system's own
// links into "/private" are followed by opening "private" and then the name inside it. With
// `inherit`, a folder made here is given the parent's owner while it is the one made.
UniqueFd stepInto(int dirFd, bool atRoot, const std::string& name, bool make, mode_t mode, bool inherit,
                  bool& created) {
    created = false;
    if (atRoot && isSystemPrivateLink(dirFd, name)) {
        UniqueFd priv(::openat(dirFd, "private", kDirFlags));
        if (!priv) return UniqueFd();
        return stepInto(priv.get(), false, name, make, mode, inherit, created);
    }
    if (walkStepHook != nullptr) walkStepHook(dirFd, name, false);
    UniqueFd next(::openat(dirFd, name.c_str(), kDirFlags));
    if (!next && errno == ENOTDIR) {
        tellLinkApart(dirFd, name);
        return next;
    }
    if (next || !make || errno != ENOENT) return next;
    struct stat made = {};
    if (::mkdirat(dirFd, name.c_str(), mode) == 0) {
        // What mkdirat made, looked at at once: the open below may find another folder.
        created = statAt(dirFd, name, made);
    } else if (errno != EEXIST) {
        return UniqueFd();
    }
    if (walkStepHook != nullptr) walkStepHook(dirFd, name, true);
    next.reset(::openat(dirFd, name.c_str(), kDirFlags));
    if (!next && errno == ENOTDIR) tellLinkApart(dirFd, name);
    if (!next) created = false;
    if (next && created && inherit) {
        if (!isFolderJustMade(dirFd, next.get(), made))
            created = false;
        else if (!inheritOwner(dirFd, next.get()))
            return UniqueFd();
    }
    return next;
}

// The walk through `parts` below `startFd`, without following links (but for the system's
// links into "/private" when `startIsRoot`).
UniqueFd walkFrom(int startFd, bool startIsRoot, const std::vector<std::string>& parts, bool make, mode_t mode,
                  bool* createdLast, bool inherit = false) {
    UniqueFd current(::openat(startFd, ".", kDirFlags));
    if (!current) return UniqueFd();
    bool created = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        UniqueFd next = stepInto(current.get(), startIsRoot && i == 0, parts[i], make, mode, inherit, created);
        if (!next) return next;
        current = std::move(next);
    }
    if (createdLast != nullptr) *createdLast = created;
    return current;
}

// A judged walk as it goes: the folder it has reached and judged, that folder's path from "/"
// (every link replaced by where it led), the components still to walk, and the links followed.
struct JudgedWalk {
    UniqueFd folder;
    std::vector<std::string> path;
    std::deque<std::string> pending;
    int links = 0;
    std::string refusal;
    // Off for a reader: what root reads may lie in anyone's folder; only the links are judged.
    bool judgeFolders = true;
    // The errno a reader acts on once the walk failed: ELOOP for a link not followed or too
    // many links, the failed call's errno otherwise.
    int error = 0;

    std::string pathTo(const std::string& name) const {
        std::vector<std::string> at = path;
        at.push_back(name);
        return joinComponents(at, true);
    }

    bool refuse(const std::string& why, int reason = 0) {
        error = reason != 0 ? reason : errno != 0 ? errno : EIO;
        refusal = why;
        return false;
    }

    // Takes `fd`, the folder now reached, and judges it.
    bool reach(UniqueFd fd) {
        folder = std::move(fd);
        if (!judgeFolders) return true;
        const std::string writer = writerOtherThanRoot(folder.get());
        if (writer.empty()) return true;
        errno = EPERM;
        return refuse("the folder " + joinComponents(path, true) + " " + writer);
    }

    bool startAtRoot() {
        path.clear();
        UniqueFd root(::open("/", kDirFlags));
        if (!root) return refuse(strerror(errno));
        return reach(std::move(root));
    }

    // "..": the parent of the folder actually reached, as the kernel takes it; "/" stays.
    bool stepUp() {
        if (path.empty()) return true;
        UniqueFd parent(::openat(folder.get(), "..", kDirFlags));
        if (!parent) return refuse(strerror(errno));
        path.pop_back();
        return reach(std::move(parent));
    }

    bool stepDown(const std::string& name) {
        if (walkStepHook != nullptr) walkStepHook(folder.get(), name, false);
        UniqueFd next(::openat(folder.get(), name.c_str(), kDirFlags));
        if (!next) {
            struct stat st;
            if ((errno == ELOOP || errno == ENOTDIR) && statAt(folder.get(), name, st) && S_ISLNK(st.st_mode))
                return follow(name);
            if (errno == ENOTDIR) return refuse("a folder on its way (" + pathTo(name) + ") is no folder", ENOTDIR);
            return refuse(strerror(errno));
        }
        path.push_back(name);
        return reach(std::move(next));
    }

    // The link `name` in the judged folder (so only root can change the entry between the look
    // at its owner and the read of its text): root's link puts its text's components before
    // the rest, from "/" when the text is absolute; anyone else's is refused.
    bool follow(const std::string& name) {
        struct stat st;
        if (!statAt(folder.get(), name, st) || !S_ISLNK(st.st_mode))
            return refuse("a folder on its way (" + pathTo(name) + ") changed while it was judged", EIO);
        // A reader's folders may be anyone's, and there a link of root's can only have been brought
        // by a hard link made elsewhere, so root's link must have no other name.
        if (st.st_uid != 0 || (!judgeFolders && st.st_nlink != 1)) {
            errno = EPERM;
            return refuse(
                "the link " + pathTo(name) +
                    (st.st_uid != 0 ? " is owned by user " + std::to_string(st.st_uid) : " has another name too"),
                ELOOP);
        }
        if (++links > kMaxJudgedLinks)
            return refuse("more than " + std::to_string(kMaxJudgedLinks) + " links on its way", ELOOP);
        char target[PATH_MAX];
        ssize_t n = ::readlinkat(folder.get(), name.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
            return refuse("the link " + pathTo(name) + " cannot be read", n < 0 ? errno : EIO);
        if (target[0] == '/' && !startAtRoot()) return false;
        // ".." stays among them: it is taken from the folder reached when its turn comes.
        std::vector<std::string> parts = pathComponents(std::string(target, static_cast<size_t>(n)));
        pending.insert(pending.begin(), parts.begin(), parts.end());
        return true;
    }
};

UniqueFd walk(const std::string& path, bool make, mode_t mode, bool* createdLast) {
    std::vector<std::string> parts;
    if (!splitAbsolute(path, parts)) return UniqueFd();
    UniqueFd root(::open("/", kDirFlags));
    if (!root) return UniqueFd();
    return walkFrom(root.get(), true, parts, make, mode, createdLast);
}

}  // namespace

bool isSystemPrivateLink(int rootFd, const std::string& name) {
    if (name != "tmp" && name != "var" && name != "etc") return false;
    struct stat st;
    if (::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode) || st.st_uid != 0) return false;
    char target[64];
    ssize_t n = ::readlinkat(rootFd, name.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
    std::string text(target, static_cast<size_t>(n));
    return text == "private/" + name || text == "/private/" + name;
}

std::string writerOtherThanRoot(const struct stat& st, TrustedGroups trusted) {
    if (st.st_uid != 0) return "is owned by user " + std::to_string(st.st_uid);
    if (st.st_mode & S_IWOTH) return "can be written by every user";
    if ((st.st_mode & S_IWGRP) && !isTrustedGroup(st.st_gid, trusted))
        return "can be written by group " + std::to_string(st.st_gid);
    return std::string();
}

std::string writerOtherThanRoot(int fd, TrustedGroups trusted) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return "cannot be looked at (" + std::string(strerror(errno)) + ")";
    std::string writer = writerOtherThanRoot(st, trusted);
    if (!writer.empty()) return writer;
    std::string changer;
    if (!aclChangerOtherThanRoot(fd, trusted, changer))
        return "has an access control list that cannot be read (" + std::string(strerror(errno)) + ")";
    if (!changer.empty()) return "can be changed by " + changer + " through its access control list";
    return std::string();
}

namespace {

// The walk behind openJudgedParent and the readers' walk: the folder holding the last component
// of `path`, reached from "/" with root's links followed (the last component's too). With
// `judgeFolders`, every folder is judged for root as well. On failure `error` is the errno a
// reader acts on (see JudgedWalk::error).
JudgedParent reachParent(const std::string& path, bool judgeFolders, int& error) {
    JudgedParent result;
    error = 0;
    std::vector<std::string> parts;
    if (!splitAbsolute(path, parts)) {
        error = errno;
        result.refusal = strerror(error);
        return result;
    }
    JudgedWalk walk;
    walk.judgeFolders = judgeFolders;
    walk.pending.assign(parts.begin(), parts.end());
    bool ok = walk.startAtRoot();
    while (ok && !walk.pending.empty()) {
        const std::string name = std::move(walk.pending.front());
        walk.pending.pop_front();
        if (name == "..") {
            ok = walk.stepUp();
        } else if (!walk.pending.empty()) {
            ok = walk.stepDown(name);
        } else {
            struct stat st;
            if (statAt(walk.folder.get(), name, st) && S_ISLNK(st.st_mode)) {
                ok = walk.follow(name);
                continue;
            }
            result.folder = std::move(walk.folder);
            result.leaf = name;
            result.folderPath = joinComponents(walk.path, true);
            return result;
        }
    }
    // Everything was walked and the path ended in a folder: it is named in its parent.
    if (ok && walk.path.empty()) walk.refuse("it names no file", EINVAL);
    if (ok && !walk.path.empty()) {
        const std::string leaf = walk.path.back();
        if (walk.stepUp()) {
            result.folder = std::move(walk.folder);
            result.leaf = leaf;
            result.folderPath = joinComponents(walk.path, true);
            return result;
        }
    }
    if (walk.error == 0) walk.error = errno != 0 ? errno : EIO;
    error = walk.error;
    result.refusal = walk.refusal.empty() ? std::string(strerror(error)) : walk.refusal;
    return result;
}

}  // namespace

JudgedParent openJudgedParent(const std::string& path) {
    int error = 0;
    return reachParent(path, true, error);
}

UniqueFd openParentFollowingRootLinks(const std::string& path, std::string& leaf, std::string* reachedPath) {
    int error = 0;
    JudgedParent reached = reachParent(path, false, error);
    if (!reached.folder) {
        errno = error;
        return UniqueFd();
    }
    leaf = reached.leaf;
    if (reachedPath != nullptr) *reachedPath = reached.folderPath;
    return std::move(reached.folder);
}

UniqueFd openGivenParentFollowingRootLinks(const std::string& path, std::string& leaf, std::string& reached) {
    if (!path.empty() && path[0] == '/') {
        std::string folder;
        UniqueFd fd = openParentFollowingRootLinks(path, leaf, &folder);
        if (fd) reached = joinPath(folder, leaf);
        return fd;
    }
    reached = path;
    return openGivenParentNoFollow(path, leaf);
}

UniqueFd openDirFollowingRootLinks(const std::string& path) {
    if (path.find_first_not_of('/') == std::string::npos && !path.empty()) return UniqueFd(::open("/", kDirFlags));
    std::string leaf;
    UniqueFd parent = openParentFollowingRootLinks(path, leaf);
    if (!parent) return parent;
    return openDirAt(parent.get(), leaf);
}

UniqueFd openFileFollowingRootLinks(const std::string& path, off_t maxBytes) {
    std::string leaf;
    UniqueFd parent = openParentFollowingRootLinks(path, leaf);
    if (!parent) return parent;
    return openFileAt(parent.get(), leaf, O_RDONLY, 0, maxBytes);
}

bool statFollowingRootLinks(const std::string& path, struct stat& out) {
    std::string leaf;
    UniqueFd parent = openParentFollowingRootLinks(path, leaf);
    return parent && statAt(parent.get(), leaf, out);
}

std::string withoutSystemLink(const std::string& path) {
    size_t start = path.find_first_not_of('/');
    if (start == std::string::npos || start == 0) return path;
    size_t end = path.find('/', start);
    std::string first = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    UniqueFd root(::open("/", kDirFlags));
    if (!root || !isSystemPrivateLink(root.get(), first)) return path;
    return "/private/" + path.substr(start);
}

UniqueFd openDirNoFollow(const std::string& path) { return walk(path, false, 0, nullptr); }

UniqueFd openOrMakeDirNoFollow(const std::string& path, mode_t mode, bool* created) {
    if (created != nullptr) *created = false;
    return walk(path, true, mode, created);
}

UniqueFd openGivenDirNoFollow(const std::string& path, bool make, mode_t mode) {
    if (!path.empty() && path[0] == '/') return make ? openOrMakeDirNoFollow(path, mode) : openDirNoFollow(path);
    return make ? openOrMakeDirAt(AT_FDCWD, path, mode) : openDirAt(AT_FDCWD, path);
}

UniqueFd openParentNoFollow(const std::string& path, std::string& leaf) {
    PathSplit parts = splitPath(path);
    if (parts.folder.empty() || parts.leaf.empty() || parts.leaf == "." || parts.leaf == "..") {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd dir = openDirNoFollow(parts.folder);
    if (dir) leaf = parts.leaf;
    return dir;
}

namespace {

// The checks every open of a regular file makes on what it opened (with O_NONBLOCK): see
// openFileAt. `folderError` is the errno a folder is refused with.
UniqueFd keepIfRegular(UniqueFd fd, int flags, off_t maxBytes, HardLinks links, int folderError) {
    if (!fd) return fd;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    int refusal = 0;
    if (!S_ISREG(st.st_mode))
        refusal = S_ISDIR(st.st_mode) ? folderError : EINVAL;
    else if (maxBytes > 0 && st.st_size > maxBytes)
        refusal = EFBIG;
    else if (links == HardLinks::kSingle && st.st_nlink != 1)
        refusal = EMLINK;
    if (refusal != 0) {
        fd.reset();
        errno = refusal;
        return UniqueFd();
    }
    if ((flags & O_NONBLOCK) == 0) {
        int current = ::fcntl(fd.get(), F_GETFL);
        if (current >= 0) ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK);
    }
    return fd;
}

}  // namespace

UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode, off_t maxBytes, HardLinks links) {
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd fd(::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    return keepIfRegular(std::move(fd), flags, maxBytes, links, EINVAL);
}

UniqueFd openNamedFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return keepIfRegular(std::move(fd), O_RDONLY, 0, HardLinks::kAny, EISDIR);
}

UniqueFd openFileNoFollow(const std::string& path, off_t maxBytes) {
    std::string leaf;
    UniqueFd dir = openParentNoFollow(path, leaf);
    if (!dir) return dir;
    return openFileAt(dir.get(), leaf, O_RDONLY, 0, maxBytes);
}

bool readAll(int fd, std::string& out, size_t maxBytes) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        // The size was judged when the file was opened; a file that grew since is not read on.
        if (static_cast<size_t>(n) > maxBytes - bytes.size()) {
            errno = EFBIG;
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    out.swap(bytes);
    return true;
}

bool listFolder(int dirFd, std::vector<std::string>& names) {
    names.clear();
    // A descriptor of its own: closedir closes it, and the caller's offset is not moved.
    int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return false;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        int saved = errno;
        ::close(listFd);
        errno = saved;
        return false;
    }
    bool ok = true;
    for (;;) {
        // readdir answers NULL both at the end and on an error; only errno tells them apart.
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        names.emplace_back(name);
    }
    int saved = errno;
    ::closedir(dir);
    errno = saved;
    return ok;
}

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::string& data) { return writeAll(fd, data.data(), data.size()); }

bool statAt(int dirFd, const std::string& name, struct stat& out) {
    return ::fstatat(dirFd, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
}

void removeIfSame(int dirFd, const std::string& name, const struct stat& st) {
    int saved = errno;
    struct stat now;
    if (statAt(dirFd, name, now) && sameFile(now, st))
        ::unlinkat(dirFd, name.c_str(), S_ISDIR(now.st_mode) ? AT_REMOVEDIR : 0);
    errno = saved;
}

namespace {

// A hidden name beside `name` that no one is likely to hold; the exclusive create that uses
// it refuses one that is taken all the same.
std::string freshWorkingName(const std::string& name, unsigned attempt) {
    static unsigned counter = 0;
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char tail[64];
    snprintf(tail, sizeof tail, ".%ld.%lx.%u", static_cast<long>(::getpid()),
             static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(now.tv_sec) << 20),
             ++counter + attempt);
    return "." + name + tail;
}

}  // namespace

bool writeNewFileAt(int dirFd, const std::string& name, const NewFile& how, const FileFiller& fill) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    const bool inPlace = how.placement == Placement::kInPlace;
    std::string working = inPlace ? name : how.workingName;
    UniqueFd out;
    for (unsigned attempt = 0; !out; ++attempt) {
        if (!inPlace && how.workingName.empty()) working = freshWorkingName(name, attempt);
        out = openFileAt(dirFd, working, O_WRONLY | O_CREAT | O_EXCL, how.mode);
        if (out) break;
        if (errno != EEXIST || inPlace || !how.workingName.empty() || attempt >= 16) return false;
    }
    struct stat made;
    if (::fstat(out.get(), &made) != 0) {
        int saved = errno;
        out.reset();
        // Not known to be ours: a name made with O_EXCL a moment ago is, unless swapped since.
        ::unlinkat(dirFd, working.c_str(), 0);
        errno = saved;
        return false;
    }
    bool ok = !how.exactMode || ::fchmod(out.get(), how.mode) == 0;
    if (ok) ok = fill(out.get());
    if (ok) ok = ::fsync(out.get()) == 0;
    // A full disk may only show at the close.
    int error = ok ? 0 : errno;
    if (::close(out.release()) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && how.placement == Placement::kLinkNew) {
        if (::linkat(dirFd, working.c_str(), dirFd, name.c_str(), 0) != 0) {
            ok = false;
            error = errno;
        } else {
            // The name must now be the very file written; anything else means someone raced us.
            struct stat linked;
            if (!statAt(dirFd, name, linked) || !sameFile(linked, made)) {
                ok = false;
                error = EEXIST;
            }
        }
    } else if (ok && how.placement == Placement::kReplace) {
        if (::renameat(dirFd, working.c_str(), dirFd, name.c_str()) != 0) {
            ok = false;
            error = errno;
        }
    }
    // The linked file keeps its working name until here; a renamed one has none left.
    if (!ok || how.placement == Placement::kLinkNew) removeIfSame(dirFd, working, made);
    errno = error;
    return ok;
}

bool writeNewFileAt(int dirFd, const std::string& name, const NewFile& how, const std::string& bytes) {
    return writeNewFileAt(dirFd, name, how, [&bytes](int fd) { return writeAll(fd, bytes); });
}

UniqueFd makeDirExclusiveAt(int dirFd, const std::string& name, mode_t mode) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return UniqueFd();
    }
    if (::mkdirat(dirFd, name.c_str(), mode) != 0) return UniqueFd();
    if (walkStepHook != nullptr) walkStepHook(dirFd, name, true);
    UniqueFd made(::openat(dirFd, name.c_str(), kDirFlags));
    struct stat st;
    if (!made || ::fstat(made.get(), &st) != 0) {
        const int error = errno;
        if (!made && errno == ENOTDIR) {
            tellLinkApart(dirFd, name);
            return UniqueFd();
        }
        // Made but not opened: an empty folder is all that can go, so nothing else is at risk.
        made.reset();
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        errno = error;
        return UniqueFd();
    }
    int error = 0;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        error = EPERM;
    else if (::fchmod(made.get(), mode) != 0)
        error = errno;
    if (error == 0) return made;
    made.reset();
    // Only the empty folder made here goes: one swapped in or filled meanwhile stays.
    if (st.st_uid == ::geteuid()) removeIfSame(dirFd, name, st);
    errno = error;
    return UniqueFd();
}

UniqueFd openDirAt(int dirFd, const std::string& relative) {
    std::vector<std::string> parts;
    if (!splitComponents(relative, parts)) return UniqueFd();
    return walkFrom(dirFd, false, parts, false, 0, nullptr);
}

UniqueFd openOrMakeDirAt(int dirFd, const std::string& relative, mode_t mode, bool* created) {
    if (created != nullptr) *created = false;
    std::vector<std::string> parts;
    if (!splitComponents(relative, parts)) return UniqueFd();
    return walkFrom(dirFd, false, parts, true, mode, created);
}

UniqueFd openOrMakeDirInheritingOwnerAt(int dirFd, const std::string& relative, mode_t mode) {
    std::vector<std::string> parts;
    if (!splitComponents(relative, parts)) return UniqueFd();
    return walkFrom(dirFd, false, parts, true, mode, nullptr, true);
}

UniqueFd openChildDirAt(int dirFd, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return UniqueFd();
    }
    return UniqueFd(::openat(dirFd, name.c_str(), kDirFlags));
}

UniqueFd openNamedDir(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
}

UniqueFd openGivenParentNoFollow(const std::string& path, std::string& leaf) {
    if (!path.empty() && path[0] == '/') return openParentNoFollow(path, leaf);
    PathSplit parts = splitPath(path);
    if (parts.leaf.empty() || parts.leaf == "." || parts.leaf == "..") {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd dir = openGivenDirNoFollow(parts.folder.empty() ? std::string(".") : parts.folder);
    if (dir) leaf = parts.leaf;
    return dir;
}

UniqueFd openNamedParent(const std::string& path, std::string& leaf) {
    PathSplit parts = splitPath(path);
    if (parts.leaf.empty() || parts.leaf == "." || parts.leaf == "..") {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd dir = openNamedDir(parts.folder.empty() ? std::string(".") : parts.folder);
    if (dir) leaf = parts.leaf;
    return dir;
}

namespace {

// The target of the link `name` in `dirFd` when root may follow it: root owns the link and
// nobody but root can change the folder holding it. Else false with ELOOP.
bool readRootsLink(int dirFd, const std::string& name, std::string& target) {
    struct stat link, folder;
    if (!statAt(dirFd, name, link) || !S_ISLNK(link.st_mode) || link.st_uid != 0 || ::fstat(dirFd, &folder) != 0 ||
        !writerOtherThanRoot(folder).empty()) {
        errno = ELOOP;
        return false;
    }
    char text[PATH_MAX];
    ssize_t n = ::readlinkat(dirFd, name.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) {
        errno = ELOOP;
        return false;
    }
    target.assign(text, static_cast<size_t>(n));
    return true;
}

// `base` with the components of `more` added, ".." taking one off; false (EINVAL) when ".."
// would climb above `base`'s start.
bool appendResolved(std::vector<std::string>& base, const std::string& more) {
    for (std::string& part : pathComponents(more)) {
        if (part != "..") {
            base.push_back(std::move(part));
        } else if (!base.empty()) {
            base.pop_back();
        } else {
            errno = EINVAL;
            return false;
        }
    }
    return true;
}

}  // namespace

UniqueFd openOrMakeDirFollowingRootLinks(const std::string& path, mode_t mode, const MadeFolderHook& onMade) {
    if (path.empty()) {
        errno = ENOENT;
        return UniqueFd();
    }
    bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    if (!splitComponents(path, parts)) return UniqueFd();
    // Each followed link starts the walk again from its start ("/", or the working folder for
    // a relative path) with the folders walked so far, the target and the rest: every folder
    // walked is a real one, so ".." in a target is resolved by the names alone.
    for (int links = 0;; ++links) {
        UniqueFd current(::open(absolute ? "/" : ".", kDirFlags));
        if (!current) return current;
        size_t i = 0;
        std::string target;
        for (; i < parts.size(); ++i) {
            bool created = false;
            UniqueFd next = stepInto(current.get(), absolute && i == 0, parts[i], true, mode, false, created);
            if (!next) {
                if (errno != ELOOP || !readRootsLink(current.get(), parts[i], target)) return next;
                break;
            }
            if (created && onMade && !onMade(next.get())) return UniqueFd();
            current = std::move(next);
        }
        if (i == parts.size()) return current;
        if (links >= kMaxJudgedLinks) {
            errno = ELOOP;
            return UniqueFd();
        }
        std::vector<std::string> restart;
        if (target[0] == '/') {
            absolute = true;
        } else {
            restart.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!appendResolved(restart, target)) return UniqueFd();
        restart.insert(restart.end(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
        parts = std::move(restart);
    }
}

UniqueFd openNamedFileForWriting(const std::string& path, mode_t mode, bool& created) {
    created = false;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, mode));
    if (fd) {
        created = true;
    } else if (errno == EEXIST) {
        fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    if (!fd) return fd;
    int current = ::fcntl(fd.get(), F_GETFL);
    if (current >= 0) ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK);
    return fd;
}

void nextDataRun(int fd, uint64_t from, uint64_t limit, uint64_t& begin, uint64_t& end) {
    begin = from;
    end = limit;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    // Linux, and the Mac from macOS 10.12 on where its headers define them (they answer only on
    // file systems that keep holes; elsewhere EINVAL, and the file counts as all data).
    off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) begin = limit;
        return;
    }
    begin = std::min<uint64_t>(static_cast<uint64_t>(data), limit);
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole >= 0) end = std::min<uint64_t>(static_cast<uint64_t>(hole), limit);
#else
    // No way to ask for holes: the whole rest is copied as data.
    static_cast<void>(fd);
#endif
}

void setWalkStepHook(WalkStepHook hook) { walkStepHook = hook; }

}  // namespace platform
