// OmbixUninstaller: lists and removes the installed products of the Ombix desktop suite.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "uninstaller/console_output.h"
#include "uninstaller/log_hook.h"
#include "uninstaller/start_up.h"
#include "uninstaller/uninstall_cmd_processor.h"
#include "uninstaller/uninstall_cmd_runner.h"
#include "uninstaller/uninstaller_logger.h"
#include "utils/locks.h"

namespace {

const char* const kToolName = "OmbixUninstaller";
// Key of the single-instance semaphore set, shared by every version of the tool.
const int kInstanceLockProjectId = 0x4c06a4;

enum ExitCode {
    kExitSuccess = 0,
    kExitInvalidUsage = 2,
    kExitNotRoot = 4,
    kExitAnotherInstance = 5,
    kExitLockFailed = 6,
    kExitOutputLost = 7,
};

}  // namespace

int main(int argc, char** argv) {
    // Before any file is opened: the log must not become standard output.
    openMissingStandardDescriptors();
    resetInheritedSignals();

    // The logger's constructor hands the hook on to the utilities, so the hook comes first.
    logHook = uninstallerLogHook;
    UninstallerLogger* logger = new UninstallerLogger();
    uninstallerLogger = logger;
    uninstallerLogger->logSessionStart();

    int code = kExitSuccess;
    std::shared_ptr<UninstallCmdProcessor> processor = std::make_shared<UninstallCmdProcessor>(argc, argv);
    if (!processor->valid) {
        if (logHook) logHook(30, logModuleName, kToolName, "", consoleTag, "%s", processor->message.c_str());
        code = kExitInvalidUsage;
    } else if (geteuid() != 0) {
        if (logHook) {
            logHook(30, logModuleName, kToolName, "", consoleTag,
                    "%s not launched with root privileges, Please try with sudo.", kToolName);
        }
        code = kExitNotRoot;
    }

    // Held until the process ends; the kernel gives the slot back even if we die.
    ODBSemaphoreLock instanceLock(kInstanceLockProjectId, 1, 0);
    if (code == kExitSuccess) {
        if (instanceLock.isHeldByOther()) {
            if (logHook) {
                logHook(30, logModuleName, kToolName, "", consoleTag, "Another instance of %s is already running.",
                        kToolName);
            }
            code = kExitAnotherInstance;
        } else {
            errno = 0;
            if (!instanceLock.acquire()) {
                // Two instances started together can both find the slot free; the one that loses
                // the take (EAGAIN: the slot went to the other) meets a running instance, not a
                // broken lock.
                const bool takenByOther = instanceLock.isUsable() && errno == EAGAIN;
                if (logHook) {
                    if (takenByOther) {
                        logHook(30, logModuleName, kToolName, "", consoleTag,
                                "Another instance of %s is already running.", kToolName);
                    } else {
                        logHook(30, logModuleName, kToolName, "", consoleTag, "Failed to acquire the %s lock.",
                                kToolName);
                    }
                }
                code = takenByOther ? kExitAnotherInstance : kExitLockFailed;
            }
        }
    }

    UninstallCmdRunner runner(processor);
    if (code == kExitSuccess) code = runner.execute() ? kExitSuccess : runner.getReturnCode();

    if (logHook) {
        // Only the fate of the listing or summary itself decides; earlier console lines do not.
        std::clearerr(stdout);
        printConsoleText(std::string(runner.output));
        const bool outputLost = std::fflush(stdout) != 0 || std::ferror(stdout);
        if (outputLost && logHook) {
            logHook(50, logModuleName, kToolName, "", "", "The output of %s could not be written to standard output.",
                    kToolName);
        }
        // A run that failed keeps its own code, which says more about what was done.
        if (outputLost && code == kExitSuccess) code = kExitOutputLost;
        if (logHook) {
            logHook(30, logModuleName, kToolName, "", consoleTag, "%s exiting with Return Code (%d)", kToolName,
                    code);
        }
    }
    uninstallerLogger->logSessionEnd();
    // The runner, then the lock (detaching from the set), then the processor go at scope end.
    return code;
}
