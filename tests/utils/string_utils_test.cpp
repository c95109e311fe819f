/*
 * Tests the string helpers in StringUtils and the base-64 decoder utilDecodeBase64Data, mostly
 * through parameterised tables whose printers give each case a readable name. Tests built on
 * StringUtilsTest also check what their calls reported through the captured log hook. Its TearDown
 * requires every captured record to name the StringUtils component. The individual tests compare
 * the number, level and text of the records their calls produced. Plain TEST cases check only
 * return values and outputs.
 */
#include "utils/string_utils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>

#include "tests/fixtures/hook_capture.h"

namespace {

// Members are initialised in declaration order, so capture_ is built before reports binds to its
// records vector; swapping the two declarations would bind the reference to an object not yet
// constructed.
class StringUtilsTest : public ::testing::Test {
protected:
    // Runs after every test body, so a report from another component fails the test even when the
    // body never looks at reports.
    void TearDown() override {
        for (const fixture::HookRecord& r : reports) EXPECT_EQ(r.component, "StringUtils");
    }

    fixture::HookCapture capture_{fixture::HookCapture::kLogHookAndUtilities};
    const std::vector<fixture::HookRecord>& reports = capture_.records();
};

TEST(ToStringTest, NullPointerGivesEmptyText) {
    // out starts non-empty so the null-pointer case shows toString overwrites it with empty text
    // rather than leaving it alone.
    std::string out = "previous";
    EXPECT_TRUE(StringUtils::toString(static_cast<const char*>(nullptr), out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(StringUtils::toString("text", out));
    EXPECT_EQ(out, "text");
    std::string copy;
    EXPECT_TRUE(StringUtils::toString(std::string("abc"), copy));
    EXPECT_EQ(copy, "abc");
    EXPECT_EQ(StringUtils::toString(std::string("xyz"), 0), "xyz");
}

TEST(NumberTextTest, DecimalTexts) {
    std::string out;
    // The smallest int64 is written as -9223372036854775807LL - 1 because 9223372036854775808 does
    // not fit in long long; the case checks that this value formats without overflow.
    EXPECT_TRUE(StringUtils::int64ToString(-9223372036854775807LL - 1, out));
    EXPECT_EQ(out, "-9223372036854775808");
    EXPECT_EQ(StringUtils::intToString(-42), "-42");
    // The expectations have stringToInt skip leading blanks and stop at the first non-digit, so "
    // 17abc" gives 17, while text without leading digits or empty text gives 0.
    EXPECT_EQ(StringUtils::stringToInt("  17abc"), 17);
    EXPECT_EQ(StringUtils::stringToInt("abc"), 0);
    EXPECT_EQ(StringUtils::stringToInt(""), 0);
}

TEST(CreateGuidTest, UpperCaseWithDashes) {
    std::string a, b;
    ASSERT_TRUE(StringUtils::createGUID(a));
    ASSERT_TRUE(StringUtils::createGUID(b));
    EXPECT_NE(a, b);
    // Only the length, the upper case and the dashes at positions 8 and 23 are checked, not the
    // other characters.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a, StringUtils::toUpper(a));
    EXPECT_EQ(a[8], '-');
    EXPECT_EQ(a[23], '-');
}

// ok is the expected return value; bytes is the expected decoded output and stays empty for
// failing cases.
struct Base64Case {
    const char* name;
    std::string text;
    bool ok;
    std::string bytes;
};

// Lets gtest print a failing parameter as its case name instead of dumping the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const Base64Case& c) { return os << c.name; }

// Inherits StringUtilsTest so each decoding case gets the hook capture and the component check in
// TearDown.
class Base64Test : public StringUtilsTest, public ::testing::WithParamInterface<Base64Case> {};

TEST_P(Base64Test, Decodes) {
    const Base64Case& c = GetParam();
    uint8_t* out = nullptr;
    // 999 is a sentinel: the failure branch checks it is still there to prove a failed decode
    // never writes length.
    uint32_t length = 999;
    bool ok = utilDecodeBase64Data(c.text.c_str(), static_cast<int>(c.text.size()), &out, &length, nullptr);
    // Takes ownership before any ASSERT can return early, so the buffer is released with delete[]
    // on every path.
    std::unique_ptr<uint8_t[]> owner(out);
    ASSERT_EQ(ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(length, c.bytes.size());
        // Decoding to zero bytes, as for text made only of blanks, is expected to leave out null
        // rather than hand back an empty allocation.
        if (c.bytes.empty()) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.bytes);
        }
        EXPECT_TRUE(reports.empty());
    } else {
        // A failed decode leaves both outputs untouched and adds exactly one report at level 40.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 999u);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].level, 40);
        EXPECT_EQ(reports[0].message, "Failed to decode from base 64.");
    }
}

// Blanks, CR and LF anywhere are skipped, and a new group may follow a padded one ("YQ==YWJj"
// gives "aabc"). "YWJjZ" fails because its 5 non-blank characters are not a multiple of four. "="
// in the first or second place of a group also fails, as does "=" in the third place with a letter
// after it. The lambda makes each case's name the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Test,
    ::testing::Values(Base64Case{"Abc", "YWJj", true, "abc"}, Base64Case{"LineBreak", "YW\nJj", true, "abc"},
                      Base64Case{"Blanks", " YW Jj \r\n", true, "abc"}, Base64Case{"TwoPads", "YQ==", true, "a"},
                      Base64Case{"OnePad", "YWI=", true, "ab"},
                      Base64Case{"AfterPaddedGroup", "YQ==YWJj", true, "aabc"},
                      Base64Case{"AllValues", "AP8Af+/+", true, std::string("\x00\xff\x00\x7f\xef\xfe", 6)},
                      Base64Case{"OnlyBlanks", "  \n", true, ""}, Base64Case{"NotMultipleOfFour", "YWJjZ", false, ""},
                      Base64Case{"PadThirdNotFourth", "YW=j", false, ""}, Base64Case{"PadFirst", "=WJj", false, ""},
                      Base64Case{"PadSecond", "Y=Jj", false, ""}),
    [](const ::testing::TestParamInfo<Base64Case>& info) { return std::string(info.param.name); });

