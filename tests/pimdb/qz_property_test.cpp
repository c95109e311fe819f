/*
 * Tests QZProperty, a bag of named values whose expandString replaces [Name] tokens in text with
 * stored values. A table of cases sets case sensitivity and fills the bag, then checks that
 * expanding in place and expanding a copy give the same text, along with the returned flag. Other
 * tests cover a missing name leaving the output untouched, the shared empty value for missing
 * names, expanding a stored value and the InstallLang default. They also cover how names are
 * folded when case-insensitivity is switched on or when properties are copied into a
 * case-insensitive bag.
 */
#include "pimdb/qz_property.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// result is the flag expandString returns. It is false when an unknown token stays or an <<ERROR>>
// value is met, yet true when a self-reference is left after the budget is spent.
struct ExpansionCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> properties;
    bool caseInsensitive;
    std::string text;
    std::string expanded;
    bool result;
};

std::ostream& operator<<(std::ostream& os, const ExpansionCase& c) { return os << c.name; }

// For example, manyTokens(3) gives "[P0][P1][P2]".
std::string manyTokens(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "[P" + std::to_string(i) + "]";
    return text;
}

std::vector<std::pair<std::string, std::string>> manyProperties(int count) {
    std::vector<std::pair<std::string, std::string>> properties;
    // Values repeat every ten, so P12 holds "2". With 33 tokens, the first 32 expand to "0123…901"
    // and [P32] is left as written.
    for (int i = 0; i < count; ++i) properties.emplace_back("P" + std::to_string(i), std::to_string(i % 10));
    return properties;
}

// A value may itself hold tokens: [A] becomes "[B]/a" and then "/b/a". An <<ERROR>> value stops
// expansion at once and keeps the replacements made before it. An empty name or an empty value is
// replaced like any other.
const std::vector<ExpansionCase> kExpansionCases = {
    {"InstallDirToken",
     {{"InstallDir", "/Applications/X"}},
     false,
     "[InstallDir]/Contents",
     "/Applications/X/Contents",
     true},
    {"CaseSensitiveByDefault", {{"InstallDir", "/A"}}, false, "[installdir]/x", "[installdir]/x", false},
    {"LowerCaseNameWhenCaseInsensitive", {{"InstallDir", "/A"}}, true, "[installdir]/x", "/A/x", true},
    {"UpperCaseNameWhenCaseInsensitive", {{"InstallDir", "/A"}}, true, "[INSTALLDIR]/x", "/A/x", true},
    {"UnknownTokenStaysAndTheNextExpands", {{"InstallDir", "/A"}}, true, "[Nope]/[InstallDir]", "[Nope]//A", false},
    {"ValueWithATokenIsExpandedToo", {{"A", "[B]/a"}, {"B", "/b"}}, false, "[A]", "/b/a", true},
    {"SelfReferenceStaysAfterTheBudget", {{"Loop", "[Loop]"}}, false, "x[Loop]y", "x[Loop]y", true},
    {"ThirtyTwoTokensExpandTheThirtyThirdStays", manyProperties(33), false, manyTokens(33),
     "01234567890123456789012345678901[P32]", true},
    {"ErrorValueStopsAtOnce", {{"Bad", "<<ERROR>>"}, {"Good", "g"}}, false, "[Bad][Good]", "[Bad][Good]", false},
    {"ErrorValueKeepsEarlierReplacements",
     {{"Bad", "<<ERROR>>"}, {"Good", "g"}},
     false,
     "[Good][Bad]",
     "g[Bad]",
     false},
    {"OpenBracketWithoutClose", {{"A", "a"}}, false, "x[A", "x[A", true},
    {"NoTokens", {}, false, "/plain/path", "/plain/path", true},
    {"EmptyName", {{"", "e"}}, false, "[]x", "ex", true},
    {"EmptyValue", {{"A", ""}}, false, "[A]x", "x", true},
};

