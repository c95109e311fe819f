#include "logging/log_target_registry.h"

#include <new>

#include "logging/log_target_base.h"

namespace orlo {

LogTargetRegistry* LogTargetRegistry::instance() {
    // Never destroyed: a record made by another object's destructor at exit still finds it.
    static LogTargetRegistry* const registry = new LogTargetRegistry;
    return registry;
}

int LogTargetRegistry::addTarget(LogTargetBase* target) {
    if (target == nullptr) return 0;
    if (!target->open()) return 0;
    std::vector<LogTargetBase*>& list = targets_[target->getName()];
    for (LogTargetBase* known : list) {
        if (known == target) return 1;
    }
    target->addRef();
    list.push_back(target);
    return 1;
}

void LogTargetRegistry::dispatch(const char* loggerName, int level, const char* c1, const char* c2, const char* c3,
                                 const char* c4, const char* c5, const char* c6, const char* format, va_list* args,
                                 int64_t timestampMs) {
    if (loggerName == nullptr || format == nullptr) return;
    auto found = targets_.find(loggerName);
    if (found == targets_.end()) return;
    const std::vector<LogTargetBase*>& list = found->second;
    for (size_t i = 0; i < list.size(); ++i) {
        if (args == nullptr) {
            deliver(list[i], level, c1, c2, c3, c4, c5, c6, format, nullptr, timestampMs);
            continue;
        }
        // Each target consumes its own copy: a list read once is spent.
        va_list copy;
        va_copy(copy, *args);
        deliver(list[i], level, c1, c2, c3, c4, c5, c6, format, &copy, timestampMs);
        va_end(copy);
    }
}

void LogTargetRegistry::deliver(LogTargetBase* target, int level, const char* c1, const char* c2, const char* c3,
                                const char* c4, const char* c5, const char* c6, const char* format, va_list* args,
                                int64_t timestampMs) {
    // A record is worth less than the work that logs it: one this target cannot make for lack
    // of memory is dropped, and the next target still gets its own try.
    try {
        target->logMessage(level, c1, c2, c3, c4, c5, c6, format, args, timestampMs, true);
    } catch (const std::bad_alloc&) {}
}

void LogTargetRegistry::logTo(const char* loggerName, int level, const char* c1, const char* c2, const char* c3,
                              const char* c4, const char* c5, const char* c6, const char* text, int64_t timestampMs) {
    if (loggerName == nullptr) return;
    dispatch(loggerName, level, c1, c2, c3, c4, c5, c6, text, nullptr, timestampMs);
}

std::vector<LogTargetBase*> LogTargetRegistry::targets(const std::string& name) const {
    auto found = targets_.find(name);
    return found == targets_.end() ? std::vector<LogTargetBase*>() : found->second;
}

}  // namespace orlo
