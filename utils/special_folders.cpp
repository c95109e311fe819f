#include "utils/special_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console_user.h"
#include "platform/safe_dir.h"
#include "platform/system_facts.h"
#include "utils/file_utils.h"

namespace {

const uid_t kNoSavedUid = static_cast<uid_t>(-1);

bool localFolder(int kind, std::string& out) {
    return urlForDirectory(platform::kLocalDomainMask, kind, out);
}

bool userFolder(int kind, std::string& out) {
    SwitchToLoginUser asConsoleUser;
    return urlForDirectory(platform::kUserDomainMask, kind, out);
}

// An existing folder is as good as a new one: the Logs folders are made once per user. A file
// in its place is not: nothing could be logged into it, and neither is a link: the home
// belongs to a user who could point it anywhere, so it is walked without following links.
bool userLogsFolder(std::string& out) {
    std::string home;
    if (!getHomeDirectory(home)) return false;
    platform::UniqueFd homeFd = platform::openDirNoFollow(home);
    if (!homeFd || !platform::openOrMakeDirAt(homeFd.get(), "Library/Logs", 0700)) return false;
    out = home + "/Library/Logs";
    return true;
}

bool consoleUserHome(std::string& out) {
    platform::ConsoleUser user;
    if (platform::consoleUser(user) && platform::homeFolderForUser(user.name, out)) return true;
    return getHomeDirectory(out);
}

// Resolves `id` into `path`; false when it is undefined or its base cannot be found.
bool resolve(int id, std::string& path) {
    using namespace platform;
    switch (id) {
        case 0: return localFolder(kApplicationDirectory, path);
        case 2:
        case 3: return localFolder(kApplicationSupportDirectory, path);
        case 9: return getHomeDirectory(path);
        case 10: return consoleUserHome(path);
        case 11: return userFolder(kDocumentDirectory, path);
        case 13: return userFolder(kApplicationSupportDirectory, path);
        case 14:
            if (!localFolder(kUserDirectory, path)) return false;
            path += "/Shared";
            return true;
        case 16:
            if (!localFolder(kApplicationDirectory, path)) return false;
            path += "/Utilities";
            return true;
        case 17:
            if (!localFolder(kApplicationSupportDirectory, path)) return false;
            path += "/../LaunchAgents/";
            return true;
        case 18: path = "/tmp"; return true;
        case 19: return getRunningProgramPath(path);
        case 20: {
            std::string program;
            if (!getRunningProgramPath(program)) return false;
            path = FileUtils::withoutLastComponent(program);
            return true;
        }
        case 21:
        case 22:
        case 23:
            if (!localFolder(kApplicationSupportDirectory, path)) return false;
            path += "/Ombix";
            return true;
        case 24: return getUserVendorSupportPath(path);
        case 25:
            if (!localFolder(kUserDirectory, path)) return false;
            path += "/Shared/Ombix";
            return true;
        case 26:
            if (!localFolder(kApplicationSupportDirectory, path)) return false;
            path += "/Ombix/Orlo";
            return true;
        case 27:
            if (!getUserVendorSupportPath(path)) return false;
            path += "/Orlo";
            return true;
        case 28:
            if (!localFolder(kUserDirectory, path)) return false;
            path += "/Shared/Ombix/Orlo";
            return true;
        case 29:
            if (!localFolder(kApplicationDirectory, path)) return false;
            path += "/Utilities/Ombix Application Manager/";
            return true;
        case 30:
            if (!localFolder(kApplicationSupportDirectory, path)) return false;
            path += "/Ombix/Orlo/QRApp";
            return true;
        case 31:
            if (!getUserVendorSupportPath(path)) return false;
            path += "/Orlo/QRApp";
            return true;
        case 32:
            if (!localFolder(kApplicationSupportDirectory, path)) return false;
            path += "/Ombix/OmbixApplicationManager/OAMRefs";
            return true;
        case 33:
        case 34:
            if (!localFolder(kApplicationSupportDirectory, path)) return false;
            path += "/Ombix/ODCRefs";
            return true;
        case 35:
        case 36:
            if (!localFolder(kApplicationSupportDirectory, path)) return false;
            path += "/Ombix/Ombix Desktop Common";
            return true;
        case 37:
        case 38:
            if (!localFolder(kApplicationDirectory, path)) return false;
            path += "/Utilities/Ombix Nimbara/";
            return true;
        case 39:
            if (!localFolder(kLibraryDirectory, path)) return false;
            path += "/Preferences";
            return true;
        case 40:
            if (!getUserLibraryPath(path)) return false;
            path += "/Preferences";
            return true;
        case 41: return userLogsFolder(path);
        case 42: return localFolder(kLibraryDirectory, path);
        case 43: return getUserLibraryPath(path);
        case 44: return userFolder(kDesktopDirectory, path);
        case 45: return userFolder(kDownloadsDirectory, path);
        case 46:
        case 47:
            if (!localFolder(kApplicationSupportDirectory, path)) return false;
            path += "/Ombix/QEP";
            return true;
        default: return false;
    }
}

}  // namespace

SwitchToLoginUser::SwitchToLoginUser() : savedUid(kNoSavedUid) {
    platform::ConsoleUser user;
    if (!platform::consoleUser(user)) return;
    uid_t current = geteuid();
    if (user.uid == current) return;
    savedUid = current;
    // A failed switch leaves the process as it was; the lookups then simply answer for it.
    if (seteuid(user.uid) != 0) savedUid = kNoSavedUid;
}

SwitchToLoginUser::~SwitchToLoginUser() {
    if (savedUid != kNoSavedUid) {
        int rc = seteuid(savedUid);
        (void)rc;
    }
}

bool getSpecialFolderPath(int id, std::string& out) {
    std::string path;
    if (!resolve(id, path)) return false;
    out = path;
    return true;
}

bool getHomeDirectory(std::string& out) {
    SwitchToLoginUser asConsoleUser;
    return platform::homeFolder(out);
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
