#include "uninstaller/log_hook.h"

#include <cstdarg>
#include <new>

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

bool consoleRecordLost() { return consoleLost; }