class ExpansionTest : public ::testing::TestWithParam<ExpansionCase> {};

// Both the in-place form and the copying form must give the same text, and the in-place form must
// also give the expected flag.
TEST_P(ExpansionTest, ExpandString) {
    QZ::QZProperty bag;
    bag.setCaseInsensitive(GetParam().caseInsensitive);
    for (const auto& property : GetParam().properties) bag.setProperty(property.first, property.second);
    std::string text = GetParam().text;
    EXPECT_EQ(bag.expandString(text), GetParam().result);
    EXPECT_EQ(text, GetParam().expanded);
    EXPECT_EQ(bag.getExpandedString(GetParam().text), GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpansionTest, ::testing::ValuesIn(kExpansionCases),
                         [](const ::testing::TestParamInfo<ExpansionCase>& info) { return info.param.name; });

TEST(QZPropertyTest, GetPropertyLeavesTheOutputAloneWhenMissing) {
    QZ::QZProperty bag;
    bag.setProperty("A", "1");
    std::string out = "kept";
    EXPECT_FALSE(bag.getProperty("B", out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(bag.getProperty("A", out));
    EXPECT_EQ(out, "1");
    EXPECT_EQ(bag.getPropertyValue("B"), "");
    // A missing name yields the same empty string object from any bag, so the returned reference
    // stays valid.
    EXPECT_EQ(&bag.getPropertyValue("B"), &QZ::QZProperty().getPropertyValue("C"));
}

TEST(QZPropertyTest, ExpandedPropertyExpandsTheStoredValue) {
    QZ::QZProperty bag;
    bag.setProperty("Root", "/r");
    bag.setProperty("Path", "[Root]/p");
    EXPECT_EQ(bag.getExpandedProperty("Path"), "/r/p");
    // Expanding reads the stored value but does not change it.
    EXPECT_EQ(bag.getPropertyValue("Path"), "[Root]/p");
}

TEST(QZPropertyTest, InstallLanguage) {
    QZ::QZProperty bag;
    // An empty bag gives en_US, a list gives its first entry, and a stored empty string gives an
    // empty result, not the default.
    EXPECT_EQ(bag.getInstallLanguage(), "en_US");
    bag.setProperty("InstallLang", "fr_FR,de_DE");
    EXPECT_EQ(bag.getInstallLanguage(), "fr_FR");
    bag.setProperty("InstallLang", "");
    EXPECT_EQ(bag.getInstallLanguage(), "");
}

// Switching it on lowercases the stored names. "Name" and "name" collide, and "name" wins because
// 'n' sorts after 'N'. Switching it off does not restore the capitals, so only "name" is found
// afterwards.
TEST(QZPropertyTest, SwitchingCaseInsensitiveOnFoldsNamesAndTheLaterInByteOrderWins) {
    QZ::QZProperty bag;
    bag.setProperty("Name", "capital");
    bag.setProperty("name", "small");
    bag.setCaseInsensitive(true);
    EXPECT_EQ(bag.getProperties(), (QZ::QZProperty::PropertyMap{{"name", "small"}}));
    std::string out;
    EXPECT_TRUE(bag.getProperty("NAME", out));
    EXPECT_EQ(out, "small");
    bag.setCaseInsensitive(false);
    EXPECT_FALSE(bag.getProperty("NAME", out));
    EXPECT_TRUE(bag.getProperty("name", out));
}

// Names from a case-sensitive source are lowercased as they enter a case-insensitive target.
TEST(QZPropertyTest, AddPropertiesFromACaseSensitiveBagIntoACaseInsensitiveOne) {
    QZ::QZProperty source;
    source.setProperty("InstallDir", "/a");
    QZ::QZProperty target;
    target.setCaseInsensitive(true);
    target.addProperties(source);
    EXPECT_EQ(target.getPropertyMap(), (QZ::QZProperty::PropertyMap{{"installdir", "/a"}}));
}

}  // namespace
