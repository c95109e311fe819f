/*
 * Checks how credentials are masked in log text. maskSensitiveXml replaces the content of each
 * credential element with four stars. maskValue splices that mask between two offsets.
 * containsSignedToken looks for an "eyJ" followed later by ".eyJ". The tests also check that a
 * LogTargetDefault holds nine names in a fixed order and masks with them, and a fixture writes
 * records through a real file target to show that masking runs on the formatted text and that a
 * found token replaces the whole record.
 */
#include "logging/log_masking.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "logging/log_target_default.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/time_zone.h"

namespace {

struct MaskCase {
    const char* name;
    const char* input;
    const char* expected;
};

// Prints only the case name, so a failing row is reported by name instead of by its raw input and
// expected strings.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class Masking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masking, MasksEveryCredentialElement) {
    // Starts non-empty so that each row also proves the output is overwritten rather than appended
    // to.
    std::string out = "previous content";
    orlo::maskSensitiveXml(GetParam().input, orlo::credentialElementNames(), out);
    EXPECT_EQ(out, GetParam().expected);
}

// The lambda turns each row's name into the test name. The rows show that element names match
// case-insensitively but only as whole names (passwords and userid stay), and that a mask runs
// from the opening tag to the next matching close, or to the end of the text. An outer element's
// mask also swallows any credential elements nested inside it.
INSTANTIATE_TEST_SUITE_P(
    Table, Masking,
    ::testing::Values(
        MaskCase{"Plain", "<password>hunter2</password>", "<password>****</password>"},
        MaskCase{"MixedCaseKeepsTagsAsWritten", "<Password>hunter2</PASSWORD>", "<Password>****</PASSWORD>"},
        MaskCase{"RepeatedElementsAllMasked", "<user>alice</user> and <user>bob</user>",
                 "<user>****</user> and <user>****</user>"},
        MaskCase{"ProxyUserThenProxyPassword", "<proxy-user>u1</proxy-user><proxy-password>p1</proxy-password>",
                 "<proxy-user>****</proxy-user><proxy-password>****</proxy-password>"},
        MaskCase{"EveryName",
                 "<proxyusername>a</proxyusername><proxyuser>b</proxyuser><username>c</username>"
                 "<proxypassword>d</proxypassword><proxypass>e</proxypass>",
                 "<proxyusername>****</proxyusername><proxyuser>****</proxyuser><username>****</username>"
                 "<proxypassword>****</proxypassword><proxypass>****</proxypass>"},
        MaskCase{"UserDoesNotMatchUsernameButUsernameIsMasked", "<username>bob</username>",
                 "<username>****</username>"},
        MaskCase{"OtherElementWithCommonPrefixUntouched", "<passwords>x</passwords><userid>7</userid>",
                 "<passwords>x</passwords><userid>7</userid>"},
        MaskCase{"ClosingBeforeOpeningUsesTheClosingAfterIt", "</password> text <password>hunter2</password> end",
                 "</password> text <password>****</password> end"},
        MaskCase{"StrayClosingTagOnly", "a </password> b", "a </password> b"},
        MaskCase{"Attributes", "<password type=\"plain\">hunter2</password>",
                 "<password type=\"plain\">****</password>"},
        MaskCase{"BlanksInsideTags", "<password >hunter2</password >", "<password >****</password >"},
        MaskCase{"EmptyElementUnchanged", "<password></password>", "<password></password>"},
        MaskCase{"SelfClosingUnchanged", "<password/><user />", "<password/><user />"},
        MaskCase{"EmptyThenFilled", "<user></user><user>bob</user>", "<user></user><user>****</user>"},
        MaskCase{"UnclosedElementMaskedToTheEnd", "<request><password>hunter2 and the rest", "<request><password>****"},
        MaskCase{"OpeningTagAtTheVeryEnd", "trailing <password>", "trailing <password>"},
        MaskCase{"MultiLineContent", "<password>\n  hunter2\n</password>", "<password>****</password>"},
        MaskCase{"NestedNamesMaskedByTheOuter", "<user><password>x</password></user>", "<user>****</user>"},
        MaskCase{"NoXml", "nothing to see here", "nothing to see here"}, MaskCase{"EmptyMessage", "", ""}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST(MaskValue, SplicesTheMaskBetweenTheTags) {
    std::string text = "<a>secret</a>";
    // In "<a>secret</a>", offset 3 follows "<a>" and offset 9 starts "</a>", so the span between
    // them, "secret", becomes "****".
    orlo::maskValue(text, 0, 9, 3);
    EXPECT_EQ(text, "<a>****</a>");
}

TEST(MaskValue, PositionsOutsideTheTextChangeNothing) {
    std::string text = "<a>secret</a>";
    orlo::maskValue(text, 0, 99, 3);
    EXPECT_EQ(text, "<a>secret</a>");
    // A closing offset of 2 that lies before the value start 3 is ignored, just like the offset 99
    // past the end.
    orlo::maskValue(text, 5, 2, 3);
    EXPECT_EQ(text, "<a>secret</a>");
}

TEST(SignedToken, NeedsEyJAndALaterDotEyJ) {
    EXPECT_TRUE(orlo::containsSignedToken("Bearer eyJhbGci.eyJzdWIi.c2ln"));
    // The smallest match: "eyJ" at offset 0 and ".eyJ" at offset 4, with nothing else needed
    // between them.
    EXPECT_TRUE(orlo::containsSignedToken("eyJ .eyJ"));
    EXPECT_FALSE(orlo::containsSignedToken("only eyJhbGci here"));
    EXPECT_FALSE(orlo::containsSignedToken(".eyJ before nothing"));  // ".eyJ" is itself the first eyJ
    EXPECT_FALSE(orlo::containsSignedToken(""));
}

TEST(MaskedKeys, TargetHoldsTheNineNamesInOrder) {
    orlo::LogTargetDefault target("T");
    const std::vector<std::string> expected = {"proxyusername",  "proxy-user",    "proxyuser", "user",     "username",
                                               "proxy-password", "proxypassword", "password",  "proxypass"};
    // Compared as a vector, so both the names and their order must match.
    EXPECT_EQ(target.maskedKeys(), expected);
    std::string out;
    // The target's own overload masks with its stored keys, so no name list is passed.
    target.maskSensitiveXml("<user>me</user>", out);
    EXPECT_EQ(out, "<user>****</user>");
}

// Through a real target: secrets that arrive as printf arguments are masked in the file.
class MaskedLines : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the time zone so the timestamps written in each record do not depend on the
        // machine.
        fixture::useTimeZone("UTC");
        fixture::makeDirs("/tmp/logs");
        // A failed ASSERT here ends the test before any record is logged against an unopened
        // target.
        ASSERT_TRUE(target_.initLogFile("mask.log", "/tmp/logs"));
        ASSERT_TRUE(target_.open());
    }
    void log(int level, const char* format, ...) {
        va_list args;
        va_start(args, format);
        // The va_list is passed by address so the target formats the arguments itself; level 30
        // appears in the file as [INFO].
        target_.logMessage(level, "1", "M", "OKD", "C", "", "OKD", format, &args, 1796517017042LL, true);
        va_end(args);
    }
    std::string contents() { return fixture::readFile("/tmp/logs/mask.log"); }
    orlo::LogTargetDefault target_{"T"};
};

