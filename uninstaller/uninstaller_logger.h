// The application logger: an orlo::Logger named "OmbixUninstaller" writing QRApp.log in the
// console user's Library/Logs/Nimbara/NBX and printing CONSOLE records on standard output.
#pragma once

#include <cstdarg>

#include "logging/log_target_default.h"
#include "logging/logger.h"
#include "uninstaller/log_target_console.h"
#include "utils/special_folders.h"

class UninstallerLogger {
public:
    // Builds the targets and registers those that open, then points the utilities' log sinks
    // at the current log hook. A log file that cannot be made leaves only the console.
    UninstallerLogger();
    UninstallerLogger(const UninstallerLogger&) = delete;
    UninstallerLogger& operator=(const UninstallerLogger&) = delete;

    // One record: columns 3 and 4 take `module` and `component`, `tag` goes to column 5 and
    // `module` again to column 6. `subComponent` is not used.
    void log(int level, const char* module, const char* component, const char* subComponent, const char* tag,
             const char* format, va_list args);
    // The start and end banners, logged through the hook (file only).
    void logSessionStart();
    void logSessionEnd();

    // What kept the home folder, and so the log file, from being found: the console user could
    // not be looked up or switched to, or the home could not be looked up (`call` null, as for
    // a failed look-up of the user); none when the file's folder was found.
    const ConsoleUserFailure& homeFailure() const { return homeFailure_; }

    orlo::LogTargetDefault* fileTarget() const { return fileTarget_; }
    LogTargetConsole& consoleTarget() { return consoleTarget_; }
    orlo::Logger& logger() { return logger_; }

private:
    orlo::LogTargetDefault* fileTarget_ = nullptr;  // never deleted: records may come until exit
    orlo::Logger logger_;
    LogTargetConsole consoleTarget_;
    ConsoleUserFailure homeFailure_;
};
