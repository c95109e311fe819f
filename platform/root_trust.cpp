#include "platform/root_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/safe_dir.h"

namespace platform {

namespace {

std::string parentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether a group may write to what the engines are made of: wheel and admin can act as
// root already.
bool isRootGroup(gid_t gid) { return gid == 0 || gid == 80; }

// Who other than root could change the file or folder `st` describes ("" when nobody).
std::string writerOtherThanRoot(const struct stat& st) {
    if (st.st_uid != 0) return "is owned by user " + std::to_string(st.st_uid);
    if (st.st_mode & S_IWOTH) return "can be written by every user";
    if ((st.st_mode & S_IWGRP) && !isRootGroup(st.st_gid))
        return "can be written by group " + std::to_string(st.st_gid);
    return std::string();
}

// The first folder on `path` whose name ends in ".app": the bundle the program belongs to
// (applications are found as bundles, never inside one); "" when it lies in none.
std::string outermostBundle(const std::string& path) {
    size_t pos = 0;
    while ((pos = path.find(".app/", pos)) != std::string::npos) {
        size_t start = path.rfind('/', pos);
        if (start != std::string::npos && pos > start + 1) return path.substr(0, pos + 4);
        pos += 5;
    }
    return std::string();
}

// Why `path` must not be started, or "" when it may be. The engines run as root, so one that
// anyone but root could have replaced, or whose folders from `trustedFrom` (its bundle, or
// its own folder when empty or not above it) down anyone but root could change, is never run. The folders are opened
// one by one without following links, so what is judged is what lies there.
std::string refusalReason(const std::string& path, const std::string& trustedFrom) {
    std::string top = trustedFrom;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    if (top.empty() || path.compare(0, top.size() + 1, top + "/") != 0) top = parentFolder(path);

    UniqueFd folder = openDirNoFollow(top);
    if (!folder) {
        if (errno == ELOOP || errno == ENOTDIR) return "a folder on its way (" + top + ") is a link or no folder";
        return strerror(errno);
    }
    std::string current = top;
    std::vector<std::string> parts;
    size_t pos = top.size() + 1;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        if (next > pos) parts.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    if (parts.empty()) return "it is a folder";
    for (size_t i = 0;; ++i) {
        struct stat st;
        if (fstat(folder.get(), &st) != 0) return strerror(errno);
        std::string writer = writerOtherThanRoot(st);
        if (!writer.empty()) return "the folder " + current + " " + writer;
        if (i + 1 == parts.size()) break;
        if (parts[i] == "..") return "a folder on its way is \"..\"";
        UniqueFd next(openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        current += "/" + parts[i];
        if (!next) {
            if (errno == ENOTDIR || errno == ELOOP)
                return "a folder on its way (" + current + ") is a link or no folder";
            return strerror(errno);
        }
        folder = std::move(next);
    }
    struct stat st;
    if (!statAt(folder.get(), parts.back(), st)) return strerror(errno);
    if (S_ISLNK(st.st_mode)) return "it is a link";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_mode & S_IWOTH) return "it can be written by users other than its owner and group";
    std::string writer = writerOtherThanRoot(st);
    if (!writer.empty()) return "it " + writer;
    if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return "it is not executable";
    return std::string();
}

}  // namespace

std::string untrustedProgramReason(const std::string& path) { return refusalReason(path, outermostBundle(path)); }

}  // namespace platform
