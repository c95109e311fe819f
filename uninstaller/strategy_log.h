// How the removal strategies write to the log file: an application record with no tag, so
// nothing reaches the console.
#pragma once

#include "uninstaller/log_hook.h"

template <typename... Args>
void strategyLog(int level, const char* format, Args... args) {
    appLog(level, "", format, args...);
}