// Null text, zero length and negative length are each refused, and each adds one report. Only the
// last of the three messages is compared.
TEST_F(StringUtilsTest, Base64InvalidArguments) {
    uint32_t length = 0;
    EXPECT_FALSE(utilDecodeBase64Data(nullptr, 4, nullptr, &length));
    EXPECT_FALSE(utilDecodeBase64Data("YWJj", 0, nullptr, &length));
    EXPECT_FALSE(utilDecodeBase64Data("YWJj", -4, nullptr, &length));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].message, "Invalid arguments to utilDecodeBase64Data.");
}

TEST_F(StringUtilsTest, Base64NeverReadsPastLength) {
    // Four valid characters, then four more that the length excludes and no NUL after them:
    // only the first group counts.
    const char text[8] = {'Y', 'W', 'J', 'j', 'Y', 'W', 'J', 'j'};
    uint8_t* out = nullptr;
    uint32_t length = 0;
    // The length of 4 covers only the first group, so 3 bytes come out and nothing past the fourth
    // character is read.
    ASSERT_TRUE(utilDecodeBase64Data(text, 4, &out, &length));
    std::unique_ptr<uint8_t[]> owner(out);
    EXPECT_EQ(length, 3u);
    // A length of 6 cuts the second group short, giving a character count that is not a multiple
    // of four, so the call fails.
    EXPECT_FALSE(utilDecodeBase64Data(text, 6, nullptr, &length));
}

TEST_F(StringUtilsTest, Base64StopsAtNulBeforeLength) {
    // The literal holds two groups split by an embedded NUL at index 4; the length of 9 covers
    // both.
    const char text[] = "YWJj\0YWJj";
    uint32_t length = 0;
    // With out null the call still succeeds and sets length, so the decoder can measure without
    // allocating. The NUL ends the text before the stated length, so only "YWJj" counts: 3 bytes.
    ASSERT_TRUE(utilDecodeBase64Data(text, 9, nullptr, &length));
    EXPECT_EQ(length, 3u);
}

TEST_F(StringUtilsTest, SafeStrCopyFitsOrCuts) {
    char buf[4];
    // buf is 4 bytes: 3 characters plus the terminator fit, while 4 characters do not and the copy
    // fails with a level-40 report. Either way buf reads "abc" afterwards.
    EXPECT_TRUE(StringUtils::safeStrCopy(buf, sizeof buf, "abc", 3));
    EXPECT_STREQ(buf, "abc");
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(StringUtils::safeStrCopy(buf, sizeof buf, "abcd", 4));
    EXPECT_STREQ(buf, "abc");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, 40);
    EXPECT_EQ(reports[0].message, "Failed to Copy SrcStr to DestStr, error: destination buffer is small");
}

