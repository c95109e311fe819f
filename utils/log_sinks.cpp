/*
 * Holds the two report sinks and turns each utility report into one record: a logger given by the
 * caller wins, then the hook, then the stored logger. The hook receives finished text, so the
 * format is printed here first, into a stack buffer or, when longer, into a string sized by the
 * first print. LibraryHandle owns a dlopen handle and closes it on destruction; its query
 * functions answer 0 without looking.
 */
#include "utils/log_sinks.h"

#include <dlfcn.h>

#include <new>
#include <string>

LogHookFn utilLogHook = nullptr;
orlo::AbstractLogger* utilLogger = nullptr;

bool setLogSinks(LogHookFn hook, orlo::AbstractLogger* logger) {
    utilLogHook = hook;
    utilLogger = logger;
    return true;
}

namespace {

void reportV(orlo::AbstractLogger* ownLogger, int level, const char* module, const char* format, va_list args) {
    // With a hook set, the stored logger is skipped: the hook comes before it, and only a caller's
    // own logger comes before the hook.
    orlo::AbstractLogger* logger = ownLogger != nullptr ? ownLogger : (utilLogHook ? nullptr : utilLogger);
    if (logger != nullptr) {
        va_list copy;
        va_copy(copy, args);
        logger->logV(level, "", module, format, copy);
        va_end(copy);
        return;
    }
    if (utilLogHook != nullptr) {
        // The hook is variadic; hand it the finished text so the arguments survive the hop.
        va_list copy;
        // The arguments may be walked twice (to measure, then to print), so each walk uses its own
        // copy.
        va_copy(copy, args);
        char stackBuf[1024];
        // The count excludes the terminator: 1500 characters give 1500, which does not fit 1024
        // bytes, so a string of 1501 is filled and then cut back to 1500.
        int needed = vsnprintf(stackBuf, sizeof stackBuf, format, copy);
        va_end(copy);
        // A negative count is an output error, and the record is dropped.
        if (needed < 0) return;
        if (static_cast<size_t>(needed) < sizeof stackBuf) {
            // Passing the text as the argument of "%s" keeps any '%' in it from being read as a
            // conversion.
            utilLogHook(level, "OrloUtils", module, "", "", "%s", stackBuf);
        } else {
            std::string text(static_cast<size_t>(needed) + 1, '\0');
            va_copy(copy, args);
            vsnprintf(&text[0], text.size(), format, copy);
            va_end(copy);
            text.resize(static_cast<size_t>(needed));
            utilLogHook(level, "OrloUtils", module, "", "", "%s", text.c_str());
        }
    }
}

}  // namespace

void utilReportV(orlo::AbstractLogger* ownLogger, int level, const char* module, const char* format, va_list args) {
    if (format == nullptr) return;
    // A report is never worth the utility's own result: one that cannot be made is dropped.
    try {
        reportV(ownLogger, level, module, format, args);
    } catch (const std::bad_alloc&) {}
}

void utilReport(orlo::AbstractLogger* ownLogger, int level, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    utilReportV(ownLogger, level, module, format, args);
    va_end(args);
}

LibraryHandle::~LibraryHandle() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

int LibraryHandle::noOpQuery(void*, const std::string&) { return 0; }
int LibraryHandle::noOpQueryInfo(void*, const std::string&, std::string&) { return 0; }
int LibraryHandle::noOpQueryValue(void*, const std::string&, std::string&) { return 0; }