TEST_F(MaskedLines, SecretsFromPrintfArgumentsNeverReachTheFile) {
    // The tag names and the secret arrive in separate arguments, so masking only works if it runs
    // after formatting.
    log(30, "Request: %s%s%s", "<proxy><proxyuser>", "corp\\alice",
        "</proxyuser><proxypass>s3cr3t</proxypass></proxy>");
    // The tag name "Password" also comes from arguments and is mixed case, yet the masking must
    // still find it.
    log(30, "Response <%s>%s</%s>", "Password", "hunter2", "Password");
    std::string text = contents();
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("Request: <proxy><proxyuser>****</proxyuser><proxypass>****</proxypass></proxy>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Response <Password>****</Password>"), std::string::npos) << text;
}

TEST_F(MaskedLines, LoneEyJIsMaskedAndWrittenAtItsOwnLevel) {
    // Neither "eyJabc" nor "eyJonly" is followed by ".eyJ", so no token is found: the record stays
    // at its own level, with only the user value masked.
    log(30, "<user>%s</user> eyJonly", "eyJabc");
    std::string text = contents();
    EXPECT_NE(text.find("[INFO]"), std::string::npos) << text;
    EXPECT_NE(text.find("<user>****</user> eyJonly"), std::string::npos) << text;
}

TEST_F(MaskedLines, TokenReplacesTheWholeRecordAtWarn) {
    // The ".eyJ" inside the second argument makes a signed token, so the whole record is replaced
    // by a fixed notice at [WARN], and the masked password never appears either.
    log(30, "<password>%s</password> token %s", "hunter2", "eyJhbGci.eyJzdWIi.c2ln");
    std::string text = contents();
    EXPECT_NE(text.find("[WARN]"), std::string::npos) << text;
    EXPECT_NE(text.find("Found access/device token. Log skipped.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("eyJ"), std::string::npos) << text;
}

}  // namespace
