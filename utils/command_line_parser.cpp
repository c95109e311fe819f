/*
 * Reads an argument vector into the parser's key-to-value map. Each step is reported through the
 * parser's own logger or, when that is null, the utility log sinks. parse skips argv[0] and
 * Finder's process serial number arguments and splits each other argument at its first "=". It
 * requires a leading "--" and a non-empty key, and keeps the first value of any repeated key.
 */
#include "utils/command_line_parser.h"

#include <cstring>

#include "utils/log_sinks.h"

namespace {
const char* const kModule = "CommandLineParser";
}

CommandLineParser::CommandLineParser() : logger(nullptr) {}

CommandLineParser::~CommandLineParser() = default;

bool CommandLineParser::parse(int argc, const char* const* argv) {
    utilReport(logger, kLogInfo, kModule, "Parsing the command line provided. Number of command line arguments is %d",
               argc);
    if (argc <= 0 || argv == nullptr) {
        utilReport(logger, kLogError, kModule,
                   "Argument count is zero. There should be at least one i.e. name of application.");
        return false;
    }
    utilReport(logger, kLogDebug, kModule,
               "First command line argument is %s, Assuming the first argument to be executable address "
               "ignoring it.",
               argv[0] != nullptr ? argv[0] : "");

    for (int i = 1; i < argc; ++i) {
        // A null entry reads as an empty string, which then fails the "--" check and is rejected.
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        utilReport(logger, kLogDebug, kModule, "Argument specified is %s", argument.c_str());

        // The Finder adds a process serial number argument when it launches a program.
        if (argument.compare(0, 4, "-psn") == 0) continue;

        const std::string::size_type eq = argument.find('=');
        // Only the first "=" splits, so "--a=b=c" gives key "a" and value "b=c". An argument such
        // as "--flag" with no "=" gets an empty value.
        std::string key = eq == std::string::npos ? argument : argument.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : argument.substr(eq + 1);

        if (key.compare(0, 2, "--") != 0) {
            utilReport(logger, kLogError, kModule,
                       "The \"--\" is not there for the argument. Every argument should have \"--\"");
            rejected.push_back(argument);
            continue;
        }
        key.erase(0, 2);
        if (key.empty()) {
            utilReport(logger, kLogError, kModule, "The argument key is empty for %s", argument.c_str());
            rejected.push_back(argument);
            continue;
        }
        // A repeated key is neither stored nor put in rejected, so "--x=1 --x=2" leaves x at "1".
        if (arguments.count(key) != 0) {
            // The misspelling is the log's own: whatever reads the log matches this text as it stands.
            utilReport(logger, kLogError, kModule, "The argument %s already sepecified", key.c_str());
            continue;
        }
        arguments.emplace(key, value);
    }
    return true;
}
