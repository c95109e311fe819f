#include "utils/file_utils.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/mount_points.h"
#include "platform/path_split.h"
#include "platform/safe_dir.h"
#include "platform/system_facts.h"
#include "utils/log_sinks.h"
#include "utils/special_folders.h"

namespace FileUtils {

namespace {

const char kModule[] = "FileUtils";

const char* const kProtectedPaths[] = {
    "/Applications",
    "/Library",
    "/Library/Application Support",
    "/Library/Preferences",
    "/System",
    "/Users",
    "/usr",
    "/var",
    "/bin",
    "/sbin",
    "/etc",
    "/private",
    "/usr/local",
};

struct Ownership {
    bool set = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Gives a folder this call has just made, through its descriptor, the mode 0775 and `owner`.
bool applyAttributes(int made, const Ownership& owner) {
    if (owner.set && fchown(made, owner.uid, owner.gid) != 0) return false;
    return fchmod(made, 0775) == 0;
}

// mkdir -p, each folder walked without following a link someone other than root could have
// put there; with `attributes` every folder made here gets mode 0775 and `owner`.
bool makeFolders(const std::string& path, bool attributes, const Ownership& owner) {
    platform::MadeFolderHook onMade;
    if (attributes) onMade = [&owner](int made) { return applyAttributes(made, owner); };
    return platform::openDir(path, platform::rootsLinks().acceptingRelative().making(attributes ? 0700 : 0777, onMade))
        .valid();
}

// Whether the folder open at `folder` (whose fstat is `st`) is a volume root or one of the
// protected folders, judged by device and inode, whatever path reached it.
// Reports the reason with `path` as isSpecialPath does.
bool isProtectedFolder(const std::string& path, const struct stat& st, int folder, orlo::AbstractLogger* logger) {
    struct stat above;
    if (fstatat(folder, "..", &above, 0) == 0 && (above.st_dev != st.st_dev || above.st_ino == st.st_ino)) {
        utilReport(logger, kLogWarn, kModule, "Path %s is a special path: Volume Root", path.c_str());
        return true;
    }
    std::vector<std::string> special;
    getSpecialPaths(special);
    for (const std::string& candidate : special) {
        struct stat protectedSt;
        if (stat(candidate.c_str(), &protectedSt) == 0 && protectedSt.st_dev == st.st_dev &&
            protectedSt.st_ino == st.st_ino) {
            utilReport(logger, kLogWarn, kModule, "Path %s is a special path: System path", path.c_str());
            return true;
        }
    }
    return false;
}

// How often a folder is listed afresh before a read error is given up on. A read can fail
// for a moment (a network volume, a folder changed while it is read); a listing cut short by
// it must never pass for the whole folder, or the rest stays behind.
const int kListingAttempts = 3;

// Lists `folder` for a removal, retrying as above; false with `error` when every try failed.
bool listForRemoval(int folder, std::vector<std::string>& names, int& error) {
    for (int attempt = 0; attempt < kListingAttempts; ++attempt) {
        if (platform::listFolder(folder, names)) return true;
    }
    error = errno;
    return false;
}

// `path` with empty and "." components and each "name/.." taken out, as the text reads, no
// file system asked ("/usr/../Library/" gives "/Library"); ".." above "/" stays at "/".
std::string lexicallyNormal(const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    for (std::string& part : platform::pathComponents(path)) {
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue;
        }
        parts.push_back(std::move(part));
    }
    return platform::joinComponents(parts, absolute);
}

// Removes everything in `folder`, links themselves and never what they point at, and stays
// on the device `device` (a folder mounted inside is not emptied). False with `error` set at
// the first failure.
bool emptyFolderAt(int folder, dev_t device, int& error) {
    std::vector<std::string> names;
    if (!listForRemoval(folder, names, error)) return false;
    for (const std::string& name : names) {
        struct stat st;
        if (!platform::statAt(folder, name, st)) {
            if (errno == ENOENT) continue;
            error = errno;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device) {
                error = EXDEV;
                return false;
            }
            platform::UniqueFd inner = platform::openDirAt(folder, name);
            if (!inner) {
                error = errno;
                return false;
            }
            if (!emptyFolderAt(inner.get(), device, error)) return false;
            if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
                error = errno;
                return false;
            }
        } else if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            error = errno;
            return false;
        }
    }
    return true;
}

}  // namespace

std::string withoutLastComponent(const std::string& path) { return platform::splitPath(path).folder; }

