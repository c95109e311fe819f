/*
 * Turns each logging call into one record passed to the registry's dispatch under the logger's
 * name, carrying the four column values and two tags. The level methods gather their variadic
 * arguments and go through logV; the module methods go through logModuleV, which puts the module
 * in column 4's place. Column values are kept as string copies, so callers' texts need not outlive
 * the call. Null texts become empty in the constructor and in tags, but a null format, module or
 * module tag drops the record.
 */
#include "logging/logger.h"

#include "logging/log_target_base.h"
#include "logging/log_target_registry.h"

namespace orlo {

namespace {

// Lets every std::string member and tag be built from a possibly null pointer without undefined
// behaviour.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

Logger::Logger(const char* name) : Logger(name, nullptr, nullptr, nullptr, nullptr) {}

Logger::Logger(const char* name, const char* column1, const char* column2, const char* column3, const char* column4)
    : registry_(nullptr),
      column1_(orEmpty(column1)),
      column2_(orEmpty(column2)),
      column3_(orEmpty(column3)),
      column4_(orEmpty(column4)),
      name_(orEmpty(name)) {
    // Looked up once; every record of this logger goes through this process-wide registry.
    registry_ = LogTargetRegistry::instance();
}

bool Logger::setColumn1(const char* value) {
    if (value == nullptr) return false;
    column1_ = value;
    return true;
}

bool Logger::setColumn3(const char* value) {
    if (value == nullptr) return false;
    column3_ = value;
    return true;
}

bool Logger::setColumn4(const char* value) {
    if (value == nullptr) return false;
    column4_ = value;
    return true;
}

// The first seven operations funnel into logV through the virtual table, so a derived logger
// that overrides logV sees all of their records.
#define ORLO_FORWARD(level, tag1, tag2)              \
    do {                                             \
        if (format == nullptr) return;               \
        va_list args;                                \
        va_start(args, format);                      \
        this->logV(level, tag1, tag2, format, args); \
        va_end(args);                                \
    } while (0)

void Logger::trace(const char* format, ...) { ORLO_FORWARD(kLogTrace, "", ""); }
void Logger::debug(const char* format, ...) { ORLO_FORWARD(kLogDebug, "", ""); }
void Logger::info(const char* format, ...) { ORLO_FORWARD(kLogInfo, "", ""); }
void Logger::warn(const char* tag, const char* format, ...) { ORLO_FORWARD(kLogWarn, orEmpty(tag), ""); }
void Logger::error(const char* tag, const char* format, ...) { ORLO_FORWARD(kLogError, orEmpty(tag), ""); }
void Logger::fatal(const char* tag, const char* format, ...) { ORLO_FORWARD(kLogFatal, orEmpty(tag), ""); }
void Logger::log(int level, const char* tag1, const char* tag2, const char* format, ...) {
    ORLO_FORWARD(level, orEmpty(tag1), orEmpty(tag2));
}

#undef ORLO_FORWARD

// Tags fill dispatch's fifth and sixth column slots and the timestamp is 0: info("n=%d", 3)
// becomes dispatch(name, kLogInfo, column1..column4, "", "", "n=%d", copy, 0).
void Logger::logV(int level, const char* tag1, const char* tag2, const char* format, va_list args) {
    if (format == nullptr) return;
    va_list copy;
    va_copy(copy, args);
    registry_->dispatch(name_.c_str(), level, column1_.c_str(), column2_.c_str(), column3_.c_str(), column4_.c_str(),
                        tag1, tag2, format, &copy, 0);
    va_end(copy);
}

// Column 4 is left out for this record: warnModule("net", "io", …) sends column1, column2,
// column3, "net", "io", "" with timestamp 0. The format is not checked here, so callers must
// reject a null one first.
void Logger::logModuleV(int level, const char* module, const char* tag, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    registry_->dispatch(name_.c_str(), level, column1_.c_str(), column2_.c_str(), column3_.c_str(), module, tag, "",
                        format, &copy, 0);
    va_end(copy);
}

#define ORLO_MODULE(level, tag)                             \
    do {                                                    \
        if (module == nullptr || format == nullptr) return; \
        va_list args;                                       \
        va_start(args, format);                             \
        logModuleV(level, module, tag, format, args);       \
        va_end(args);                                       \
    } while (0)

void Logger::traceModule(const char* module, const char* format, ...) { ORLO_MODULE(kLogTrace, ""); }
void Logger::debugModule(const char* module, const char* format, ...) { ORLO_MODULE(kLogDebug, ""); }
void Logger::infoModule(const char* module, const char* format, ...) { ORLO_MODULE(kLogInfo, ""); }
void Logger::warnModule(const char* module, const char* tag, const char* format, ...) {
    // Unlike warn, a null tag drops the record instead of being taken as empty.
    if (tag == nullptr) return;
    ORLO_MODULE(kLogWarn, tag);
}
void Logger::errorModule(const char* module, const char* tag, const char* format, ...) {
    if (tag == nullptr) return;
    ORLO_MODULE(kLogError, tag);
}
void Logger::fatalModule(const char* module, const char* tag, const char* format, ...) {
    if (tag == nullptr) return;
    ORLO_MODULE(kLogFatal, tag);
}

#undef ORLO_MODULE

}  // namespace orlo
