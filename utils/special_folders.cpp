#include "utils/special_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console_user.h"
#include "platform/safe_dir.h"
#include "platform/system_facts.h"
#include "utils/file_utils.h"
#include "utils/log_sinks.h"
#include "utils/tool_identity.h"

namespace {

// Whether the switch could not act as the console user, because the look-up of who that is
// failed or the switch was refused (errno then says why): what was to be the console user's is
// then not found, never taken from the process's own user instead.
bool switchFailed(const SwitchToLoginUser& asConsoleUser) {
    const ConsoleUserFailure failure = asConsoleUser.failure();
    if (!failure.failed()) return false;
    errno = failure.error;
    return true;
}

bool localFolder(int kind, std::string& out) { return urlForDirectory(platform::kLocalDomainMask, kind, out); }

bool userFolder(int kind, std::string& out) {
    SwitchToLoginUser asConsoleUser;
    return !switchFailed(asConsoleUser) && urlForDirectory(platform::kUserDomainMask, kind, out);
}

// An existing folder is as good as a new one: the Logs folders are made once per user. A file
// in its place is not: nothing could be logged into it, and neither is a link.
bool userLogsFolder(std::string& out) {
    std::string home;
    if (!getHomeDirectory(home)) return false;
    LogsFolder logs = openLogsFolderIn(home);
    if (!logs.fd) return false;
    out = logs.path;
    return true;
}

bool consoleUserHome(std::string& out) {
    platform::ConsoleUser user;
    if (platform::consoleUser(user)) {
        if (platform::homeFolderForUser(user.name, out)) return true;
    }
    // Only "nobody there" or "no home" falls back on the home folder; a failed look does not.
    if (errno != 0) return false;
    return getHomeDirectory(out);
}

// What a special folder is built on: a standard folder of the local or the user domain, or
// one of the folders found another way.
enum class Base {
    kLocal,            // urlForDirectory, local domain
    kUser,             // urlForDirectory, user domain, under the console-user switch
    kHome,             // getHomeDirectory
    kConsoleUserHome,  // the console user's home by name
    kUserLogs,         // the home's Library/Logs, made when missing
    kRunningProgram,   // getRunningProgramPath
    kRunningProgramFolder,
    kUserVendorSupport,  // getUserVendorSupportPath
    kUserLibrary,        // getUserLibraryPath
    kTemporary,          // "/tmp"
};

struct SpecialFolder {
    int id;
    Base base;
    int kind;            // the platform::SearchPathDirectory of kLocal and kUser
    const char* suffix;  // appended as it stands (it carries its own leading "/")
};

// Every defined id; the ids missing here (1, 4 to 8, 12, 15, above 47) are not defined.
const SpecialFolder kSpecialFolders[] = {
    {0, Base::kLocal, platform::kApplicationDirectory, ""},
    {2, Base::kLocal, platform::kApplicationSupportDirectory, ""},
    {kFolderLocalApplicationSupport, Base::kLocal, platform::kApplicationSupportDirectory, ""},
    {kFolderHome, Base::kHome, 0, ""},
    {kFolderConsoleUserHome, Base::kConsoleUserHome, 0, ""},
    {11, Base::kUser, platform::kDocumentDirectory, ""},
    {13, Base::kUser, platform::kApplicationSupportDirectory, ""},
    {14, Base::kLocal, platform::kUserDirectory, "/Shared"},
    {16, Base::kLocal, platform::kApplicationDirectory, "/Utilities"},
    {17, Base::kLocal, platform::kApplicationSupportDirectory, "/../LaunchAgents/"},
    {18, Base::kTemporary, 0, ""},
    {19, Base::kRunningProgram, 0, ""},
    {20, Base::kRunningProgramFolder, 0, ""},
    {21, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix"},
    {22, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix"},
    {23, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix"},
    {24, Base::kUserVendorSupport, 0, ""},
    {25, Base::kLocal, platform::kUserDirectory, "/Shared/Ombix"},
    {26, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix/Orlo"},
    {27, Base::kUserVendorSupport, 0, "/Orlo"},
    {28, Base::kLocal, platform::kUserDirectory, "/Shared/Ombix/Orlo"},
    {29, Base::kLocal, platform::kApplicationDirectory, "/Utilities/Ombix Application Manager/"},
    {30, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix/Orlo/QRApp"},
    {31, Base::kUserVendorSupport, 0, "/Orlo/QRApp"},
    {32, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix/OmbixApplicationManager/OAMRefs"},
    {33, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix/ODCRefs"},
    {34, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix/ODCRefs"},
    {kFolderDesktopCommon, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix/Ombix Desktop Common"},
    {kFolderDesktopCommonToo, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix/Ombix Desktop Common"},
    {kFolderSuiteUtilities, Base::kLocal, platform::kApplicationDirectory, "/Utilities/Ombix Nimbara/"},
    {kFolderSuiteUtilitiesToo, Base::kLocal, platform::kApplicationDirectory, "/Utilities/Ombix Nimbara/"},
    {39, Base::kLocal, platform::kLibraryDirectory, "/Preferences"},
    {40, Base::kUserLibrary, 0, "/Preferences"},
    {kFolderUserLogs, Base::kUserLogs, 0, ""},
    {42, Base::kLocal, platform::kLibraryDirectory, ""},
    {43, Base::kUserLibrary, 0, ""},
    {44, Base::kUser, platform::kDesktopDirectory, ""},
    {45, Base::kUser, platform::kDownloadsDirectory, ""},
    {46, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix/QEP"},
    {47, Base::kLocal, platform::kApplicationSupportDirectory, "/Ombix/QEP"},
};

bool resolveBase(const SpecialFolder& folder, std::string& path) {
    switch (folder.base) {
        case Base::kLocal: return localFolder(folder.kind, path);
        case Base::kUser: return userFolder(folder.kind, path);
        case Base::kHome: return getHomeDirectory(path);
        case Base::kConsoleUserHome: return consoleUserHome(path);
        case Base::kUserLogs: return userLogsFolder(path);
        case Base::kRunningProgram: return getRunningProgramPath(path);
        case Base::kRunningProgramFolder: {
            std::string program;
            if (!getRunningProgramPath(program)) return false;
            path = FileUtils::withoutLastComponent(program);
            return true;
        }
        case Base::kUserVendorSupport: return getUserVendorSupportPath(path);
        case Base::kUserLibrary: return getUserLibraryPath(path);
        case Base::kTemporary: path = "/tmp"; return true;
    }
    return false;
}

// Resolves `id` into `path`; false when it is undefined or its base cannot be found.
bool resolve(int id, std::string& path) {
    for (const SpecialFolder& folder : kSpecialFolders) {
        if (folder.id != id) continue;
        if (!resolveBase(folder, path)) return false;
        path += folder.suffix;
        return true;
    }
    return false;
}

}  // namespace

namespace {

struct StopCleanup {
    void (*action)(void*) = nullptr;
    void* argument = nullptr;
};

StopCleanup stopCleanup;

}  // namespace

void setStopCleanup(void (*action)(void*), void* argument) {
    stopCleanup.action = action;
    stopCleanup.argument = action != nullptr ? argument : nullptr;
}

namespace {

// Acting as the console user could not be undone: whatever came next would run with that
// user's rights (or some of them), or be refused them halfway through a removal. The run ends
// here, with the tool's code for a failed run, and nothing more is done (no exit handlers) as
// that user.
[[noreturn]] void stopAsTheConsoleUser(const platform::ActingIdentity& saved, const char* call, int error) {
    utilReport(nullptr, kLogError, "SwitchToLoginUser",
               "Could not switch back to user %u from the console user: %s: %s.", static_cast<unsigned>(saved.uid),
               call, strerror(error));
    std::printf("%s could not switch back to its own user after working as the console user (%s: %s), and stops.\n",
                ToolIdentity::kToolName, call, strerror(error));
    std::fflush(stdout);
    // Root's leftovers are removed as root only: one more try at the switch, for them alone.
    if (stopCleanup.action != nullptr) {
        const StopCleanup cleanup = stopCleanup;
        stopCleanup = StopCleanup();
        const char* again = nullptr;
        if (platform::actAgainAs(saved, again)) {
            cleanup.action(cleanup.argument);
        } else {
            utilReport(nullptr, kLogError, "SwitchToLoginUser",
                       "What this run made as root could not be removed: still the console user (%s: %s).", again,
                       strerror(errno));
        }
    }
    _exit(1);
}

}  // namespace

SwitchToLoginUser::SwitchToLoginUser() {
    platform::ConsoleUser user;
    if (!platform::consoleUser(user)) {
        lookupError_ = errno;
        return;
    }
    if (user.uid == geteuid()) return;
    platform::ActingIdentity asUser;
    const char* call = nullptr;
    if (!platform::currentIdentity(saved_)) {
        call = "getgroups";
    } else if (!platform::loginIdentity(user, asUser)) {
        call = "getgrouplist";
    } else {
        switch (platform::actAs(asUser, saved_, call)) {
            case platform::IdentitySwitch::kDone: switched_ = true; return;
            case platform::IdentitySwitch::kRefused: break;
            case platform::IdentitySwitch::kStuck: stopAsTheConsoleUser(saved_, call, errno);
        }
    }
    // Refused, and nothing of it left in place: the process goes on as it was, and whatever
    // needed the console user's rights goes without.
    refusedCall_ = call;
    refusedError_ = errno != 0 ? errno : EPERM;
    utilReport(nullptr, kLogError, "SwitchToLoginUser", "Could not switch to the console user %s (%u): %s: %s.",
               user.name.c_str(), static_cast<unsigned>(user.uid), refusedCall_, strerror(refusedError_));
}

SwitchToLoginUser::~SwitchToLoginUser() {
    if (!switched_) return;
    const char* call = nullptr;
    if (!platform::actAgainAs(saved_, call)) stopAsTheConsoleUser(saved_, call, errno);
}

ConsoleUserFailure SwitchToLoginUser::failure() const {
    ConsoleUserFailure failure;
    if (lookupError_ != 0) {
        failure.error = lookupError_;
    } else if (refusedCall_ != nullptr) {
        failure.call = refusedCall_;
        failure.error = refusedError_;
    }
    return failure;
}

bool getSpecialFolderPath(int id, std::string& out) {
    std::string path;
    if (!resolve(id, path)) return false;
    out = path;
    return true;
}

bool getSpecialFolderPath(int id, std::string& out, std::string& failedFolder) {
    failedFolder.clear();
    errno = 0;
    if (getSpecialFolderPath(id, out)) return true;
    const int error = errno;
    for (const SpecialFolder& folder : kSpecialFolders) {
        if (folder.id == id && folder.base == Base::kLocal)
            platform::standardFolderPath(platform::kLocalDomainMask, folder.kind, failedFolder);
    }
    errno = error;
    return false;
}

LogsFolder openLogsFolderIn(const std::string& home, mode_t mode) {
    LogsFolder logs;
    logs.path = home + "/Library/Logs";
    platform::UniqueFd homeFd = platform::openDir(home, platform::noLinks());
    if (homeFd)
        logs.fd = platform::openDirAt(homeFd.get(), "Library/Logs", platform::noLinks().making(mode).inheritingOwner());
    return logs;
}

bool getHomeDirectory(std::string& out) {
    ConsoleUserFailure failure;
    return getHomeDirectory(out, failure);
}

bool getHomeDirectory(std::string& out, ConsoleUserFailure& failure) {
    SwitchToLoginUser asConsoleUser;
    failure = asConsoleUser.failure();
    return !switchFailed(asConsoleUser) && platform::homeFolder(out);
}

bool getRunningProgramPath(std::string& out) {
    std::string exe, bundle;
    if (!platform::executablePath(exe) || !platform::mainBundlePath(bundle)) return false;
    out = FileUtils::withoutLastComponent(exe) == bundle ? exe : bundle;
    return true;
}

bool getUserVendorSupportPath(std::string& out) {
    std::string path;
    if (!userFolder(platform::kApplicationSupportDirectory, path)) return false;
    out = path + "/Ombix";
    return true;
}

bool getUserLibraryPath(std::string& out) { return userFolder(platform::kLibraryDirectory, out); }

bool urlForDirectory(int domainMask, int searchPathDirectory, std::string& out) {
    return platform::standardFolderCreating(domainMask, searchPathDirectory, out);
}
