/*
 * Turns the command line into the tool's request and checks it before anything runs. The
 * constructor calls parseCommandLine first and validateOptions only when parsing succeeded, so
 * `valid` and `message` come from whichever step stopped first. Parsing logs the full command,
 * maps each key through optionTable to set the switches, the format, the configuration path or the
 * product filter, and records the first problem in `message`. Validation then rejects option
 * combinations that do not fit together and checks that the configuration path names an existing
 * file.
 */
#include "uninstaller/uninstall_cmd_processor.h"

#include <cstring>
#include <vector>

#include "platform/safe_dir.h"
#include "uninstaller/log_hook.h"
#include "utils/file_utils.h"
#include "utils/string_utils.h"
#include "utils/tool_identity.h"

namespace {

using ToolIdentity::kToolName;
using ToolIdentity::kToolVersion;

// Descriptions in the usage text start at this column, so the option names line up in one column.
const std::string::size_type kUsageColumn = 27;

std::string usageLine(const std::string& option, const std::string& description) {
    std::string line = " " + option;
    // An option already 27 characters or wider gets no padding, so its description follows it
    // directly; " --help" (7 characters) gets 20 spaces.
    if (line.size() < kUsageColumn) line.append(kUsageColumn - line.size(), ' ');
    return line + description;
}

}  // namespace

const std::map<std::string, int>& UninstallCmdProcessor::optionTable() {
    // The table is built on the first call and shared by every later one.
    static const std::map<std::string, int> table = {
        {"help", kOptionHelp},         {"list", kOptionList},
        {"format", kOptionFormat},     {"uninstallConfigPath", kOptionUninstallConfigPath},
        {"products", kOptionProducts}, {"all", kOptionAll},
        {"version", kOptionVersion},   {"skipNotInstalled", kOptionSkipNotInstalled},
    };
    return table;
}

UninstallCmdProcessor::UninstallCmdProcessor(int argc, const char* const* argv) {
    valid = parseCommandLine(argc, argv);
    // Only a parse failure gets the usage text appended; a validation failure keeps its one
    // message, and isUninstall stays false until validation runs.
    if (!valid) {
        message += getUsage();
    } else {
        valid = validateOptions();
    }
}

UninstallCmdProcessor::~UninstallCmdProcessor() = default;

bool UninstallCmdProcessor::parseCommandLine(int argc, const char* const* argv) {
    std::string commandUsed = "Command used :";
    // A null argv logs just the prefix, and a null entry is logged as an empty word.
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        commandUsed += " ";
        commandUsed += argv[i] != nullptr ? argv[i] : "";
    }
    appLog(kLogInfo, "", "%s", commandUsed.c_str());

    parser.reset(new CommandLineParser());
    parser->parse(argc, argv);
    const std::map<std::string, std::string> arguments = parser->arguments;

    // This check comes after the logging and the parse, so even a bare invocation leaves its
    // command line in the log.
    if (argc < 2) {
        message = "Invalid usage of options, Refer usage below\n";
        return false;
    }
    // An argument that is not an option at all (a mistyped "-products=X") must not be dropped:
    // what remains of the command line could ask for much more than the user meant.
    if (!parser->rejected.empty()) {
        message = "Invalid command " + parser->rejected.front() + "\n";
        return false;
    }
    if (arguments.empty()) {
        message = "Invalid usage of options, Refer usage below\n";
        return false;
    }

    const std::map<std::string, int>& table = optionTable();
    // The arguments come out in key order, so with several unknown keys the alphabetically first
    // one is reported.
    for (const auto& entry : arguments) {
        const auto option = table.find(entry.first);
        if (option == table.end()) {
            message = "Invalid command " + entry.first + "\n";
            return false;
        }
        switch (option->second) {
            case kOptionHelp: help = true; break;
            case kOptionList: list = true; break;
            case kOptionFormat:
                formatGiven = true;
                format = entry.second;
                break;
            case kOptionUninstallConfigPath: uninstallConfigPath = entry.second; break;
            case kOptionProducts:
                // An empty value ("--products=") still counts as given, with an empty filter,
                // which validateOptions then rejects for an uninstall.
                productsGiven = parseProducts(entry.second);
                if (!productsGiven) return false;
                break;
            case kOptionAll: all = true; break;
            case kOptionVersion: version = true; break;
            case kOptionSkipNotInstalled: skipNotInstalled = true; break;
            default: break;
        }
    }
    return true;
}

