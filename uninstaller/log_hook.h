// The one function pointer through which every component of the tool logs, the
// application's function behind it, and appLog, the one way the tool's own code logs a record.
#pragma once

#include "utils/abstract_logger.h"
#include "utils/log_sinks.h"
#include "utils/tool_identity.h"

class UninstallerLogger;

// Null until main stores uninstallerLogHook; appLog tests it before every call.
extern LogHookFn logHook;
// "OKD": the module of every record the application's own components make.
extern const char* const logModuleName;
// The tag of records that are also printed on standard output. The console compares the
// address, so pass this pointer itself, not a copy of its text.
extern const char* const consoleTag;
// The application logger; null until main has built it.
extern UninstallerLogger* uninstallerLogger;

// Hands one record to the application logger. Returns 1 when it was dropped (no logger yet,
// a null format, a record made while this thread is already inside the hook, or one that could
// not be made for lack of memory), else 0. Never throws.
int uninstallerLogHook(int level, const char* module, const char* component, const char* subComponent, const char* tag,
                       const char* format, ...) __attribute__((format(printf, 6, 7)));

// Whether a record tagged consoleTag was dropped for lack of memory: the console then lacks
// something the user was to be told.
bool consoleRecordLost();

// Logs one record of the tool's own code under the application's module, as `component`;
// `tag` is consoleTag for a record the user sees too, "" for the log file only. Does nothing
// while logHook is null (before main has set it up, and in tests that leave it unset). The
// compiler checks the arguments against the format.
void appLogAs(const char* component, int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// appLogAs with the tool's name as the component, as most records give it.
void appLog(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
