// Splits a process's argument vector into "--key" / "--key=value" options. It knows no option
// names; giving them meaning is the caller's business.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "utils/abstract_logger.h"

class CommandLineParser {
public:
    CommandLineParser();
    ~CommandLineParser();
    CommandLineParser(const CommandLineParser&) = delete;
    CommandLineParser& operator=(const CommandLineParser&) = delete;

    // Adds every well-formed argument after argv[0] to `arguments` (the first value of a
    // repeated key stays) and every malformed one to `rejected`. Returns false only when
    // `argc` is zero or negative; rejected arguments still give true.
    bool parse(int argc, const char* const* argv);

    // Option key (without the leading "--") to its value; keys are case-sensitive.
    std::map<std::string, std::string> arguments;
    // Whole arguments that could not be read as an option (no leading "--", or an empty key),
    // in command-line order. Kept so the caller can refuse the command line instead of
    // acting on what is left of it.
    std::vector<std::string> rejected;
    // Own logger, not owned; when null the parser reports through the utility log sinks.
    orlo::AbstractLogger* logger;
};
