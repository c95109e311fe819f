// How the removal strategies write to the log file: through the log hook, with the
// application's module and component and no tag, so nothing reaches the console.
#pragma once

#include "uninstaller/log_hook.h"

template <typename... Args>
void strategyLog(int level, const char* format, Args... args) {
    if (logHook) logHook(level, logModuleName, "OmbixUninstaller", "", "", format, args...);
}