bool UninstallCmdProcessor::parseProducts(const std::string& value) {
    // An empty value adds nothing and is not an error.
    if (value.empty()) return true;
    std::vector<std::string> items;
    StringUtils::tokenize(items, value, ",");
    for (const std::string& item : items) {
        std::vector<std::string> pieces;
        StringUtils::tokenize(pieces, item, "#");
        if (pieces.empty()) return false;
        // For "ABC#1.0#2.0,DEF" ABC maps to {1.0, 2.0} and DEF to an empty set; a code given twice
        // merges its versions into one set.
        std::set<std::string>& versions = productsFilter[pieces.front()];
        versions.insert(pieces.begin() + 1, pieces.end());
    }
    return true;
}

bool UninstallCmdProcessor::validateOptions() {
    isUninstall = true;
    // Help, version or list skips every check below, so "--list --all" is accepted without
    // complaint.
    if (help || version || list) {
        isUninstall = false;
        return true;
    }
    // The checks run in this order, so only the first conflict found is reported.
    if (formatGiven) {
        message = "--format must only be used with list command, Please refer usage with --help\n";
        return false;
    }
    if (productsGiven && productsFilter.empty()) {
        message = "--products filter cannot be empty when trying to uninstall, Please refer usage with --help\n";
        return false;
    }
    // Together with the uninstallConfigPath check below, this leaves at most one of --all,
    // --products and --uninstallConfigPath in a valid uninstall.
    if (all && (!productsFilter.empty() || !uninstallConfigPath.empty())) {
        message = "--all can not be used with any other option\n";
        return false;
    }
    if (uninstallConfigPath.empty()) {
        // An empty filter selects every installed product, so an uninstall that names nothing
        // (a lone --skipNotInstalled, or a configuration path from an unset variable) would
        // remove everything: only --all may ask for that.
        if (!all && productsFilter.empty()) {
            message =
                "No products to uninstall are specified, use --products, --uninstallConfigPath or --all, "
                "Please refer usage with --help\n";
            return false;
        }
        return true;
    }
    if (!productsFilter.empty()) {
        message = "uninstallConfigPath can not be used with any other option\n";
        return false;
    }
    bool isFolder = false;
    const int error = FileUtils::pathLookupError(uninstallConfigPath, isFolder);
    // A folder found at the path fails this test and is reported below as a missing file.
    if (error == 0 && !isFolder) return true;
    // Only nothing there (or nothing that could be a file) is missing; a look that failed
    // says nothing about the file, and is told as it is.
    if (error != 0 && !platform::isNoUsableFile(error)) {
        message = "The uninstall configuration file " + uninstallConfigPath + " could not be looked at (" +
                  std::strerror(error) + ").\n";
        appLog(kLogError, "", "UninstallConfig (%s) could not be looked at: %s", uninstallConfigPath.c_str(),
               std::strerror(error));
        return false;
    }
    // Reached when nothing is at the path, when only a folder is there, or when the lookup error
    // counts as no usable file.
    message = "Missing UninstallConfig : " + uninstallConfigPath + "\n";
    appLog(kLogError, "", "Missing UninstallConfig (%s)", uninstallConfigPath.c_str());
    return false;
}

std::string UninstallCmdProcessor::getUsage() {
    const std::string tool = kToolName;
    const std::vector<std::string> lines = {
        "",
        "Commandline Usage :",
        "       " + tool,
        usageLine("--help", "Help"),
        usageLine("--list", "lists all the installed apps"),
        usageLine("--format=<FORMAT>", "specify the required output format, \"XML\" and \"TABLE\" is supported"),
        usageLine("--products",
                  "filter products on sapcodes and baseversions "
                  "<SAPCODE1#BASEVERSION1#BASEVERSION2,SAPCODE2..>"),
        usageLine("--all", "uninstalls all the ombix apps from the system"),
        usageLine("--uninstallConfigPath", "Absolute path to uninstall config XML"),
        usageLine("--skipNotInstalled",
                  "Skips the products from the product filter which are not installed on the machine"),
        std::string(kUsageColumn, ' ') + "if not specified uninstall will fail for absent products",
        " " + tool + " must be launched with elevated privileges.",
        "",
    };
    std::string usage;
    // The first and last lines are empty, so the joined text starts and ends with a line break.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) usage += "\n";
        usage += lines[i];
    }
    return usage;
}

std::string UninstallCmdProcessor::getVersionText() {
    return std::string(kToolName) + " version: \"" + kToolVersion + "\"\n";
}
