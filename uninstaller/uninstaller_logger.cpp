#include "uninstaller/uninstaller_logger.h"

#include <string>

#include "logging/log_target_registry.h"
#include "logging/orlo_utils.h"
#include "uninstaller/log_hook.h"
#include "platform/safe_dir.h"
#include "utils/log_sinks.h"
#include "utils/special_folders.h"

namespace {

const char kAppName[] = "OmbixUninstaller";
const char kAppVersion[] = "1.0.0.7";

const std::string& bannerLine() {
    static const std::string line(50, '#');
    return line;
}

}  // namespace

UninstallerLogger::UninstallerLogger()
    : logger_(kAppName, "", "OAMEE", "Utilities", kAppName), consoleTarget_(kAppName) {
    fileTarget_ = new orlo::LogTargetDefault(kAppName);

    std::string folder;
    bool haveFile = false;
    if (getSpecialFolderPath(9, folder)) {
        folder += "/Library/Logs/Nimbara/NBX";
        // Made and opened by one walk that follows no link: the folders belong to the user.
        platform::UniqueFd dir = platform::openOrMakeDirNoFollow(folder, 0777);
        haveFile = fileTarget_->initLogFileIn("QRApp.log", std::move(dir), folder);
    }

    orlo::LogTargetRegistry* registry = orlo::LogTargetRegistry::instance();
    if (haveFile) registry->addTarget(fileTarget_);
    registry->addTarget(&consoleTarget_);

    logger_.setColumn1(OrloUtils::getProcessIdString().c_str());
    consoleTarget_.setLogLevel(60);
    setLogSinks(logHook, nullptr);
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
    if (logHook) logHook(30, logModuleName, kAppName, "", "", "\n");
    if (logHook) logHook(30, logModuleName, kAppName, "", "", "%s", line);
    if (logHook) logHook(30, logModuleName, kAppName, "", "", "%s", line);
    if (logHook) logHook(30, logModuleName, kAppName, "", "", "Launching the %s...", kAppName);
    if (logHook) logHook(30, logModuleName, kAppName, "", "", "%s version is : %s", kAppName, kAppVersion);
}

void UninstallerLogger::logSessionEnd() {
    const char* line = bannerLine().c_str();
    if (logHook) logHook(30, logModuleName, kAppName, "", "", "%s", line);
    if (logHook) logHook(30, logModuleName, kAppName, "", "", "%s", line);
    if (logHook) logHook(30, logModuleName, kAppName, "", "", "\n");
}
