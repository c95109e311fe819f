/*
 * Checks how UninstallCmdProcessor judges a command line. The constructor parses argv, and the
 * tests read valid, message and the parsed fields straight from the object. A table of cases pins
 * every refusal with its exact message, and which combinations are accepted and whether they mean
 * an uninstall. The remaining tests cover how the product filter is parsed into codes and version
 * sets, which flags are kept, and the usage and version texts compared with the expected_texts
 * fixtures.
 */
#include "uninstaller/uninstall_cmd_processor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/expected_texts.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

using fixture::kNothingToUninstall;
using fixture::kUsage;

// argv[0] is a fixed program path, as on a real launch. The other pointers borrow the strings in
// args, which stay alive for the constructor call.
std::unique_ptr<UninstallCmdProcessor> process(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"/usr/local/bin/OmbixUninstaller"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return std::make_unique<UninstallCmdProcessor>(static_cast<int>(argv.size()), argv.data());
}

// One command line and its expected verdict; isUninstall is compared only when the line is valid.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    bool valid;
    std::string message;
    bool isUninstall;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class UninstallCmdProcessorCaseTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(UninstallCmdProcessorCaseTest, JudgesTheCommandLine) {
    const OptionCase& c = GetParam();
    auto processor = process(c.args);
    EXPECT_EQ(processor->valid, c.valid);
    EXPECT_EQ(processor->message, c.message);
    if (c.valid) {
        EXPECT_EQ(processor->isUninstall, c.isUninstall);
    }
}

