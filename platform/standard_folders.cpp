#include "platform/standard_folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/console_user.h"

namespace platform {

namespace {

const char* localFolder(int kind) {
    switch (kind) {
        case kApplicationDirectory: return "/Applications";
        case kLibraryDirectory: return "/Library";
        case kUserDirectory: return "/Users";
        case kApplicationSupportDirectory: return "/Library/Application Support";
        default: return nullptr;  // Documents, Desktop, Downloads exist only per user
    }
}

const char* userSubfolder(int kind) {
    switch (kind) {
        case kApplicationDirectory: return "/Applications";
        case kLibraryDirectory: return "/Library";
        case kDocumentDirectory: return "/Documents";
        case kDesktopDirectory: return "/Desktop";
        case kApplicationSupportDirectory: return "/Library/Application Support";
        case kDownloadsDirectory: return "/Downloads";
        default: return nullptr;  // Users lives only in the local domain
    }
}

// Whether `path` is a folder; false with errno otherwise (ENOTDIR when it is something else).
// A look that failed is no answer: only ENOENT says the folder is not there.
bool isFolder(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

// Makes `path` and its missing parents; false with errno when it is not a folder afterwards or
// could not be looked at.
bool makeFolders(const std::string& path) {
    if (isFolder(path)) return true;
    if (errno != ENOENT) return false;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string step = path.substr(0, pos);
        if (mkdir(step.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return isFolder(path);
}

}  // namespace

bool standardFolderPath(int domain, int kind, std::string& out) {
    if (domain == kLocalDomainMask) {
        const char* path = localFolder(kind);
        if (path == nullptr) return false;
        out = path;
        return true;
    }
    if (domain == kUserDomainMask) {
        const char* sub = userSubfolder(kind);
        if (sub == nullptr) return false;
        std::string home;
        if (!homeFolder(home)) return false;
        if (home.size() > 1 && home.back() == '/') home.pop_back();
        out = (home == "/" ? std::string() : home) + sub;
        return true;
    }
    return false;
}

bool standardFolderCreating(int domain, int kind, std::string& out) {
    std::string path;
    if (!standardFolderPath(domain, kind, path)) return false;
    if (!makeFolders(path)) return false;
    out = path;
    return true;
}

}  // namespace platform
