// The one function pointer through which every component of the tool logs, and the
// application's function behind it.
#pragma once

typedef int (*LogHookFn)(int level, const char* module, const char* component, const char* subComponent,
                         const char* tag, const char* format, ...);

class UninstallerLogger;

// Null until main stores uninstallerLogHook; test it before every call.
extern LogHookFn logHook;
// "OKD": the module of every record the application's own components make.
extern const char* const logModuleName;
// The tag of records that are also printed on standard output. The console compares the
// address, so pass this pointer itself, not a copy of its text.
extern const char* const consoleTag;
// The application logger; null until main has built it.
extern UninstallerLogger* uninstallerLogger;

// Hands one record to the application logger. Returns 1 when it was dropped (no logger yet,
// a null format, or a record made while this thread is already inside the hook), else 0.
int uninstallerLogHook(int level, const char* module, const char* component, const char* subComponent,
                       const char* tag, const char* format, ...) __attribute__((format(printf, 6, 7)));
