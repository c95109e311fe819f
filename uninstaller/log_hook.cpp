#include "uninstaller/log_hook.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "uninstaller/uninstaller_logger.h"
#include "utils/locks.h"

LogHookFn logHook = nullptr;
const char* const logModuleName = "OKD";
const char* const consoleTag = "CONSOLE";
UninstallerLogger* uninstallerLogger = nullptr;

namespace {

// Serialises the records of the process; a plain, non-recursive mutex.
NamedLock logHookMutex("");

// Set while this thread is inside the hook. A utility that reports from within a target's
// own work (opening or checking its file) would otherwise wait for a mutex its own thread
// holds, and would overwrite the console's pending record; such a record is dropped.
thread_local bool insideHook = false;

// Set once a record meant for the console could not be made.
bool consoleLost = false;

class HookScope {
public:
    HookScope() {
        logHookMutex.lock();
        insideHook = true;
    }
    ~HookScope() {
        insideHook = false;
        logHookMutex.unlock();
    }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

}  // namespace

int uninstallerLogHook(int level, const char* module, const char* component, const char* subComponent, const char* tag,
                       const char* format, ...) {
    if (uninstallerLogger == nullptr || format == nullptr || insideHook) return 1;
    HookScope scope;
    va_list args;
    va_start(args, format);
    int result = 0;
    // Logging never ends the work it reports on: a record that cannot be made for lack of
    // memory is dropped. One meant for the user is remembered, so the run cannot end as if the
    // user had been told everything.
    try {
        uninstallerLogger->log(level, module, component, subComponent, tag, format, args);
    } catch (const std::bad_alloc&) {
        if (tag == consoleTag) consoleLost = true;
        result = 1;
    }
    va_end(args);
    return result;
}

namespace {

// The hook takes its arguments as "...", so a record that arrives as a va_list is formatted
// here and handed on as its text.
void appLogV(const char* component, int level, const char* tag, const char* format, va_list args) {
    if (logHook == nullptr || format == nullptr) return;
    va_list measure;
    va_copy(measure, args);
    const int needed = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) return;
    std::string text;
    try {
        text.resize(static_cast<size_t>(needed) + 1);
    } catch (const std::bad_alloc&) {
        // As in the hook itself: the record is dropped, and a lost console line remembered.
        if (tag == consoleTag) consoleLost = true;
        return;
    }
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
    logHook(level, logModuleName, component, "", tag, "%s", text.c_str());
}

}  // namespace

void appLogAs(const char* component, int level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appLogV(component, level, tag, format, args);
    va_end(args);
}

void appLog(int level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appLogV(ToolIdentity::kToolName, level, tag, format, args);
    va_end(args);
}

bool consoleRecordLost() { return consoleLost; }
