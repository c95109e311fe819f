// Facts about the machine and its applications: OS bitness, version and display name, and
// where an installed application is, given its bundle identifier.
#pragma once

#include <cstdint>
#include <string>

struct OSVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
};

// 32 when the machine name is exactly "i386", else 64; false (`bits` untouched) when uname fails.
bool getOSBitness(uint32_t& bits);

// The OS version (major, minor, patch); false, `version` untouched, when it cannot be read.
bool getOSVersion(OSVersion& version);

// "Mac OS " and the version as "major.minor.patch"; always true.
bool getOSName(const OSVersion& version, std::string& name);

// The Trash rule: whether `path` contains "/.Trash/" or "/.Trashes/" (byte-exact). Application
// and install folders found there count as not found.
bool isPathInTrash(const std::string& path);

// The path of the installed application bundle with identifier `bundleId`; false, `path`
// untouched, for an empty identifier, no such application, or one that lies in the Trash.
bool getAppPathForBundleId(const std::string& bundleId, std::string& path);
