// The folders the tool works in, by special folder id (system folders, the console user's
// folders and the suite's own folders), and the scoped switch to the console user's identity.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/console_user.h"
#include "platform/safe_dir.h"
#include "platform/standard_folders.h"

// Why the tool could not act as the user logged in at the console: the look-up of who that is
// failed (`call` null), or a call of the switch to that user was refused (`call` names it:
// "getgroups", "getgrouplist", "setgroups", "setegid" or "seteuid"). `error` is the errno, 0
// when nothing failed. Either way no other user's folders stand in for the console user's.
struct ConsoleUserFailure {
    const char* call = nullptr;
    int error = 0;
    bool failed() const { return error != 0; }
};

// While it lives, the process acts as the console user (when someone other than the current
// effective user is logged in at the console): that user's supplementary groups, effective
// group and effective user, so that what it makes and opens in the user's folders is done
// with the user's rights and no more. The destructor switches back in reverse order, and ends
// the process with exit code 1, after saying which call failed, when it cannot.
// Not nestable in a useful way, and process-wide: switch from one thread only.
class SwitchToLoginUser {
public:
    SwitchToLoginUser();
    ~SwitchToLoginUser();
    SwitchToLoginUser(const SwitchToLoginUser&) = delete;
    SwitchToLoginUser& operator=(const SwitchToLoginUser&) = delete;

    // The error that kept the console user from being looked up, or 0. Such a failure is not
    // "nobody at the console": no switch is made, and what was to be the console user's must
    // not be taken from the process's own user instead.
    int lookupError() const { return lookupError_; }
    // The look-up's failure above, or a switch that was due and refused (every step of it was
    // undone, the process goes on as the user it was, and the log names the call), or none.
    ConsoleUserFailure failure() const;

private:
    platform::ActingIdentity saved_;  // the identity to switch back to, while switched_
    bool switched_ = false;
    const char* refusedCall_ = nullptr;
    int refusedError_ = 0;
    int lookupError_ = 0;
};

// What the step in progress must not leave behind if the run stops at once because the switch
// back failed (the driver's folder in "/tmp"): the stop tries the switch back once more and,
// as root again, runs `action` before it ends the process. One action at a time; a null
// action clears it.
void setStopCleanup(void (*action)(void* argument), void* argument);

// The special folder ids that code outside the folder table asks for by name; the table in
// special_folders.cpp holds every id (0 to 47) with the folder it names.
enum SpecialFolderId : int {
    kFolderLocalApplicationSupport = 3,  // /Library/Application Support
    kFolderHome = 9,                     // the home folder, taken under the console-user switch
    kFolderConsoleUserHome = 10,         // the console user's home, by name
    kFolderUserLogs = 41,                // the home's Library/Logs, made when missing
    kFolderDesktopCommon = 35,           // the suite's desktop-common folder ...
    kFolderDesktopCommonToo = 36,        // ... by its second id
    kFolderSuiteUtilities = 37,          // the suite's folder under /Applications/Utilities ...
    kFolderSuiteUtilitiesToo = 38,       // ... by its second id
};

// Resolves special folder `id` (0 to 47) into `out`. False, `out` untouched, for an undefined
// id (1, 4 to 8, 12, 15, above 47), when the folder the id builds on cannot be found, or
// (id 41) when the Logs folders cannot be created.
bool getSpecialFolderPath(int id, std::string& out);
// The same; on false, `failedFolder` names the machine folder that could not be looked at or
// made (errno says why), or is "" when the id is undefined or its folder is not one of those.
bool getSpecialFolderPath(int id, std::string& out, std::string& failedFolder);

// The Logs folder, "Library/Logs", of the home folder `home`. The home belongs to a user who
// may swap its folders at any moment: it is walked without following links, and what is
// missing is made relative to it with `mode`, owned as the home is (made as root, the user
// could neither read their own logs nor make their Library's other folders).
struct LogsFolder {
    platform::UniqueFd fd;  // invalid (errno set) when the home or a folder cannot be opened or made
    std::string path;       // home + "/Library/Logs", whether or not it could be opened
};
LogsFolder openLogsFolderIn(const std::string& home, mode_t mode = 0700);

// The home folder, taken under the switch: the console user's, or the process's own user's
// when nobody else is at the console; false, `out` untouched, when the user database has none
// (errno 0), or when the console user could not be looked up or switched to, or the home
// could not be looked up (errno says why).
bool getHomeDirectory(std::string& out);
// The same, telling in `failure` when it was the console user that could not be looked up or
// switched to (a home that is not found leaves `failure` empty).
bool getHomeDirectory(std::string& out, ConsoleUserFailure& failure);

// The running executable's path, or its application bundle's when it lives in one; false,
// `out` untouched, when unknown.
bool getRunningProgramPath(std::string& out);

// The console user's Application Support folder followed by "/Ombix"; false, `out` untouched,
// when the folder cannot be found or created.
bool getUserVendorSupportPath(std::string& out);

// The console user's Library folder; false, `out` untouched, when it cannot be found or created.
bool getUserLibraryPath(std::string& out);

// The folder of kind `searchPathDirectory` (platform::SearchPathDirectory) in `domainMask`
// (platform::SearchPathDomainMask), created when missing; false, `out` untouched, on failure.
bool urlForDirectory(int domainMask, int searchPathDirectory, std::string& out);
