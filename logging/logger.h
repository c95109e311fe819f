// The logger front end: it carries a logger name and four column values and turns each call
// into one record for the targets registered under that name. It filters and formats nothing.
#pragma once

#include <cstdarg>
#include <string>

#include "utils/abstract_logger.h"

namespace orlo {

class LogTargetRegistry;

class Logger : public AbstractLogger {
public:
    explicit Logger(const char* name);
    // Null arguments leave their fields empty.
    Logger(const char* name, const char* column1, const char* column2, const char* column3, const char* column4);

    // Each copies a non-null text and returns true; null changes nothing and returns false.
    bool setColumn1(const char* value);
    bool setColumn3(const char* value);
    bool setColumn4(const char* value);

    // Keep this order: it is the slot order of AbstractLogger.
    void trace(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void debug(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void warn(const char* tag, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void error(const char* tag, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void fatal(const char* tag, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void log(int level, const char* tag1, const char* tag2, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    // The primitive of trace...log: a null format writes nothing.
    void logV(int level, const char* tag1, const char* tag2, const char* format, va_list args) override;
    void traceModule(const char* module, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void debugModule(const char* module, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void infoModule(const char* module, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void warnModule(const char* module, const char* tag, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));
    void errorModule(const char* module, const char* tag, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));
    void fatalModule(const char* module, const char* tag, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));

    const std::string& getName() const { return name_; }
    const std::string& column1() const { return column1_; }
    const std::string& column2() const { return column2_; }
    const std::string& column3() const { return column3_; }
    const std::string& column4() const { return column4_; }

protected:
    // A module record: `module` replaces column 4 for this record only.
    void logModuleV(int level, const char* module, const char* tag, const char* format, va_list args);

    LogTargetRegistry* registry_;
    std::string column1_;
    std::string column2_;
    std::string column3_;
    std::string column4_;
    std::string name_;
};

}  // namespace orlo
