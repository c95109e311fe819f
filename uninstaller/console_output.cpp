#include "uninstaller/console_output.h"

#include <cstdio>

#include "uninstaller/log_hook.h"

namespace {
const char* const kToolName = "OmbixUninstaller";
}

void printConsoleText(const std::string& text) {
    if (!logHook) return;
    if (text.size() <= kConsoleRecordLimit) {
        logHook(30, logModuleName, kToolName, "", consoleTag, "%s", text.c_str());
        return;
    }
    logHook(30, logModuleName, kToolName, "", "", "%s", text.c_str());
    // The console target writes through stdio too, so this keeps its place among the records.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}
