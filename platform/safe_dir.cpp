#include "platform/safe_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// Opens `name` in `dirFd` as a folder, optionally making it first. In "/", the system's own
// links into "/private" are followed by opening "private" and then the name inside it.
// Gives the folder `made` (just made by this process in `parentFd`) the parent's owner and
// group, unless it is not ours any more (swapped meanwhile: then it is left as it is found).
bool inheritOwner(int parentFd, int made) {
    struct stat parent, folder;
    if (::fstat(parentFd, &parent) != 0 || ::fstat(made, &folder) != 0) return false;
    if (folder.st_uid != ::geteuid()) return true;
    if (folder.st_uid == parent.st_uid && folder.st_gid == parent.st_gid) return true;
    return ::fchown(made, parent.st_uid, parent.st_gid) == 0;
}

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
    if (::mkdirat(dirFd, name.c_str(), mode) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        return UniqueFd();
    }
    if (walkStepHook != nullptr) walkStepHook(dirFd, name, true);
    next.reset(::openat(dirFd, name.c_str(), kDirFlags));
    if (!next && errno == ENOTDIR) tellLinkApart(dirFd, name);
    if (!next) created = false;
    if (next && created && inherit && !inheritOwner(dirFd, next.get())) return UniqueFd();
    return next;
}

// What a judged walk knows as it goes: the path from "/" of the folder it is in (links
// replaced by their targets), and, once it met a link that root may follow, the components to
// walk from "/" instead of the rest.
struct Judge {
    std::vector<std::string> path;
    bool followed = false;
    std::vector<std::string> restart;
    std::string refusal;
};

bool judgeFolder(int fd, Judge& judge) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        judge.refusal = strerror(errno);
        return false;
    }
    const std::string writer = writerOtherThanRoot(st);
    if (writer.empty()) return true;
    judge.refusal = "the folder " + joinComponents(judge.path, true) + " " + writer;
    errno = EPERM;
    return false;
}

// The link `name` in the folder `dirFd`, which the walk has judged (so only root can change the
// entry between the look at its owner and the read of its target): root's link is followed by
// setting `judge.restart` to its target's components, then `rest`; anyone else's is refused.
// The folder's path holds no link, so ".." in a relative target is resolved by the name alone.
bool followLink(int dirFd, const std::string& name, const std::vector<std::string>& rest, Judge& judge) {
    std::vector<std::string> at = judge.path;
    at.push_back(name);
    struct stat st;
    if (!statAt(dirFd, name, st) || !S_ISLNK(st.st_mode)) {
        judge.refusal = "a folder on its way (" + joinComponents(at, true) + ") changed while it was judged";
        return false;
    }
    if (st.st_uid != 0) {
        judge.refusal = "the link " + joinComponents(at, true) + " is owned by user " + std::to_string(st.st_uid);
        errno = EPERM;
        return false;
    }
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(dirFd, name.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
        judge.refusal = "the link " + joinComponents(at, true) + " cannot be read";
        return false;
    }
    std::vector<std::string> parts;
    if (target[0] != '/') parts = judge.path;
    for (std::string& part : pathComponents(std::string(target, static_cast<size_t>(n)))) {
        if (part != "..") {
            parts.push_back(std::move(part));
        } else if (!parts.empty()) {
            parts.pop_back();
        }
    }
    parts.insert(parts.end(), rest.begin(), rest.end());
    judge.restart = std::move(parts);
    judge.followed = true;
    return true;
}

// The walk through `parts` below `startFd`. With a judge (always from "/"), each folder is
// judged as it is opened, and a link stops the walk with the judge holding where to go on.
UniqueFd walkFrom(int startFd, bool startIsRoot, const std::vector<std::string>& parts, bool make, mode_t mode,
                  bool* createdLast, Judge* judge = nullptr, bool inherit = false) {
    UniqueFd current(::openat(startFd, ".", kDirFlags));
    if (!current) return UniqueFd();
    if (judge != nullptr && !judgeFolder(current.get(), *judge)) return UniqueFd();
    bool created = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        // A judged walk takes the system's links like any other link of root's, so that the
        // folders they lead to are judged as well.
        UniqueFd next =
            stepInto(current.get(), startIsRoot && i == 0 && judge == nullptr, parts[i], make, mode, inherit, created);
        if (!next) {
            if (judge == nullptr) return next;
            if (errno == ELOOP) {
                followLink(current.get(), parts[i], std::vector<std::string>(parts.begin() + i + 1, parts.end()),
                           *judge);
            } else {
                std::vector<std::string> at = judge->path;
                at.push_back(parts[i]);
                judge->refusal = errno == ENOTDIR
                                     ? "a folder on its way (" + joinComponents(at, true) + ") is no folder"
                                     : std::string(strerror(errno));
            }
            return UniqueFd();
        }
        current = std::move(next);
        if (judge != nullptr) {
            judge->path.push_back(parts[i]);
            if (!judgeFolder(current.get(), *judge)) return UniqueFd();
        }
    }
    if (createdLast != nullptr) *createdLast = created;
    return current;
}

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

std::string writerOtherThanRoot(const struct stat& st) {
    if (st.st_uid != 0) return "is owned by user " + std::to_string(st.st_uid);
    if (st.st_mode & S_IWOTH) return "can be written by every user";
    if ((st.st_mode & S_IWGRP) && st.st_gid != 0 && st.st_gid != 80)
        return "can be written by group " + std::to_string(st.st_gid);
    return std::string();
}

JudgedParent openJudgedParent(const std::string& path) {
    JudgedParent result;
    std::vector<std::string> parts;
    if (!splitAbsolute(path, parts)) {
        result.refusal = strerror(errno);
        return result;
    }
    for (int links = 0;; ++links) {
        if (parts.empty()) {
            result.refusal = "it names no file";
            return result;
        }
        if (links > kMaxJudgedLinks) {
            result.refusal = "more than " + std::to_string(kMaxJudgedLinks) + " links on its way";
            return result;
        }
        const std::string leaf = parts.back();
        parts.pop_back();
        UniqueFd root(::open("/", kDirFlags));
        if (!root) {
            result.refusal = strerror(errno);
            return result;
        }
        Judge judge;
        UniqueFd folder = walkFrom(root.get(), true, parts, false, 0, nullptr, &judge);
        if (folder) {
            struct stat st;
            if (!statAt(folder.get(), leaf, st) || !S_ISLNK(st.st_mode)) {
                result.folder = std::move(folder);
                result.leaf = leaf;
                result.folderPath = joinComponents(judge.path, true);
                return result;
            }
            followLink(folder.get(), leaf, {}, judge);
        } else if (judge.followed) {
            judge.restart.push_back(leaf);
        }
        if (!judge.followed) {
            result.refusal = judge.refusal.empty() ? std::string(strerror(errno)) : judge.refusal;
            return result;
        }
        parts = std::move(judge.restart);
    }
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
    return walkFrom(dirFd, false, parts, true, mode, nullptr, nullptr, true);
}

void setWalkStepHook(WalkStepHook hook) { walkStepHook = hook; }

}  // namespace platform
