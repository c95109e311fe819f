/*
 * Tests CommandLineParser::parse, which takes argc and argv, skips argv[0] as the program path and
 * splits each later argument of the form --key or --key=value into the arguments map. Arguments it
 * cannot accept go into rejected. A HookCapture fixture records everything sent through the log
 * hook and the utility sink, so the tests check the parsed result and also the exact messages and
 * levels logged. Table rows cover the splitting rules. The fixed tests cover the argument count,
 * the program path, logging of each argument and repeated parsing into one map.
 */
#include "utils/command_line_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/hook_capture.h"

namespace {

class CommandLineParserTest : public ::testing::Test {
protected:
    // Parses the tool's path followed by `args`.
    bool parse(CommandLineParser& parser, const std::vector<std::string>& args) {
        argv.clear();
        argv.push_back("/usr/local/bin/OmbixUninstaller");
        for (const std::string& a : args) argv.push_back(a.c_str());
        return parser.parse(static_cast<int>(argv.size()), argv.data());
    }

    std::vector<const char*> argv;
    // Records what the log hook and the utility sink receive while the test runs. records is bound
    // to the capture's list, so it also holds messages logged after it was bound.
    fixture::HookCapture capture_{fixture::HookCapture::kLogHookAndUtilities};
    const std::vector<fixture::HookRecord>& records = capture_.records();
};

// The level-50 text logged for each argument that lacks a leading double dash, compared word for
// word.
const char* const kNoDashes = "The \"--\" is not there for the argument. Every argument should have \"--\"";

// expected is the whole map after parsing, rejected lists the set-aside arguments in order, and
// errors lists the level-50 messages in order.
struct SplitCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> expected;
    std::vector<std::string> rejected;
    std::vector<std::string> errors;
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class CommandLineParserSplitTest : public CommandLineParserTest, public ::testing::WithParamInterface<SplitCase> {};

// parse returns true in every row, even when it rejects arguments. Only the map, the rejected list
// and the logged errors differ from row to row.
TEST_P(CommandLineParserSplitTest, SplitsArgumentsIntoKeysAndValues) {
    const SplitCase& c = GetParam();
    CommandLineParser parser;
    EXPECT_TRUE(parse(parser, c.args));
    EXPECT_EQ(parser.arguments, c.expected);
    EXPECT_EQ(parser.rejected, c.rejected);
    EXPECT_EQ(capture_.messages(50), c.errors);
}

// A key is the text after the first two dashes up to the first '=', and the value is everything
// after that, further '=' included, with no trimming. A repeated key keeps its first value and
// logs an error. Anything not starting with "--" is rejected with kNoDashes, except -psn_
// arguments, which are dropped with no error. "--" with an empty key is rejected with its own
// message. Keys are case-sensitive.
const SplitCase kSplitCases[] = {
    {"NothingAfterTheProgram", {}, {}, {}, {}},
    {"KeyWithoutValue", {"--list"}, {{"list", ""}}, {}, {}},
    {"KeyWithValue", {"--format=XML"}, {{"format", "XML"}}, {}, {}},
    {"TrailingEqualsGivesEmptyValue", {"--format="}, {{"format", ""}}, {}, {}},
    {"ValueKeepsFurtherEquals", {"--products=a=b=c"}, {{"products", "a=b=c"}}, {}, {}},
    {"RepeatedKeyKeepsFirstValue",
     {"--list=1", "--list=2"},
     {{"list", "1"}},
     {},
     {"The argument list already sepecified"}},
    {"OneDashIsRejected", {"-products=X"}, {}, {"-products=X"}, {kNoDashes}},
    {"NoDashIsRejected", {"products"}, {}, {"products"}, {kNoDashes}},
    {"LeadingEqualsIsRejected", {"=--list"}, {}, {"=--list"}, {kNoDashes}},
    {"SingleCharacterIsRejected", {"-"}, {}, {"-"}, {kNoDashes}},
    {"EmptyArgumentIsRejected", {""}, {}, {""}, {kNoDashes}},
    {"DashesAloneHaveEmptyKey", {"--"}, {}, {"--"}, {"The argument key is empty for --"}},
    {"DashesAndValueHaveEmptyKey", {"--=value"}, {}, {"--=value"}, {"The argument key is empty for --=value"}},
    {"ProcessSerialNumberIsSkippedSilently", {"-psn_0_12345"}, {}, {}, {}},
    {"PsnWithTwoDashesIsAnOrdinaryKey", {"--psn"}, {{"psn", ""}}, {}, {}},
    {"ThreeDashesKeepOneInTheKey", {"---list"}, {{"-list", ""}}, {}, {}},
    {"KeysDifferingInCaseAreBothKept", {"--help", "--Help"}, {{"Help", ""}, {"help", ""}}, {}, {}},
    {"SpacesAreNotTrimmed", {"-- a = b "}, {{" a ", " b "}}, {}, {}},
    {"GoodArgumentsSurviveARejectedOne",
     {"--list", "-x", "--format=XML", "bare"},
     {{"format", "XML"}, {"list", ""}},
     {"-x", "bare"},
     {kNoDashes, kNoDashes}},
};

// Names each instance after its row so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineParserSplitTest, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// A count of zero or below fails before the map is touched, so the earlier entry stays, and the
// call logs a level-50 message.
TEST_F(CommandLineParserTest, ZeroCountFailsAndLeavesTheMapAlone) {
    CommandLineParser parser;
    parser.arguments["kept"] = "1";
    const char* argv0[] = {"tool"};
    EXPECT_FALSE(parser.parse(0, argv0));
    EXPECT_FALSE(parser.parse(-1, argv0));
    EXPECT_EQ(parser.arguments.size(), 1u);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, 50);
    EXPECT_EQ(records.back().message, "Argument count is zero. There should be at least one i.e. name of application.");
}

