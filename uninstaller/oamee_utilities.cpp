#include "uninstaller/oamee_utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "logging/launcher_logger.h"
#include "platform/launch.h"
#include "platform/root_trust.h"
#include "platform/safe_dir.h"
#include "uninstaller/log_hook.h"
#include "utils/file_utils.h"
#include "utils/string_utils.h"

namespace {

const char* const kModule = "OAMEEUtilities";

}  // namespace

namespace OAMEEUtilities {

bool createTempDirectory(std::string& out) {
    platform::UniqueFd folder;
    return createTempDirectory(out, folder);
}

bool createTempDirectory(std::string& out, platform::UniqueFd& folder) {
    std::string guid;
    if (!StringUtils::createGUID(guid) || guid.empty()) {
        errno = EIO;
        return false;
    }

    // "/tmp" is shared with every user: only a folder made right here, never one that was
    // already there (or a link planted under that name), may receive root's request file. On
    // a Mac "/tmp" is itself the system's link into "/private"; that one alone is followed.
    // The path is made first: once the folder exists, nothing may fail before the caller knows
    // its name (and so can remove it).
    std::string path = "/tmp/" + guid;
    platform::UniqueFd tmp = platform::openDir("/tmp", platform::noLinks());
    if (!tmp) return false;
    platform::UniqueFd made = platform::makeDirExclusiveAt(tmp.get(), guid, 0700);
    if (!made) return false;
    out.swap(path);
    folder = std::move(made);
    return true;
}

bool writeNewFileAt(int folderFd, const std::string& name, const std::string& bytes) {
    platform::NewFile how;
    how.placement = platform::Placement::kInPlace;
    how.mode = 0644;
    how.exactMode = true;
    return platform::writeNewFileAt(folderFd, name, how, bytes);
}

bool makeUniqueSubPath(const std::string& folder, std::string& out) {
    if (!FileUtils::createDirectory(folder, nullptr, false)) return false;
    std::string guid;
    if (!StringUtils::createGUID(guid) || guid.empty()) return false;
    out = folder + "/" + guid;
    return true;
}

int launchProcess(const std::string& path, const std::vector<std::string>& arguments, int64_t* exitStatus,
                  const std::string& workingFolder, int* endSignal) {
    Logger* logger = Logger::getInstance();
    if (path.empty()) {
        logger->errorInModule(kModule, "CreateProcess failed. PathToProcess does not exist.\n");
        return 1;
    }
    if (!FileUtils::pathExists(path)) return 1;

    std::string folder = workingFolder;
    if (folder.empty()) {
        folder = path;
        FileUtils::dirName(folder);
    }

    logger->infoModule(kModule, "Launch Process at path %s", path.c_str());
    for (size_t i = 0; i < arguments.size(); ++i)
        logger->infoModule(kModule, "Launch Process With Arg %d : %s", static_cast<int>(i), arguments[i].c_str());
    logger->infoModule(kModule, "Launch Process With Task ");

    const std::string reason = platform::untrustedProgramReason(path);
    if (!reason.empty()) {
        appLog(kLogError, "", "Refusing to launch %s: %s.", path.c_str(), reason.c_str());
        return 1;
    }

    platform::LaunchResult result = platform::launch(path, arguments, folder);
    if (result.waitFailed) {
        appLog(kLogError, "", "Stopped %s: waiting for its end failed (%s).", path.c_str(),
               strerror(result.errorNumber));
        return 1;
    }
    if (!result.started) {
        appLog(kLogError, "", "Could not start %s: %s.", path.c_str(), strerror(result.errorNumber));
        // Running out of processes or memory is "no process object"; anything else means the
        // program itself could not be started.
        return (result.errorNumber == EAGAIN || result.errorNumber == ENOMEM) ? 2 : 1;
    }
    if (result.signaled) {
        appLog(kLogError, "", "%s was ended by signal %d (%s).", path.c_str(), result.status, strsignal(result.status));
    }
    if (exitStatus) *exitStatus = static_cast<int64_t>(result.status);
    if (endSignal) *endSignal = result.signaled ? result.status : 0;
    return 0;
}

}  // namespace OAMEEUtilities
