/*
 * Tests three things: expanding bracketed path tokens such as [Temp] or [Common] into folders,
 * looking up one path type's raw table value, and the caching done by PathTokenExpander. A table
 * value may hold a token itself ([Common] is [Library]/Application Support), so expansion resolves
 * nested tokens. The cache keeps a token from being looked up twice. Unknown, wrongly cased and
 * empty tokens stay in the text as written.
 */
#include "utils/path_tokens.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/fixtures/mac_fixture.h"

namespace {

// One row: the input, the string expected in the output argument, and the expected return value.
struct ExpandCase {
    std::string in;
    std::string out;
    bool result;
};

TEST(PathTokensTest, ExpandsTokens) {
    std::string thirtyOne;
    // Thirty-one [Temp] tokens are expected to give thirty /tmp and one [Temp] left as written, so
    // at most 30 replacements are made in one string.
    for (int i = 0; i < 31; ++i) thirtyOne += "[Temp]";
    std::string thirtyExpanded;
    for (int i = 0; i < 30; ++i) thirtyExpanded += "/tmp";
    // Edge rows: [[Library]] only replaces the inner pair, giving [/Library]. [UserDocuments] has
    // no value and is kept. The empty input returns false with an empty output rather than
    // "previous".
    const std::vector<ExpandCase> cases = {
        {"[Common]/Ombix/Reader", "/Library/Application Support/Ombix/Reader", true},
        {"[OmbixCommon]", "/Library/Application Support/Ombix", true},
        {"[OmbixCommon]/caps/qzpim.db", "/Library/Application Support/Ombix/caps/qzpim.db", true},
        {"Folder/[Library]/Fonts/x", "Folder//Library/Fonts/x", true},
        {"[Unknown]/x", "[Unknown]/x", true},
        {"[common]/x", "[common]/x", true},
        {"no tokens at all", "no tokens at all", true},
        {"a]b", "a]b", true},
        {"]a[b", "]a[b", true},
        {"[]", "[]", true},
        {"", "", false},
        {"[Temp]", "/tmp", true},
        {"[Temp]/x/[Temp]", "/tmp/x//tmp", true},
        {"[UserDocuments]/X", "[UserDocuments]/X", true},
        {"[UserHome]/tester", "/Users/tester", true},
        {"[SharedDocuments]", "/Users", true},
        {"[[Library]]", "[/Library]", true},
        {"[Library][Library]", "/Library/Library", true},
        {"x[Unknown][Temp]y", "x[Unknown]/tmpy", true},
        {"[ProgramFiles]/Reader.app", "/Applications/Reader.app", true},
        {"[OmbixProgramFiles]", "/Applications", true},
        {"[Utilities]/Tool.app", "/Applications/Utilities/Tool.app", true},
        {"[SharedApplicationData]", "/Library/Application Support", true},
        {"[FontsFolder]", "/Library/Fonts", true},
        {"[LibraryPreferences]", "/Library/Preferences", true},
        {"[ScriptingAdditions]", "/Library/ScriptingAdditions", true},
        {"[InternetPlugins]", "/Library/Internet Plug-Ins", true},
        {"[ColorSyncProfiles]", "/Library/ColorSync", true},
        {"[UserInternetPlugins]", "/Library/Internet Plug-Ins", true},
        {"[UserPreferences]", "/Library/Preferences", true},
        {"[UserCommon]/Ombix", "/Library/Application Support/Ombix", true},
        {thirtyOne, thirtyExpanded + "[Temp]", true},
    };
    // Both values of the third argument must give the same result for every row.
    for (bool flag : {false, true}) {
        for (const ExpandCase& c : cases) {
            // Starting from "previous" shows the output is always overwritten, even for the empty
            // input that returns false.
            std::string out = "previous";
            EXPECT_EQ(c.result, expandPathTokens(c.in, out, flag)) << c.in;
            EXPECT_EQ(c.out, out) << c.in;
        }
    }
}

// getPathForPathType gives the raw table value without expanding it; for example, OmbixCommon
// gives [Common]/Ombix. The failing rows clear the output to "".
TEST(PathTokensTest, PathTypesGiveTheirTableValue) {
    const std::vector<ExpandCase> cases = {
        {"OmbixCommon", "[Common]/Ombix", true},
        {"Common", "[Library]/Application Support", true},
        {"Utilities", "[ProgramFiles]/Utilities", true},
        {"ProgramFiles", "/Applications", true},
        {"Library", "/Library", true},
        {"UserCommon", "/Library/Application Support", true},
        {"UserHome", "/Users", true},
        {"Temp", "/tmp", true},
        {"UserDocuments", "", false},
        {"Nothing", "", false},
        {"", "", false},
    };
    for (const ExpandCase& c : cases) {
        std::string out = "previous";
        EXPECT_EQ(c.result, getPathForPathType(c.in, out)) << c.in;
        EXPECT_EQ(c.out, out) << c.in;
    }
    std::string out = "kept";
    // Unlike getPathForPathType, this lookup leaves the output as it was when it fails.
    EXPECT_FALSE(urlsForDirectoryFirstPath(9 /* Documents */, out));
    EXPECT_EQ("kept", out);
}

TEST(PathTokensTest, UserTypesAreTheSameWithAConsoleUser) {
    // With tester at the console, the user path types give the same values as without one.
    // UserCommon is still the shared Application Support folder, and UserDocuments stays unknown.
    fixture::setConsoleUser("tester");
    std::string out;
    ASSERT_TRUE(expandPathTokens("[UserCommon]/x", out, false));
    EXPECT_EQ("/Library/Application Support/x", out);
    ASSERT_TRUE(expandPathTokens("[UserDocuments]/x", out, false));
    EXPECT_EQ("[UserDocuments]/x", out);
    // An effective uid of 0 afterwards means any switch made during expansion was undone before
    // the call returned.
    EXPECT_EQ(0u, geteuid());  // switched back
}

// Counts each lookupPathType call by name but keeps the base lookup's result, so a test can tell
// table lookups from cache hits.
class CountingExpander : public PathTokenExpander {
public:
    CountingExpander() : PathTokenExpander('[', ']', false) {}
    std::map<std::string, int> lookups;

protected:
    bool lookupPathType(const std::string& name, std::string& value) override {
        ++lookups[name];
        return PathTokenExpander::lookupPathType(name, value);
    }
};

TEST(PathTokensTest, RepeatedTokenIsServedFromTheCache) {
    CountingExpander expander;
    EXPECT_EQ("/Library/Application Support/a:/Library/Application Support/b",
              expander.expand("[Common]/a:[Common]/b"));
    // Two [Common] tokens cost one Common lookup and one Library lookup, for the token nested in
    // Common's value. So the second [Common] came from the cache.
    EXPECT_EQ(1, expander.lookups["Common"]);
    EXPECT_EQ(1, expander.lookups["Library"]);

    std::string value;
    ASSERT_TRUE(expander.resolveToken("Common", value));
    EXPECT_EQ("/Library/Application Support", value);  // the cached, expanded folder
    // Resolving a name already cached does no new table lookup.
    EXPECT_EQ(1, expander.lookups["Common"]);

    CountingExpander fresh;
    ASSERT_TRUE(fresh.resolveToken("OmbixCommon", value));
    EXPECT_EQ("[Common]/Ombix", value);  // a miss gives the table's value; the caller expands on
    // Although the first call returned the raw value, the second returns the expanded folder. So
    // the miss stored an expanded value in the cache.
    ASSERT_TRUE(fresh.resolveToken("OmbixCommon", value));
    EXPECT_EQ("/Library/Application Support/Ombix", value);
    EXPECT_FALSE(fresh.resolveToken("Unknown", value));
}

}  // namespace
