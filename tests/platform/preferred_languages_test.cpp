/*
 * Table-driven tests check platform::preferredLanguages and platform::currentLocaleIdentifier
 * against the four locale environment variables. Each EnvCase sets or unsets LANGUAGE, LC_ALL,
 * LC_MESSAGES and LANG. The test then compares the returned language list and the current
 * identifier with the case's columns. TearDown unsets all four variables, so no case's environment
 * reaches the next case.
 */
#include "platform/preferred_languages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A null pointer unsets the variable, while "" sets it to empty. In MessagesBeatsLang, LC_ALL is
// set to "" and still gives way to LC_MESSAGES.
struct EnvCase {
    const char* name;
    const char* language;    // LANGUAGE; null = unset
    const char* lcAll;       // LC_ALL
    const char* lcMessages;  // LC_MESSAGES
    const char* lang;        // LANG
    std::vector<std::string> languages;
    const char* current;
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

void setOrUnset(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

class PreferredLanguages : public ::testing::TestWithParam<EnvCase> {
protected:
    void TearDown() override {
        // setenv changes the whole process's environment, so every case starts from all four unset
        // only because of this loop.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
    }
};

TEST_P(PreferredLanguages, FromTheLocaleSettings) {
    const EnvCase& c = GetParam();
    setOrUnset("LANGUAGE", c.language);
    setOrUnset("LC_ALL", c.lcAll);
    setOrUnset("LC_MESSAGES", c.lcMessages);
    setOrUnset("LANG", c.lang);
    EXPECT_EQ(platform::preferredLanguages(), c.languages);
    EXPECT_EQ(platform::currentLocaleIdentifier(), c.current);
}

// Expected results traced: "ca_ES.UTF-8@valencia" loses its codeset and modifier and gives
// "ca_ES". LANGUAGE's entries come before the locale's own, and the locale's entry is still
// appended ("de_DE" last). "::it::it" plus LANG "it.UTF-8" gives just {"it"}. C and POSIX give no
// language at all.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferredLanguages,
    ::testing::Values(EnvCase{"NothingSet", nullptr, nullptr, nullptr, nullptr, {}, ""},
                      EnvCase{"LangOnlyWithoutCodeset", nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de_DE"}, "de_DE"},
                      EnvCase{"ModifierDropped", nullptr, nullptr, nullptr, "ca_ES.UTF-8@valencia", {"ca_ES"}, "ca_ES"},
                      EnvCase{"LanguageListFirst",
                              "fr_CA:fr:en",
                              nullptr,
                              nullptr,
                              "de_DE.UTF-8",
                              {"fr_CA", "fr", "en", "de_DE"},
                              "de_DE"},
                      EnvCase{"EmptyEntriesAndRepeatsSkipped", "::it::it", nullptr, nullptr, "it.UTF-8", {"it"}, "it"},
                      EnvCase{
                          "LcAllBeatsMessagesAndLang", nullptr, "ja_JP.UTF-8", "ko_KR", "de_DE", {"ja_JP"}, "ja_JP"},
                      EnvCase{"MessagesBeatsLang", nullptr, "", "ko_KR.eucKR", "de_DE", {"ko_KR"}, "ko_KR"},
                      EnvCase{"CAndPosixAreNoLanguage", "POSIX", nullptr, nullptr, "C.UTF-8", {}, ""}),
    [](const ::testing::TestParamInfo<EnvCase>& info) { return std::string(info.param.name); });

}  // namespace
