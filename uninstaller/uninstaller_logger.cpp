#include "uninstaller/uninstaller_logger.h"

#include <cerrno>
#include <memory>
#include <string>

#include "logging/log_target_registry.h"
#include "logging/orlo_utils.h"
#include "platform/safe_dir.h"
#include "uninstaller/log_hook.h"
#include "utils/log_sinks.h"
#include "utils/special_folders.h"
#include "utils/tool_identity.h"

namespace {

using ToolIdentity::kLogFileName;
using ToolIdentity::kLogFolder;
using ToolIdentity::kToolName;
using ToolIdentity::kToolVersion;

const std::string& bannerLine() {
    static const std::string line(50, '#');
    return line;
}

}  // namespace

UninstallerLogger::UninstallerLogger()
    : logger_(kToolName, "", "OAMEE", "Utilities", kToolName), consoleTarget_(kToolName) {
    // Ours until the registry may hold it: memory running out before then takes it back.
    std::unique_ptr<orlo::LogTargetDefault> file(new orlo::LogTargetDefault(kToolName));

    std::string home;
    bool haveFile = false;
    errno = 0;
    if (getHomeDirectory(home, homeFailure_)) {
        // Made and opened by walks that follow no link; what is made in the home belongs to
        // the home's owner, as the home itself does.
        LogsFolder logs = openLogsFolderIn(home, 0777);
        platform::UniqueFd dir;
        if (logs.fd)
            dir = platform::openDirAt(logs.fd.get(), kLogFolder, platform::noLinks().making(0777).inheritingOwner());
        haveFile = file->initLogFileIn(kLogFileName, std::move(dir), logs.path + "/" + kLogFolder);
    } else if (!homeFailure_.failed()) {
        // Whose home it is could not be told: no other user's home stands in for it.
        homeFailure_.error = errno;
    }

    orlo::LogTargetRegistry* registry = orlo::LogTargetRegistry::instance();
    // Once the registry holds it, it is the registry's for the rest of the process.
    if (haveFile && registry->addTarget(file.get())) fileTarget_ = file.release();
    registry->addTarget(&consoleTarget_);

    logger_.setColumn1(OrloUtils::getProcessIdString().c_str());
    consoleTarget_.setLogLevel(kLogFatal);
    setLogSinks(logHook, nullptr);
    if (file) fileTarget_ = file.release();
}

void UninstallerLogger::log(int level, const char* module, const char* component, const char*, const char* tag,
                            const char* format, va_list args) {
    if (format == nullptr) return;
    va_list pending;
    va_copy(pending, args);
    consoleTarget_.setPending(format, &pending);
    va_end(pending);
    logger_.setColumn3(module);
    logger_.setColumn4(component);
    logger_.logV(level, tag, module, format, args);
    consoleTarget_.clearPending();
}

void UninstallerLogger::logSessionStart() {
    const char* line = bannerLine().c_str();
    appLog(kLogInfo, "", "\n");
    appLog(kLogInfo, "", "%s", line);
    appLog(kLogInfo, "", "%s", line);
    appLog(kLogInfo, "", "Launching the %s...", kToolName);
    appLog(kLogInfo, "", "%s version is : %s", kToolName, kToolVersion);
}

void UninstallerLogger::logSessionEnd() {
    const char* line = bannerLine().c_str();
    appLog(kLogInfo, "", "%s", line);
    appLog(kLogInfo, "", "%s", line);
    appLog(kLogInfo, "", "\n");
}
