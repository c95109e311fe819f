#include "uninstaller/log_target_console.h"

#include <cstdio>
#include <cstring>

#include "logging/log_limits.h"
#include "uninstaller/log_hook.h"

namespace {

// The longest record and the terminator.
constexpr size_t kConsoleBufferSize = orlo::kMaxMessageLength + 1;

}  // namespace

LogTargetConsole::LogTargetConsole(const char* name) : orlo::LogTargetDefault(name) {}

LogTargetConsole::~LogTargetConsole() { clearPending(); }

bool LogTargetConsole::open() {
    // The console must not depend on a log file: the default file is still opened (and made)
    // as for any target, but a failure leaves the console working.
    orlo::LogTargetDefault::open();
    opened_ = true;
    return true;
}

void LogTargetConsole::setPending(const char* format, va_list* args) {
    clearPending();
    pendingFormat_ = format;
    if (args != nullptr) {
        va_copy(pendingArgs_, *args);
        hasPendingArgs_ = true;
    }
}

void LogTargetConsole::clearPending() {
    if (hasPendingArgs_) va_end(pendingArgs_);
    hasPendingArgs_ = false;
    pendingFormat_ = nullptr;
}

int LogTargetConsole::logMessage(int, const char*, const char*, const char*, const char*, const char* c5, const char*,
                                 const char* format, va_list* args, int64_t, bool) {
    if (c5 != consoleTag) return 1;
    // Formatted on the stack and written from there: what the user is told must not need
    // memory that may have run out.
    if (args != nullptr) {
        // Prefer the record saved by the logger; either way format from a copy of its own.
        const char* fmt = pendingFormat_ != nullptr ? pendingFormat_ : format;
        va_list copy;
        va_copy(copy, hasPendingArgs_ && pendingFormat_ != nullptr ? pendingArgs_ : *args);
        char buffer[kConsoleBufferSize];
        buffer[0] = '\0';
        int n = fmt != nullptr ? vsnprintf(buffer, sizeof buffer, fmt, copy) : -1;
        va_end(copy);
        if (n < 0) return 1;
        writeLine(buffer);
    } else {
        if (format == nullptr) return 1;
        char buffer[kConsoleBufferSize];
        std::strncpy(buffer, format, sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
        writeLine(buffer);
    }
    return 1;
}

void LogTargetConsole::writeLine(const char* text) {
    if (text == nullptr) return;
    puts(text);
    fflush(stdout);
}
