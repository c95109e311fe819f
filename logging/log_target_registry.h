// The process-wide registry of log targets by logger name: every record of a logger goes to
// each target registered under the logger's name, in registration order.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orlo {

class LogTargetBase;

class LogTargetRegistry {
public:
    // The one registry, created on first use.
    static LogTargetRegistry* instance();

    // Opens `target` and registers it under its own name. 1 on success (also when it was
    // already registered there); 0 for a null target or one that does not open.
    int addTarget(LogTargetBase* target);
    // Hands one record to every target under `loggerName`, each with its own copy of `args`
    // (null: `format` is the finished text). Nothing happens for an unknown or null name. Never
    // throws: a target that cannot make the record for lack of memory drops it.
    void dispatch(const char* loggerName, int level, const char* c1, const char* c2, const char* c3, const char* c4,
                  const char* c5, const char* c6, const char* format, va_list* args, int64_t timestampMs);
    // Writes a finished `text` ("%" in it stays as it is) to the targets under `loggerName`.
    void logTo(const char* loggerName, int level, const char* c1, const char* c2, const char* c3, const char* c4,
               const char* c5, const char* c6, const char* text, int64_t timestampMs);

    // The targets under `name`, in registration order (empty when none).
    std::vector<LogTargetBase*> targets(const std::string& name) const;

private:
    LogTargetRegistry() = default;
    static void deliver(LogTargetBase* target, int level, const char* c1, const char* c2, const char* c3,
                        const char* c4, const char* c5, const char* c6, const char* format, va_list* args,
                        int64_t timestampMs);
    // Looked up by the C text itself: a record must not need memory to find its targets.
    std::map<std::string, std::vector<LogTargetBase*>, std::less<>> targets_;
};

}  // namespace orlo
