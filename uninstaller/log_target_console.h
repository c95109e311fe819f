// The console target: prints the records tagged with the CONSOLE tag on standard output,
// whatever their level.
#pragma once

#include <cstdarg>

#include "logging/log_target_default.h"

class LogTargetConsole : public orlo::LogTargetDefault {
public:
    explicit LogTargetConsole(const char* name);
    ~LogTargetConsole() override;

    // Opens like a file target given no file (Orlo.log in the console user's Logs folder),
    // but succeeds even when that file cannot be opened: printing needs no file.
    bool open() override;

    // Prints the record (cut to 4094 characters) when tag1 is the consoleTag pointer; always
    // returns 1. The file is never written.
    int logMessage(int level, const char* c1, const char* c2, const char* c3, const char* c4, const char* c5,
                   const char* c6, const char* format, va_list* args, int64_t timestampMs, bool lock) override;
    // Writes `text` and a line break on standard output.
    void writeLine(const char* text) override;

    // The record in progress, saved by UninstallerLogger::log; the console formats its own
    // copy of the arguments. Null `args` clears it.
    void setPending(const char* format, va_list* args);
    void clearPending();

private:
    const char* pendingFormat_ = nullptr;
    va_list pendingArgs_;
    bool hasPendingArgs_ = false;
};
