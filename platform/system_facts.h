// Facts about the machine and the running program: the OS version a Mac records in
// SystemVersion.plist, the machine name, the executable's path, who a process is, the thread
// id and new GUID text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

// Reads ProductVersion of "/System/Library/CoreServices/SystemVersion.plist" ("14", "14.5",
// "14.5.1"; missing parts are 0). False, outputs untouched, when the file is missing,
// unreadable, not a dictionary, or has no version that starts with a number.
bool osProductVersion(int64_t& major, int64_t& minor, int64_t& patch);

// The string value of top-level `key` in the property list file at the absolute `path` (XML
// or binary, read as loadPropertyList does); false, `out` untouched, when the file is missing,
// unreadable, not a dictionary, or lacks a string there. `error`, when given, is set to the
// errno of a file that could not be looked at or read (not for a missing or malformed one),
// else to 0.
bool plistStringValue(const std::string& path, const std::string& key, std::string& out, int* error = nullptr);

// The machine name uname gives ("x86_64", "arm64", "i386"); false when uname fails.
bool machineName(std::string& out);

// The absolute path of the running executable; false, `out` untouched, when unknown.
bool executablePath(std::string& out);

// The path of the application bundle the executable lives in ("X.app" when the executable is
// "X.app/Contents/MacOS/<name>"), else the executable's folder, as a Mac's main bundle is.
bool mainBundlePath(std::string& out);

// Who a running process is: the name the system keeps for it (the name of the file it was last
// started from, cut to kProcessNameLength characters) and its real and effective users.
struct ProcessIdentity {
    std::string name;
    uid_t realUser = 0;
    uid_t effectiveUser = 0;

    // Whether the kept name is `programName` as the system would keep it (cut to its length).
    bool isNamed(const std::string& programName) const;
};

// The most characters of a process's name the system keeps: 15 here, 16 (MAXCOMLEN) on a Mac.
extern const size_t kProcessNameLength;

// Fills `out` for the running process `pid`; false (errno ESRCH) when no such process runs,
// also when it has ended and is only waiting to be reaped, or false with another errno when it
// cannot be looked at.
bool processIdentity(pid_t pid, ProcessIdentity& out);

// The system's id of the calling thread, as the log's thread column shows it. Never fails.
int32_t threadId();

// A new random GUID as upper-case text in the groups 8-4-4-4-12 joined by "-".
std::string newUuidString();

}  // namespace platform