TEST_F(StringUtilsTest, SafeStrCopyRefusesBadArguments) {
    // buf starts as "xyz" so the final check shows none of the five refused calls wrote to it.
    char buf[4] = "xyz";
    EXPECT_FALSE(StringUtils::safeStrCopy(nullptr, 4, "a", 1));
    EXPECT_FALSE(StringUtils::safeStrCopy(buf, 4, nullptr, 1));
    EXPECT_FALSE(StringUtils::safeStrCopy(buf, 0, "a", 1));
    EXPECT_FALSE(StringUtils::safeStrCopy(buf, -1, "a", 1));
    EXPECT_FALSE(StringUtils::safeStrCopy(buf, 4, "a", 0));
    EXPECT_STREQ(buf, "xyz");
    // Either null pointer gives the first message. A zero or negative destination size, or a zero
    // source length, gives the second.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0].message, "srcPtr or dstPtr is NULL");
    EXPECT_EQ(reports[1].message, "srcPtr or dstPtr is NULL");
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(reports[i].message, "destination or source length is zero");
}

TEST(VersionTest, VersionToString) {
    const int64_t version[3] = {1, 0, 7};
    std::string out;
    // The three slots are joined with dots, so {1, 0, 7} becomes "1.0.7".
    EXPECT_TRUE(StringUtils::versionToString(version, out));
    EXPECT_EQ(out, "1.0.7");
}

struct ParseVersionCase {
    const char* text;
    int64_t expected[5];
};

std::ostream& operator<<(std::ostream& os, const ParseVersionCase& c) { return os << '"' << c.text << '"'; }

class ParseVersionTest : public ::testing::TestWithParam<ParseVersionCase> {};

TEST_P(ParseVersionTest, FillsSlotsItHasPiecesFor) {
    const ParseVersionCase& c = GetParam();
    // Every slot starts at -1 so the cases show which slots parseVersion fills. Each dot-separated
    // piece fills one slot, up to five, and pieces beyond five are dropped. A piece without
    // leading digits becomes 0, so "x.7b" gives 0 and 7. Empty text fills no slot yet still
    // returns true.
    int64_t version[5] = {-1, -1, -1, -1, -1};
    EXPECT_TRUE(StringUtils::parseVersion(c.text, version));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(version[i], c.expected[i]) << "slot " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVersionTest,
    ::testing::Values(ParseVersionCase{"6.2", {6, 2, -1, -1, -1}}, ParseVersionCase{"6.2.0.554", {6, 2, 0, 554, -1}},
                      ParseVersionCase{"1.2.3.4.5.6", {1, 2, 3, 4, 5}}, ParseVersionCase{"1..3", {1, 0, 3, -1, -1}},
                      ParseVersionCase{"x.7b", {0, 7, -1, -1, -1}}, ParseVersionCase{"", {-1, -1, -1, -1, -1}}));

struct TokenizeCase {
    const char* text;
    const char* delimiter;
    std::vector<std::string> pieces;
};

std::ostream& operator<<(std::ostream& os, const TokenizeCase& c) {
    return os << '"' << c.text << "\" on \"" << c.delimiter << '"';
}

class TokenizeTest : public ::testing::TestWithParam<TokenizeCase> {};

TEST_P(TokenizeTest, Pieces) {
    const TokenizeCase& c = GetParam();
    // out starts with a stale entry, so comparing it to pieces shows tokenize clears the vector
    // before filling it.
    std::vector<std::string> out{"stale"};
    StringUtils::tokenize(out, c.text, c.delimiter);
    EXPECT_EQ(out, c.pieces);
}

// Empty pieces are kept before, between and after delimiters, and empty text gives no pieces. A
// multi-character delimiter is matched left to right without overlap, so "a::b:::c" on "::" gives
// "a", "b" and ":c". An empty delimiter returns the whole text as one piece.
INSTANTIATE_TEST_SUITE_P(Cases, TokenizeTest,
                         ::testing::Values(TokenizeCase{"1..3", ".", {"1", "", "3"}},
                                           TokenizeCase{"1.2.", ".", {"1", "2", ""}},
                                           TokenizeCase{".1", ".", {"", "1"}}, TokenizeCase{"", ".", {}},
                                           TokenizeCase{"abc", ".", {"abc"}},
                                           TokenizeCase{"a::b:::c", "::", {"a", "b", ":c"}},
                                           TokenizeCase{"ZNBD#1.0#2.0,QPRO", ",", {"ZNBD#1.0#2.0", "QPRO"}},
                                           TokenizeCase{"a.b", "", {"a.b"}}, TokenizeCase{"", "", {}}));

TEST(CaseMappingTest, OnlyAsciiLettersChange) {
    EXPECT_EQ(StringUtils::toUpper("osx10-64 macarm64"), "OSX10-64 MACARM64");
    // Bytes above 0x7F pass through unchanged; only ASCII letters are mapped.
    EXPECT_EQ(StringUtils::toLower("MacUniversal_\xC3\x84"), "macuniversal_\xC3\x84");
}

