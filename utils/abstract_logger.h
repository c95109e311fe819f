// The log levels, and the logger interface that the utilities are handed; orlo::Logger
// (logging/) implements it.
#pragma once

#include <cstdarg>

// Log levels in use, lowest first: a target writes the records at or above its threshold.
// Any other value prints as "ALL".
enum LogLevel {
    kLogTrace = 10,
    kLogDebug = 20,
    kLogInfo = 30,
    kLogWarn = 40,
    kLogError = 50,
    kLogFatal = 60,
    kLogNone = 70
};

namespace orlo {

// Fourteen operations in a fixed slot order. There is deliberately no virtual destructor:
// a logger is never destroyed through this interface.
class AbstractLogger {
public:
    virtual void trace(const char* format, ...) = 0;
    virtual void debug(const char* format, ...) = 0;
    virtual void info(const char* format, ...) = 0;
    virtual void warn(const char* tag, const char* format, ...) = 0;
    virtual void error(const char* tag, const char* format, ...) = 0;
    virtual void fatal(const char* tag, const char* format, ...) = 0;
    virtual void log(int level, const char* tag1, const char* tag2, const char* format, ...) = 0;
    virtual void logV(int level, const char* tag1, const char* tag2, const char* format, va_list args) = 0;
    virtual void traceModule(const char* module, const char* format, ...) = 0;
    virtual void debugModule(const char* module, const char* format, ...) = 0;
    virtual void infoModule(const char* module, const char* format, ...) = 0;
    virtual void warnModule(const char* module, const char* tag, const char* format, ...) = 0;
    virtual void errorModule(const char* module, const char* tag, const char* format, ...) = 0;
    virtual void fatalModule(const char* module, const char* tag, const char* format, ...) = 0;

protected:
    ~AbstractLogger() = default;
};

}  // namespace orlo