bool dirName(std::string& path) {
    if (path.empty()) return false;
    std::string copy = path;
    path = ::dirname(&copy[0]);
    return true;
}

bool appendPathComponent(std::string& base, const std::string& component) {
    if (base.empty() || component.empty()) return false;
    size_t start = component.find_first_not_of('/');
    if (base.back() != '/') base += '/';
    if (start != std::string::npos) base.append(component, start, std::string::npos);
    return true;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

int pathLookupError(const std::string& path) {
    bool isDirectory = false;
    return pathLookupError(path, isDirectory);
}

int pathLookupError(const std::string& path, bool& isDirectory) {
    struct stat st;
    isDirectory = false;
    if (path.empty()) return ENOENT;
    if (stat(path.c_str(), &st) != 0) return errno;
    isDirectory = S_ISDIR(st.st_mode);
    return 0;
}

bool pathExists(const std::string& path, bool& isDirectory) { return pathLookupError(path, isDirectory) == 0; }

bool getMountPoint(const std::string& path, std::string& out) {
    if (path.empty() || path[0] != '/') return false;
    std::string current = path;
    for (;;) {
        std::string mountPoint;
        int error = platform::mountPointOf(current, mountPoint);
        if (error == 0) {
            out = mountPoint;
            return true;
        }
        if (error != ENOENT && error != ENAMETOOLONG) return false;
        std::string parent = withoutLastComponent(current);
        if (parent.empty() || parent == current) return false;
        current = parent;
    }
}

bool isVolumeRoot(const std::string& path) {
    std::string mountPoint;
    return getMountPoint(path, mountPoint) && mountPoint == path;
}

bool getSpecialPaths(std::vector<std::string>& out) {
    for (const char* path : kProtectedPaths) out.push_back(path);
    std::string home;
    if (getHomeDirectory(home)) out.push_back(home);
    return true;
}

bool isSpecialPath(const std::string& path, orlo::AbstractLogger* logger) {
    if (isVolumeRoot(path)) {
        utilReport(logger, kLogWarn, kModule, "Path %s is a special path: Volume Root", path.c_str());
        return true;
    }
    std::vector<std::string> special;
    getSpecialPaths(special);
    for (const std::string& candidate : special) {
        if (candidate == path) {
            utilReport(logger, kLogWarn, kModule, "Path %s is a special path: System path", path.c_str());
            return true;
        }
    }
    return false;
}

std::string getExistingParent(const std::string& path) {
    std::string current = path;
    while (!pathExists(current)) {
        std::string previous = current;
        // dirname of "." or "/" is itself: nothing above exists, so there is no parent.
        if (!dirName(current) || current == previous) return std::string();
    }
    return current;
}

bool createDirectory(const std::string& path, orlo::AbstractLogger* logger, bool shouldSetPermission) {
    Ownership owner;
    if (shouldSetPermission) {
        std::string parent = getExistingParent(path);
        utilReport(logger, kLogInfo, kModule, " shouldSetPermission is true, parent folder found  =  %s ",
                   parent.c_str());
        struct stat st;
        if (!parent.empty() && lstat(parent.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            utilReport(logger, kLogInfo, kModule, "shouldSetPermission is true,owner =%d,group =%d",
                       static_cast<int>(st.st_uid), static_cast<int>(st.st_gid));
            owner.set = true;
            owner.uid = st.st_uid;
            owner.gid = st.st_gid;
        }
    }
    if (!path.empty() && makeFolders(path, shouldSetPermission, owner)) return true;
    utilReport(logger, kLogError, kModule, "Failed to create directory at path ex %s ", path.c_str());
    return false;
}

bool createDirectory(const std::string& path, bool shouldSetPermission, orlo::AbstractLogger* logger) {
    return createDirectory(path, logger, shouldSetPermission);
}

bool renameDirectory(const std::string& from, const std::string& to, orlo::AbstractLogger* logger) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    int error = errno;
    utilReport(logger, kLogError, kModule, "Failed to rename Error code (%d:%s) the directory from %s to %s.", error,
               strerror(error), from.c_str(), to.c_str());
    return false;
}

bool removeFile(const std::string& path) {
    struct stat st;
    // lstat, so that a dangling link counts as present and is removed, not reported as gone.
    if (path.empty() || lstat(path.c_str(), &st) != 0) return true;
    return remove(path.c_str()) == 0;
}

bool deleteDirectory(const std::string& path, bool recursive, orlo::AbstractLogger* logger, bool logSuccess,
                     bool checkSpecial) {
    if (path.empty()) return false;
    if (checkSpecial) {
        bool special = isSpecialPath(path, logger);
        if (!special) {
            // "/Library/" or "/usr/../Library" must not slip past the exact comparison: the
            // removal below would take the protected folder with it.
            std::string normal = lexicallyNormal(path);
            if (normal != path && !normal.empty()) special = isSpecialPath(normal, logger);
        }
        // Nor may a link: "/tmp/lnk/" names "/Library" when lnk points there.
        if (!special) {
            platform::UniqueFd reached = platform::openDir(path, platform::asNamed());
            struct stat st;
            if (reached && fstat(reached.get(), &st) == 0) special = isProtectedFolder(path, st, reached.get(), logger);
        }
        if (special) {
            utilReport(logger, kLogWarn, kModule, "Directory to delete: %s is a special path, skipping.", path.c_str());
            return false;
        }
    }

    // Removed through descriptors, never by name again: the folder judged is the one emptied,
    // and a folder swapped for a link meanwhile is refused or harmless.
    int error = 0;
    std::string leaf;
    platform::UniqueFd parent = platform::openParent(path, leaf, platform::noLinks());
    struct stat entry;
    if (!parent) {
        error = errno;
    } else if (!platform::statAt(parent.get(), leaf, entry)) {
        error = errno;
    } else if (S_ISDIR(entry.st_mode)) {
        platform::UniqueFd folder = platform::openDirAt(parent.get(), leaf);
        struct stat opened;
        if (!folder || fstat(folder.get(), &opened) != 0) {
            error = errno;
        } else {
            if (checkSpecial && isProtectedFolder(path, opened, folder.get(), logger)) {
                utilReport(logger, kLogWarn, kModule, "Directory to delete: %s is a special path, skipping.",
                           path.c_str());
                return false;
            }
            std::vector<std::string> names;
            if (!recursive && !listForRemoval(folder.get(), names, error)) {
                // Reported below: an unreadable folder is not taken for an empty one.
            } else if (!recursive && !names.empty()) {
                return false;
            } else if (!emptyFolderAt(folder.get(), opened.st_dev, error) ||
                       unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) != 0) {
                if (error == 0) error = errno;
            }
        }
    } else if (unlinkat(parent.get(), leaf.c_str(), 0) != 0) {
        error = errno;
    }
    if (error != 0) {
        utilReport(logger, kLogWarn, kModule, "Failed to remove file. Error: %s", strerror(error));
        errno = error;
        return false;
    }
    if (logSuccess) {
        utilReport(logger, kLogInfo, kModule, "Successfully deleted directory from path: %s. Recursive: %d",
                   path.c_str(), recursive ? 1 : 0);
    }
    return true;
}

