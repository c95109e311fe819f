// How the tool touches the file system: path arithmetic, existence, folder creation, renaming
// and removal that refuses protected system paths and volume roots, and link checks that keep
// a root process from writing through a planted symbolic link.
#pragma once

#include <string>
#include <vector>

#include "utils/abstract_logger.h"

namespace FileUtils {

// Results of checkPathLinks.
enum PathLinkResult {
    kNoLink = 0,
    kPathIsSymlink = 1,
    kParentIsSymlink = 2,
    kHardLinked = 3,
};

// Replaces `path` by its parent folder as dirname(3) gives it; false (untouched) when empty.
bool dirName(std::string& path);

// Appends `component` without its leading slashes, with exactly one '/' between; false when
// either is empty.
bool appendPathComponent(std::string& base, const std::string& component);

// Whether a file or folder exists at `path`, links followed (a dangling link does not exist).
bool pathExists(const std::string& path);
// The same, and whether it is a folder (false when it does not exist).
bool pathExists(const std::string& path, bool& isDirectory);
// The look of pathExists: 0 when something is at `path`, else the errno of the failed look.
// Only ENOENT and ENOTDIR say it is not there (platform::isAbsence); any other error is a look
// that failed and says nothing about the path.
int pathLookupError(const std::string& path);
// The same, and whether it is a folder (false unless the look found one), from the one look.
int pathLookupError(const std::string& path, bool& isDirectory);

// The mount point of the file system of `path`, or of its nearest existing ancestor; false,
// `out` untouched, for an empty or relative path or when the lookup fails otherwise.
bool getMountPoint(const std::string& path, std::string& out);

// Whether `path` is, byte for byte, the mount point of its file system.
bool isVolumeRoot(const std::string& path);

// Appends the fourteen protected paths (system folders, then the home folder) to `out`; true.
bool getSpecialPaths(std::vector<std::string>& out);

// Whether `path` is a volume root or exactly one of the protected paths (no folding of
// trailing slashes or case); reports the reason at level 40.
bool isSpecialPath(const std::string& path, orlo::AbstractLogger* logger = nullptr);

// `path` without its last component and trailing slashes ("/a/b/" gives "/a", "/a" gives
// "/"); empty when `path` holds no slash. Never fails.
std::string withoutLastComponent(const std::string& path);

// `path` when it exists, else its nearest existing ancestor; empty when none exists (an
// empty path, or a relative path whose folders are all missing).
std::string getExistingParent(const std::string& path);

// Creates the folder with its missing parents (an existing folder is success). A folder on
// the way that is a link is followed only when it is root's own, in a folder nobody else can
// change (platform::openDir with rootsLinks()); anyone else's link fails the call. With
// `shouldSetPermission` the new folders get mode 0775 and the owner and group of the nearest
// existing parent, unless that parent is itself a link. False, reported at level 50, when the
// folder cannot be created.
bool createDirectory(const std::string& path, orlo::AbstractLogger* logger = nullptr, bool shouldSetPermission = false);
bool createDirectory(const std::string& path, bool shouldSetPermission, orlo::AbstractLogger* logger = nullptr);

// rename(2); false, reported at level 50 with the errno, when it fails.
bool renameDirectory(const std::string& from, const std::string& to, orlo::AbstractLogger* logger = nullptr);

// True when nothing is at `path` (not even a dangling link) or when remove(3) removed it (a
// file, a link itself, or an empty folder); false otherwise.
bool removeFile(const std::string& path);

// Removes a file or folder (a link itself, never its target). Without `recursive` a non-empty
// folder is left alone (false, no report); with `checkSpecial` protected paths are refused
// (false, reported). False for an empty path and, reported at 40, when removal fails.
bool deleteDirectory(const std::string& path, bool recursive, orlo::AbstractLogger* logger = nullptr,
                     bool logSuccess = false, bool checkSpecial = true);

// 1 when `path` is a symbolic link; with `checkHardLink`, 3 when it has more than one hard
// link; with `checkParents`, 2 when a folder on the way (below "/var") is a symbolic link;
// else 0. The system's own links "/tmp", "/var" and "/etc" into "/private" (root's, pointing
// at "private/<name>") count as no link; every other link does, below them too.
int checkPathLinks(const std::string& path, bool checkParents, bool checkHardLink);

// Whether `path` itself is a symbolic link (not followed).
bool isSymlink(const std::string& path);

// CFBundleShortVersionString of the bundle's Contents/Info.plist (opened without following
// links or blocking); false, `out` untouched, when the file is missing, unreadable or lacks the
// key. `error`, when given, is set to the errno of an Info.plist that could not be looked at
// or read (not for a missing, refused or malformed one), else to 0.
bool getBundleVersion(std::string bundlePath, std::string& out, int* error = nullptr);

// Nothing to do on this platform after a committed database transaction; always true.
bool alwaysTrue(const std::string& path);

}  // namespace FileUtils