// Both text filters (the listing's and the products document's) stand on this one answer, so
// its edges are pinned here: the first and last of each form and the bytes just past them.
TEST(Utf8CharacterLengthTest, WellFormedCharactersOnlyHaveALength) {
    const std::pair<std::string, std::size_t> cases[] = {
        {std::string("\0", 1), 1},
        {"\x7F", 1},  // controls are still characters
        {"\xC2\x80", 2},
        {"\xDF\xBF", 2},
        {"\xC1\xBF", 0},
        {"\xC2\x7F", 0},
        {"\xC2\xC0", 0},
        {"\xE0\xA0\x80", 3},
        {"\xE0\x9F\xBF", 0},  // overlong
        {"\xED\x9F\xBF", 3},
        {"\xED\xA0\x80", 0},  // surrogates
        {"\xEF\xBF\xBF", 3},
        {"\xE1\x80\x7F", 0},
        {"\xF0\x90\x80\x80", 4},
        {"\xF0\x8F\xBF\xBF", 0},  // overlong
        {"\xF4\x8F\xBF\xBF", 4},
        {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\xF1\x80\x80\xC0", 0},
        {"\x80", 0},
        {"\xFF", 0},
        {"\xE6\x97", 0},
        {"\xF0\x9F\x93", 0},  // cut at the end of the text
    };
    // A length of 0 marks a sequence that is not one well-formed character at that position.
    // Failure messages pass the input through printableText so stray bytes print on one line.
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, StringUtils::utf8CharacterLength(c.first, 0)) << StringUtils::printableText(c.first);
        // Found the same way in the middle of a text; a cut character stays cut.
        const std::string inside = "ab" + c.first;
        EXPECT_EQ(c.second, StringUtils::utf8CharacterLength(inside, 2)) << StringUtils::printableText(c.first);
    }
}

// Every control character and every byte outside well-formed UTF-8 becomes U+FFFD, so that a
// text shows on one line as what it is; everything else stays.
TEST(PrintableTextTest, ControlCharactersAndStrayBytesBecomeTheReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // Each byte that is not part of a well-formed character becomes its own replacement character.
    // A cut two-byte tail gives two of them, and an ill-formed four-byte sequence gives four.
    const std::pair<std::string, std::string> cases[] = {
        {"Ombix Phozo 25.1", "Ombix Phozo 25.1"},
        {"", ""},
        {"R\xC3\xA9"
         "ader \xE6\x97\xA5 \xF0\x9F\x93\x84 \xC2\xA0\xEF\xBF\xBF",
         "R\xC3\xA9"
         "ader \xE6\x97\xA5 \xF0\x9F\x93\x84 \xC2\xA0\xEF\xBF\xBF"},
        {"Quillon\nFake Product   FAKE   1.0   1.0\r", "Quillon" + r + "Fake Product   FAKE   1.0   1.0" + r},
        {std::string("a\0b", 3), "a" + r + "b"},
        {"tab\there\x1B[2Jx\x7F", "tab" + r + "here" + r + "[2Jx" + r},
        {"C1 \xC2\x85 \xC2\x9B"
         "1m \xC2\x9F",
         "C1 " + r + " " + r + "1m " + r},  // NEL, CSI, APC
        {"cut \xE6\x97", "cut " + r + r},
        {"stray \x80 \xFF \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
         "stray " + r + " " + r + " " + r + r + " " + r + r + r + " " + r + r + r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, StringUtils::printableText(c.first)) << c.first;
}

struct RegexCase {
    const char* pattern;
    const char* text;
    bool caseSensitive;
    bool match;
};

std::ostream& operator<<(std::ostream& os, const RegexCase& c) { return os << '/' << c.pattern << "/ " << c.text; }

class RegexMatchTest : public ::testing::TestWithParam<RegexCase> {};

TEST_P(RegexMatchTest, SearchesAnywhere) {
    const RegexCase& c = GetParam();
    EXPECT_EQ(StringUtils::regexMatch(c.pattern, c.text, c.caseSensitive), c.match);
}

// regexMatch searches the whole text for the pattern rather than matching it in full, and "$"
// anchors to the end. With caseSensitive false, case is ignored. A pattern that fails to compile,
// such as "(unbalanced" or "[", yields false instead of throwing.
INSTANTIATE_TEST_SUITE_P(Cases, RegexMatchTest,
                         ::testing::Values(RegexCase{"_stripped$", "pkg_stripped", true, true},
                                           RegexCase{"_stripped$", "pkg_stripped_arm", true, false},
                                           RegexCase{"_stripped_arm$", "pkg_stripped_arm", true, true},
                                           RegexCase{"stripped", "PKG_STRIPPED", false, true},
                                           RegexCase{"stripped", "PKG_STRIPPED", true, false},
                                           RegexCase{"(unbalanced", "(unbalanced", true, false},
                                           RegexCase{"[", "[", false, false}));

}  // namespace
