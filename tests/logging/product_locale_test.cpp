/*
 * Tests the table of language spellings and the three lookups built on it. mapLanguageToLocale
 * tries a language and then shorter or lower-cased forms of it against the table.
 * chooseProductLocale walks the user's languages in order. For Arabic and Hebrew it takes special
 * cases, and for Arabic the result depends on the current locale's region. getPreferredLocale
 * takes the languages and locale from the environment.
 */
#include "logging/product_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(LocaleTable, Has110SpellingsFor28Codes) {
    const auto& table = orlo::buildLocaleTable();
    EXPECT_EQ(table.size(), 110u);
    std::set<std::string> codes;
    for (const auto& entry : table) codes.insert(entry.second);
    EXPECT_EQ(codes.size(), 28u);
    // A second call returns the same table object, so it is built once and kept.
    EXPECT_EQ(&table, &orlo::buildLocaleTable());
}

struct MapCase {
    const char* language;
    bool found;
    const char* code;  // when found
};

// PrintTo makes gtest name a failing case by its language instead of its raw bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.language; }

class MapLanguage : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapLanguage, TriesShorterFormsInOrder) {
    std::string out = "untouched";
    EXPECT_EQ(orlo::mapLanguageToLocale(GetParam().language, out), GetParam().found) << GetParam().language;
    // When nothing is found the output must still read "untouched".
    EXPECT_EQ(out, GetParam().found ? GetParam().code : "untouched") << GetParam().language;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MapLanguage,
    ::testing::Values(
        MapCase{"de", true, "de_DE"}, MapCase{"de_DE", true, "de_DE"}, MapCase{"de-CH", true, "de_DE"},  // try 5: "de"
        MapCase{"en-GB", true, "en_GB"},                                          // try 4: "en-gb"
        MapCase{"pt-PT", true, "pt_BR"},                                          // try 5: "pt"
        MapCase{"es-419", true, "es_ES"},                                         // cut to "es-41", then "es"
        MapCase{"es-MX", true, "es_MX"}, MapCase{"zh-Hans", true, "zh_CN"},       // capital H is a spelling of its own
        MapCase{"zh-Hans-CN", true, "zh_CN"},                                     // try 2: first seven characters
        MapCase{"zh-Hant-HK", true, "zh_TW"}, MapCase{"zh-hant", true, "zh_CN"},  // not a spelling; falls to "zh"
        MapCase{"zh_HK", true, "zh_TW"}, MapCase{"zh_hk", true, "zh_CN"},         // lower case is no spelling: "zh"
        MapCase{"ZH_TW", true, "zh_TW"},                                          // try 4: "zh_tw"
        MapCase{"fr-CA", true, "fr_CA"}, MapCase{"nb-NO", true, "nb_NO"}, MapCase{"sw", false, ""},
        MapCase{"ar", false, ""}, MapCase{"he-IL", false, ""}, MapCase{"", false, ""}, MapCase{"-de", false, ""}));

struct ChooseCase {
    const char* name;
    std::vector<std::string> languages;
    const char* currentLocale;
    const char* expected;
};

void PrintTo(const ChooseCase& c, std::ostream* os) { *os << c.name; }

class ChooseLocale : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseLocale, FirstLanguageThatDecides) {
    std::string out;
    // Every listed case returns true, an empty language list included.
    EXPECT_TRUE(orlo::chooseProductLocale(GetParam().languages, GetParam().currentLocale, out));
    EXPECT_EQ(out, GetParam().expected);
}

// "ar" in any case gives fr_MA when the current locale's region is MA, DZ or TN in any case, and
// en_AE otherwise. "he" gives en_IL. "ar-SA" has no special case and is skipped, as are unknown
// languages. The first language that maps decides.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseLocale,
    ::testing::Values(ChooseCase{"EmptyListGivesEnglishUS", {}, "en_US", "en_US"},
                      ChooseCase{"ArabicOutsideMaghreb", {"ar", "de-DE"}, "en_US", "en_AE"},
                      ChooseCase{"ArabicInMorocco", {"ar", "de-DE"}, "ar_MA", "fr_MA"},
                      ChooseCase{"ArabicInAlgeriaAnyCase", {"AR"}, "AR_dz", "fr_MA"},
                      ChooseCase{"ArabicInTunisia", {"ar"}, "ar_TN", "fr_MA"},
                      ChooseCase{"ArabicInSaudiArabia", {"ar"}, "ar_SA", "en_AE"},
                      ChooseCase{"RegionalArabicSkippedThenHebrew", {"ar-SA", "he", "fr"}, "en_US", "en_IL"},
                      ChooseCase{"HebrewAnyCase", {"HE"}, "", "en_IL"},
                      ChooseCase{"PortugueseOfPortugal", {"pt-PT"}, "", "pt_BR"},
                      ChooseCase{"UnknownOnly", {"sw"}, "", "en_US"},
                      ChooseCase{"UnknownThenItalian", {"sw", "it-IT"}, "", "it_IT"},
                      ChooseCase{"FirstKnownWins", {"ja", "de"}, "", "ja_JP"}),
    [](const ::testing::TestParamInfo<ChooseCase>& info) { return std::string(info.param.name); });

TEST(ChooseLocale, OutputLeftAsItWasWhenNothingDecides) {
    std::string out = "xx_YY";
    // Nothing decides for "sw" here, and the earlier output stays.
    orlo::chooseProductLocale({"sw"}, "", out);
    EXPECT_EQ(out, "xx_YY");
}

TEST(GetPreferredLocale, ReadsTheUsersLanguageSettings) {
    // LC_ALL and LC_MESSAGES are cleared so LANG and LANGUAGE are what the lookup reads.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    // LANGUAGE lists languages separated by colons; "sw" has no spelling, so "ko" decides, giving
    // ko_KR ahead of LANG's German.
    setenv("LANGUAGE", "sw:ko", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    std::string out;
    EXPECT_TRUE(orlo::getPreferredLocale(out));
    EXPECT_EQ(out, "ko_KR");

    unsetenv("LANGUAGE");
    setenv("LANG", "ar_MA.UTF-8", 1);
    out.clear();
    orlo::getPreferredLocale(out);
    EXPECT_EQ(out, "en_US");  // "ar_MA" is a language with a region: no special case, no spelling

    // With LANGUAGE "ar", LANG's region MA selects the Maghreb case.
    setenv("LANGUAGE", "ar", 1);
    out.clear();
    orlo::getPreferredLocale(out);
    EXPECT_EQ(out, "fr_MA");
    // Cleared so these settings do not reach later tests.
    unsetenv("LANGUAGE");
    unsetenv("LANG");
}

}  // namespace
