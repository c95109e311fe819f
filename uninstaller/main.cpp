// OmbixUninstaller: lists and removes the installed products of the Ombix desktop suite.
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "uninstaller/console_output.h"
#include "uninstaller/exit_status.h"
#include "uninstaller/log_hook.h"
#include "uninstaller/start_up.h"
#include "uninstaller/uninstall_cmd_processor.h"
#include "uninstaller/uninstall_cmd_runner.h"
#include "uninstaller/uninstaller_logger.h"
#include "utils/locks.h"
#include "utils/tool_identity.h"

namespace {

using ToolIdentity::kInstanceLockFile;
using ToolIdentity::kInstanceLockFolder;
using ToolIdentity::kToolName;

// Key of the single-instance semaphore set, shared by every version of the tool.
const int kInstanceLockProjectId = 0x4c06a4;

// Ends a run that memory ran out under: what was done so far was printed as it happened, but
// the rest of what the user was to be told (a summary, the exit line) is missing. The log
// records themselves need memory; a fixed text written straight out does not.
int memoryRanOut() {
    static const char kMessage[] = " stopped: memory ran out.\n";
    const struct iovec line[] = {{const_cast<char*>(kToolName), sizeof kToolName - 1},
                                 {const_cast<char*>(kMessage), sizeof kMessage - 1}};
    ssize_t ignored = writev(STDERR_FILENO, line, 2);
    (void)ignored;
    return kExitFailure;
}

// The whole run after the process set-up; returns the exit code.
int run(int argc, char** argv) {
    // The logger's constructor hands the hook on to the utilities, so the hook comes first.
    logHook = uninstallerLogHook;
    UninstallerLogger* logger = new UninstallerLogger();
    uninstallerLogger = logger;
    uninstallerLogger->logSessionStart();
    // The run goes on without its log file, as when the log folder cannot be made, but the
    // user hears why: a look-up that failed is not "nobody at the console", and a switch to
    // that user that was refused does not make root's home theirs.
    const ConsoleUserFailure homeFailure = logger->homeFailure();
    if (homeFailure.failed() && homeFailure.call == nullptr) {
        appLog(kLogInfo, consoleTag,
               "The user logged in at the console could not be looked up (%s): this run is not logged to a file.",
               strerror(homeFailure.error));
    } else if (homeFailure.failed()) {
        appLog(kLogInfo, consoleTag,
               "%s could not switch to the user logged in at the console (%s: %s): this run is not logged to a file.",
               kToolName, homeFailure.call, strerror(homeFailure.error));
    }

    int code = kExitSuccess;
    std::shared_ptr<UninstallCmdProcessor> processor = std::make_shared<UninstallCmdProcessor>(argc, argv);
    if (!processor->valid) {
        appLog(kLogInfo, consoleTag, "%s", processor->message.c_str());
        code = kExitInvalidUsage;
    } else if (geteuid() != 0) {
        appLog(kLogInfo, consoleTag, "%s not launched with root privileges, Please try with sudo.", kToolName);
        code = kExitNotRoot;
    }

    // Both are held until the process ends; the kernel gives the slot and the file back even
    // if we die. Users can take the set's slot, so the root-only lock file decides.
    ODBSemaphoreLock instanceSet(kInstanceLockProjectId, 1, 0);
    InstanceFileLock instanceFile(kInstanceLockFolder, kInstanceLockFile);
    if (code == kExitSuccess) {
        const LockAttempt::Outcome outcome = admitOneInstance(instanceFile, instanceSet);
        if (outcome == LockAttempt::kNoFreeSlot) {
            appLog(kLogInfo, consoleTag, "Another instance of %s is already running.", kToolName);
            code = kExitAnotherInstance;
        } else if (outcome == LockAttempt::kFailed) {
            appLog(kLogInfo, consoleTag, "Failed to acquire the %s lock.", kToolName);
            code = kExitLockFailed;
        }
    }

    UninstallCmdRunner runner(processor);
    if (code == kExitSuccess) code = runner.execute() ? kExitSuccess : runner.getReturnCode();

    // Only the fate of the listing or summary itself decides; earlier console lines do not.
    std::clearerr(stdout);
    printConsoleText(std::string(runner.output));
    const bool outputLost = std::fflush(stdout) != 0 || std::ferror(stdout);
    if (outputLost) appLog(kLogError, "", "The output of %s could not be written to standard output.", kToolName);
    // A run that failed keeps its own code, which says more about what was done.
    if (outputLost && code == kExitSuccess) code = kExitOutputLost;
    if (homeFailure.failed() && code == kExitSuccess) code = kExitNotLogged;
    // A console line dropped for lack of memory: the run did not tell the user all it did.
    if (consoleRecordLost()) return memoryRanOut();
    appLog(kLogInfo, consoleTag, "%s exiting with Return Code (%d)", kToolName, code);
    if (consoleRecordLost()) return memoryRanOut();
    uninstallerLogger->logSessionEnd();
    // The runner, then the lock file and the set (detaching from it), then the processor go at
    // scope end.
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any file is opened: the log must not become standard output.
    openMissingStandardDescriptors();
    resetInheritedSignals();
    ignoreBrokenPipe();

    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return memoryRanOut();
    }
}
