// Installed copies of an application found by bundle identifier among the registered editors of
// PDF documents, each described by its versions, platform word, name and executable.
// (getAppPathForBundleId, the single-path lookup, is declared in utils/system_info.h.)
#pragma once

#include <string>
#include <vector>

// One installed application bundle. A field the bundle does not provide is empty.
struct AppRecord {
    std::string majorVersion;    // bundleVersion's part before the first ".", then ".0"
    std::string bundleVersion;   // CFBundleVersion
    std::string platform;        // "macuniversal", "osx10-64" or "macarm64", from the executable
    std::string bundleName;      // CFBundleName
    std::string executablePath;  // the bundle's executable file
    std::string bundleId;        // the identifier searched for
    std::string spare;           // unused, always empty
};

// The platform word for an executable with or without x86_64 and arm64 slices: both or
// neither give "macuniversal", x86_64 alone "osx10-64", arm64 alone "macarm64".
std::string platformWordForArchitectures(bool hasX86_64, bool hasArm64);

// Something a lookup had to look at and could not: its path and the errno.
struct LookupFailure {
    std::string path;
    int error = 0;
};

// Appends one record per registered PDF editor whose identifier is exactly `bundleId`, in
// registry order; true when at least one was appended, false (`out` unchanged) otherwise.
// A bundle whose Info.plist is no list that can be read safely is logged and passed over.
// When a folder, an Info.plist or an executable could not be looked at, nothing is appended,
// the result is false and `failure` (when given) says what and why: the answer would be
// incomplete.
bool findAppsForBundleIdentifier(const std::string& bundleId, std::vector<AppRecord>& out,
                                 LookupFailure* failure = nullptr);

// The bundle folder of the registered application whose identifier is exactly `bundleId` and
// whose executable is exactly `executablePath`: one particular copy, as a listing described it.
// False, `path` untouched, when either is empty, no such bundle is registered, or it lies in
// the Trash.
bool getAppPathForExecutable(const std::string& bundleId, const std::string& executablePath, std::string& path);