namespace {

// Whether `path` names one of the links a Mac keeps in "/" into "/private" ("/tmp", "/var",
// "/etc"), as the system made it. Only root can make or change those, so a path through them
// is no more at risk than one through "/private" itself; any other link, and every link below
// them, still counts.
bool isSystemPrivateLinkPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/tmp" && path != "/var" && path != "/etc") return false;
    platform::UniqueFd root = platform::openDir("/", platform::asNamed());
    return root && platform::isSystemPrivateLink(root.get(), path.substr(1));
}

bool isUntrustedSymlink(const std::string& path) { return isSymlink(path) && !isSystemPrivateLinkPath(path); }

}  // namespace

int checkPathLinks(const std::string& path, bool checkParents, bool checkHardLink) {
    if (isUntrustedSymlink(path)) return kPathIsSymlink;
    if (checkHardLink) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && st.st_nlink >= 2) return kHardLinked;
    }
    if (!checkParents) return kNoLink;
    std::string current = path;
    for (;;) {
        std::string previous = current;
        if (!dirName(current) || current == previous || current == "/var") return kNoLink;
        if (isUntrustedSymlink(current)) return kParentIsSymlink;
    }
}

bool isSymlink(const std::string& path) {
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool getBundleVersion(std::string bundlePath, std::string& out, int* error) {
    if (error != nullptr) *error = 0;
    if (!appendPathComponent(bundlePath, "Contents/Info.plist")) return false;
    return platform::plistStringValue(bundlePath, "CFBundleShortVersionString", out, error);
}

bool alwaysTrue(const std::string&) { return true; }

}  // namespace FileUtils
