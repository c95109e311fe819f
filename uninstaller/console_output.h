// Prints the runner's output, which can be far longer than one log record may be.
#pragma once

#include <string>

#include "logging/log_limits.h"

// Prints `text` and a line break on standard output as a console record. A text longer than
// a record's limit is printed whole directly and logged (cut) to the log file only, so a long
// listing or summary is never truncated on screen. Does nothing while logHook is null.
void printConsoleText(const std::string& text);
