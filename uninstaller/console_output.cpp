#include "uninstaller/console_output.h"

#include <cstdio>

#include "uninstaller/log_hook.h"

void printConsoleText(const std::string& text) {
    if (!logHook) return;
    if (text.size() <= orlo::kMaxMessageLength) {
        appLog(kLogInfo, consoleTag, "%s", text.c_str());
        return;
    }
    appLog(kLogInfo, "", "%s", text.c_str());
    // The console target writes through stdio too, so this keeps its place among the records.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}
