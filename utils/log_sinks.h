// Where the utilities send their reports: a hook function and a logger object, set once at
// start-up. The utilities call no other subsystem, so this is their only way to the log.
#pragma once

#include <cstdarg>
#include <string>

#include "utils/abstract_logger.h"

// The one function type of the log hook, through which the utilities report and the tool's
// own code logs: level, module, component, sub-component, tag, then a printf format and its
// arguments.
typedef int (*LogHookFn)(int level, const char* module, const char* component, const char* subComponent,
                         const char* tag, const char* format, ...);

extern LogHookFn utilLogHook;
extern orlo::AbstractLogger* utilLogger;

// Stores both sinks (null values too), replacing what was stored. Always returns true.
bool setLogSinks(LogHookFn hook, orlo::AbstractLogger* logger);

// Reports one record for `module` by the utilities' rule: the utility's own logger if it has
// one, else the hook (with library "OrloUtils" and empty tags), else the sink's logger, else
// nothing. Never affects the caller's result and never throws (a record that cannot be made for
// lack of memory is dropped).
void utilReport(orlo::AbstractLogger* ownLogger, int level, const char* module, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void utilReportV(orlo::AbstractLogger* ownLogger, int level, const char* module, const char* format, va_list args);

// Holder of a dynamic-library handle; closes it when destroyed.
class LibraryHandle {
public:
    LibraryHandle() = default;
    ~LibraryHandle();
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;

    void* handle() const { return handle_; }

    // Platform package queries that have nothing to ask on this platform: each returns 0
    // ("not installed") and leaves `out` as it was.
    static int noOpQuery(void* handle, const std::string& name);
    static int noOpQueryInfo(void* handle, const std::string& infoXml, std::string& out);
    static int noOpQueryValue(void* handle, const std::string& in, std::string& out);

private:
    void* handle_ = nullptr;
};
