// The tool's request as the command line states it: which command, the listing format, the
// product filter, the uninstall-configuration path and the switches, checked against each
// other, with one message for the user when the command line is not usable.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "utils/command_line_parser.h"

class UninstallCmdProcessor {
public:
    // Numbers of the options the tool understands.
    enum Option {
        kOptionHelp = 0,
        kOptionList = 1,
        kOptionFormat = 2,
        kOptionUninstallConfigPath = 3,
        kOptionProducts = 4,
        kOptionAll = 5,
        kOptionVersion = 6,
        kOptionSkipNotInstalled = 7,
    };

    // Parses and validates at once; `valid` and `message` tell the outcome.
    UninstallCmdProcessor(int argc, const char* const* argv);
    ~UninstallCmdProcessor();
    UninstallCmdProcessor(const UninstallCmdProcessor&) = delete;
    UninstallCmdProcessor& operator=(const UninstallCmdProcessor&) = delete;

    // Returns false with `message` set when an argument cannot be read, a key is unknown or
    // the products value is malformed.
    bool parseCommandLine(int argc, const char* const* argv);
    // Adds the products value "<CODE1#VERSION1#VERSION2,CODE2..>" to `productsFilter`.
    // Returns false when the value holds an empty item (adjacent or outer commas).
    bool parseProducts(const std::string& value);
    // Sets `isUninstall`; returns false with `message` set when the options do not fit together
    // or name no uninstall.
    bool validateOptions();

    // The usage text, starting and ending with a line break.
    static std::string getUsage();
    // The version line, ending with a line break.
    static std::string getVersionText();
    // Key-to-number table of the options; keys are case-sensitive.
    static const std::map<std::string, int>& optionTable();

    bool help = false;
    bool list = false;
    bool formatGiven = false;
    bool isUninstall = false;
    bool all = false;
    bool version = false;
    bool skipNotInstalled = false;
    bool productsGiven = false;
    std::string format;
    // An empty path counts as not given.
    std::string uninstallConfigPath;
    // Product code to the versions asked for; an empty set means every installed version.
    std::map<std::string, std::set<std::string>> productsFilter;
    std::unique_ptr<CommandLineParser> parser;
    // What main prints when `valid` is false; empty otherwise.
    std::string message;
    bool valid = false;
};