// With only argv[0], parse succeeds, the map stays empty and exactly two records appear: the count
// at level 30 and the skipped program path at level 20.
TEST_F(CommandLineParserTest, ProgramPathAloneGivesAnEmptyMapAndTwoRecords) {
    CommandLineParser parser;
    EXPECT_TRUE(parse(parser, {}));
    EXPECT_TRUE(parser.arguments.empty());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, 30);
    EXPECT_EQ(records[0].component, "CommandLineParser");
    EXPECT_EQ(records[0].message, "Parsing the command line provided. Number of command line arguments is 1");
    EXPECT_EQ(records[1].level, 20);
    EXPECT_EQ(records[1].message,
              "First command line argument is /usr/local/bin/OmbixUninstaller, Assuming the first argument to be "
              "executable address ignoring it.");
}

// argv[0] is skipped whatever it holds, so a first element of --list neither fills the map nor is
// rejected.
TEST_F(CommandLineParserTest, ProgramPathIsNeverParsedAsAnOption) {
    CommandLineParser parser;
    const char* argv0[] = {"--list"};
    EXPECT_TRUE(parser.parse(1, argv0));
    EXPECT_TRUE(parser.arguments.empty());
    EXPECT_TRUE(parser.rejected.empty());
}

// Each argument is logged at level 20 before it is judged, so the dropped -psn_ argument still
// appears in the log.
TEST_F(CommandLineParserTest, EveryArgumentIsLoggedEvenWhenSkipped) {
    CommandLineParser parser;
    EXPECT_TRUE(parse(parser, {"-psn_0_1", "--list"}));
    std::vector<std::string> specified;
    for (const fixture::HookRecord& r : records) {
        if (r.level == 20 && r.message.rfind("Argument specified is ", 0) == 0) specified.push_back(r.message);
    }
    EXPECT_EQ(specified, (std::vector<std::string>{"Argument specified is -psn_0_1", "Argument specified is --list"}));
}

// parse adds to the map it already holds: list keeps its first value from the earlier call and all
// is added beside it.
TEST_F(CommandLineParserTest, SecondParseAddsToTheSameMap) {
    CommandLineParser parser;
    EXPECT_TRUE(parse(parser, {"--list=first"}));
    EXPECT_TRUE(parse(parser, {"--list=second", "--all"}));
    EXPECT_EQ(parser.arguments, (std::map<std::string, std::string>{{"all", ""}, {"list", "first"}}));
}

}  // namespace
