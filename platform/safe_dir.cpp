#include "platform/safe_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    size_t pos = 0;
    while (pos < path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            errno = EINVAL;
            return false;
        }
        parts.push_back(part);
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
UniqueFd stepInto(int dirFd, bool atRoot, const std::string& name, bool make, mode_t mode, bool& created) {
    created = false;
    if (atRoot && isSystemPrivateLink(dirFd, name)) {
        UniqueFd priv(::openat(dirFd, "private", kDirFlags));
        if (!priv) return UniqueFd();
        return stepInto(priv.get(), false, name, make, mode, created);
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
    return next;
}

UniqueFd walkFrom(int startFd, bool startIsRoot, const std::vector<std::string>& parts, bool make, mode_t mode,
                  bool* createdLast) {
    UniqueFd current(::openat(startFd, ".", kDirFlags));
    if (!current) return UniqueFd();
    bool created = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        UniqueFd next = stepInto(current.get(), startIsRoot && i == 0, parts[i], make, mode, created);
        if (!next) return UniqueFd();
        current = std::move(next);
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

UniqueFd openDirNoFollow(const std::string& path) { return walk(path, false, 0, nullptr); }

UniqueFd openOrMakeDirNoFollow(const std::string& path, mode_t mode, bool* created) {
    if (created != nullptr) *created = false;
    return walk(path, true, mode, created);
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

UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode) {
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd fd(::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) return fd;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        fd.reset();
        errno = EINVAL;
        return UniqueFd();
    }
    if ((flags & O_NONBLOCK) == 0) {
        int current = ::fcntl(fd.get(), F_GETFL);
        if (current >= 0) ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK);
    }
    return fd;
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

void setWalkStepHook(WalkStepHook hook) { walkStepHook = hook; }

}  // namespace platform