// Keys are case-sensitive and are named without their dashes. With several unknown keys, the one
// first in byte order is named ("alpha" before "zeta"). An argument with no double-dash key is
// named whole. A lone process serial number counts as no argument.
const OptionCase kOptionCases[] = {
    {"NoArgument", {}, false, "Invalid usage of options, Refer usage below\n" + kUsage, false},
    {"OnlyAProcessSerialNumber", {"-psn_0_42"}, false, "Invalid usage of options, Refer usage below\n" + kUsage, false},
    {"KeysAreCaseSensitive", {"--Help"}, false, "Invalid command Help\n" + kUsage, false},
    {"FirstUnknownKeyInByteOrderIsNamed", {"--zeta", "--alpha"}, false, "Invalid command alpha\n" + kUsage, false},
    {"SingleDashArgumentIsNamed", {"-products=QPRO"}, false, "Invalid command -products=QPRO\n" + kUsage, false},
    {"UnreadableArgumentBesideGoodOnesIsNamed",
     {"--products=QPRO", "--"},
     false,
     "Invalid command --\n" + kUsage,
     false},
    {"UnreadableArgumentWithHelpIsStillRefused", {"--help", "list"}, false, "Invalid command list\n" + kUsage, false},
    {"AdjacentCommasInProducts", {"--products=QPRO,,ZNBD"}, false, kUsage, false},
    {"LeadingCommaInProducts", {"--products=,QPRO"}, false, kUsage, false},
    {"TrailingCommaInProducts", {"--products=QPRO,"}, false, kUsage, false},
    {"FormatWithoutList",
     {"--format=XML"},
     false,
     "--format must only be used with list command, Please refer usage with --help\n",
     false},
    {"FormatWithoutListBesideValidFilter",
     {"--format=XML", "--products=QPRO"},
     false,
     "--format must only be used with list command, Please refer usage with --help\n",
     false},
    {"EmptyProductsInUninstall",
     {"--products="},
     false,
     "--products filter cannot be empty when trying to uninstall, Please refer usage with --help\n",
     false},
    {"AllWithProducts", {"--all", "--products=QPRO"}, false, "--all can not be used with any other option\n", false},
    {"AllWithConfigPath",
     {"--all", "--uninstallConfigPath=/tmp/u.xml"},
     false,
     "--all can not be used with any other option\n",
     false},
    {"ConfigPathWithProducts",
     {"--uninstallConfigPath=/tmp/u.xml", "--products=QPRO"},
     false,
     "uninstallConfigPath can not be used with any other option\n",
     false},
    {"MissingConfigFile",
     {"--uninstallConfigPath=/tmp/absent.xml"},
     false,
     "Missing UninstallConfig : /tmp/absent.xml\n",
     false},
    {"ConfigPathIsAFolder", {"--uninstallConfigPath=/tmp"}, false, "Missing UninstallConfig : /tmp\n", false},
    {"SkipNotInstalledAloneNamesNothing", {"--skipNotInstalled"}, false, kNothingToUninstall, false},
    {"EmptyConfigPathNamesNothing", {"--uninstallConfigPath="}, false, kNothingToUninstall, false},
    {"EmptyConfigPathAndSkipNamesNothing",
     {"--uninstallConfigPath=", "--skipNotInstalled"},
     false,
     kNothingToUninstall,
     false},
    {"Help", {"--help"}, true, "", false},
    {"Version", {"--version"}, true, "", false},
    {"List", {"--list"}, true, "", false},
    {"HelpIgnoresAFilter", {"--help", "--products=QPRO"}, true, "", false},
    {"ListIgnoresAll", {"--list", "--all"}, true, "", false},
    {"ListWithLowerCaseFormat", {"--list", "--format=xml"}, true, "", false},
    {"ListWithEmptyProducts", {"--list", "--products="}, true, "", false},
    {"UninstallByFilter", {"--products=QPRO#1.0"}, true, "", true},
    {"AllWithSkipNotInstalled", {"--all", "--skipNotInstalled"}, true, "", true},
    {"AllWithEmptyConfigPath", {"--all", "--uninstallConfigPath="}, true, "", true},
    {"FilterWithEmptyConfigPath", {"--products=QPRO", "--uninstallConfigPath="}, true, "", true},
    {"ValueOfAFlagIsIgnored", {"--all=no"}, true, "", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, UninstallCmdProcessorCaseTest, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// An existing config file alone makes an uninstall, and the path is kept as written.
TEST(UninstallCmdProcessorTest, ExistingConfigFileIsAnUninstall) {
    fixture::writeFile("/tmp/config/u.xml", "<UninstallXML/>");
    auto processor = process({"--uninstallConfigPath=/tmp/config/u.xml", "--skipNotInstalled"});
    EXPECT_TRUE(processor->valid);
    EXPECT_TRUE(processor->isUninstall);
    EXPECT_TRUE(processor->skipNotInstalled);
    EXPECT_EQ(processor->uninstallConfigPath, "/tmp/config/u.xml");
    EXPECT_EQ(processor->message, "");
}

// A code with no "#" maps to an empty set, which the test name reads as every version.
TEST(UninstallCmdProcessorTest, CodeWithoutVersionsMeansEveryVersion) {
    auto processor = process({"--products=QPRO,ZNBD#6.0"});
    ASSERT_TRUE(processor->valid);
    EXPECT_TRUE(processor->productsGiven);
    const std::map<std::string, std::set<std::string>> expected{{"QPRO", {}}, {"ZNBD", {"6.0"}}};
    EXPECT_EQ(processor->productsFilter, expected);
}

// Mentions of one code merge into one set, which removes the repeated 2.0. The bare QPRO does not
// widen the merged result to every version.
TEST(UninstallCmdProcessorTest, CodeGivenTwiceMergesItsVersions) {
    auto processor = process({"--products=QPRO#2.0,QPRO,QPRO#1.0#2.0"});
    ASSERT_TRUE(processor->valid);
    const std::map<std::string, std::set<std::string>> expected{{"QPRO", {"1.0", "2.0"}}};
    EXPECT_EQ(processor->productsFilter, expected);
}

// The format is kept as given ("XML"). --skipNotInstalled is recorded even with --list.
TEST(UninstallCmdProcessorTest, ListFormatAndSwitchesAreKept) {
    auto processor = process({"--list", "--format=XML", "--skipNotInstalled"});
    ASSERT_TRUE(processor->valid);
    EXPECT_TRUE(processor->list);
    EXPECT_TRUE(processor->formatGiven);
    EXPECT_EQ(processor->format, "XML");
    EXPECT_TRUE(processor->skipNotInstalled);
    EXPECT_FALSE(processor->all);
}

TEST(UninstallCmdProcessorTest, UsageTextIsTheDocumentedText) { EXPECT_EQ(UninstallCmdProcessor::getUsage(), kUsage); }

TEST(UninstallCmdProcessorTest, VersionTextQuotesTheVersion) {
    EXPECT_EQ(UninstallCmdProcessor::getVersionText(), fixture::kVersionText);
}

}  // namespace
