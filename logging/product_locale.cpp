/*
 * Maps a user's preferred language tags to one of the product's fixed locale codes.
 * makeLocaleTable turns each code's accepted spellings into a map from spelling to code, which
 * buildLocaleTable builds once and lookUp searches byte-exactly. mapLanguageToLocale tries a tag
 * as given, then shortened and lower-cased forms of it. chooseProductLocale walks the languages in
 * order, deciding Arabic and Hebrew by fixed rules before consulting the table. getPreferredLocale
 * feeds it the system's languages and current locale.
 */
#include "logging/product_locale.h"

#include <strings.h>

#include "platform/preferred_languages.h"

namespace orlo {

namespace {

std::map<std::string, std::string> makeLocaleTable() {
    static const struct {
        const char* code;
        std::vector<const char*> spellings;
    } kEntries[] = {
        {"cs_CZ", {"cs", "cs-cz", "cs_CZ", "cs_cz"}},
        {"da_DK", {"da", "da-dk", "da_DK", "da_dk"}},
        {"de_DE", {"de", "de-de", "de_DE", "de_de"}},
        {"el_GR", {"el", "el-gr", "el_GR", "el_gr"}},
        {"en_US", {"en", "en-us", "en_US", "en_us"}},
        {"en_GB", {"en-gb", "en_GB", "en_gb"}},
        {"es_ES", {"es", "es-es", "es_ES", "es_es"}},
        {"es_LA", {"es-la", "es_LA", "es_la"}},
        {"es_NA", {"es-na", "es_NA", "es_na"}},
        {"es_MX", {"es-mx", "es_MX", "es_mx"}},
        {"fi_FI", {"fi", "fi-fi", "fi_FI", "fi_fi"}},
        {"fr_FR", {"fr", "fr-fr", "fr_FR", "fr_fr"}},
        {"fr_CA", {"fr-ca", "fr_CA", "fr_ca"}},
        {"hu_HU", {"hu", "hu-hu", "hu_HU", "hu_hu"}},
        {"it_IT", {"it", "it-it", "it_IT", "it_it"}},
        {"ja_JP", {"ja", "ja-jp", "ja_JP", "ja_jp"}},
        {"ko_KR", {"ko", "ko-kr", "ko_KR", "ko_kr"}},
        {"nb_NO", {"nb", "nb-no", "nb_NO", "nb_no"}},
        {"nl_NL", {"nl", "nl-nl", "nl_NL", "nl_nl"}},
        {"pl_PL", {"pl", "pl-pl", "pl_PL", "pl_pl"}},
        {"pt_BR", {"pt", "pt-br", "pt_BR", "pt_br"}},
        {"ro_RO", {"ro", "ro-ro", "ro_RO", "ro_ro"}},
        {"ru_RU", {"ru", "ru-ru", "ru_RU", "ru_ru"}},
        {"sv_SE", {"sv", "sv-se", "sv_SE", "sv_se"}},
        {"tr_TR", {"tr", "tr-tr", "tr_TR", "tr_tr"}},
        {"uk_UA", {"uk", "uk-ua", "uk_UA", "uk_ua"}},
        {"zh_CN", {"zh", "zh-cn", "zh_CN", "zh_cn", "zh-Hans"}},
        {"zh_TW", {"zh-hk", "zh_HK", "zh-Hant", "zh-tw", "zh_TW", "zh_tw"}},
    };
    std::map<std::string, std::string> table;
    for (const auto& entry : kEntries) {
        // emplace keeps the first code given for a spelling, should one appear twice.
        for (const char* spelling : entry.spellings) table.emplace(spelling, entry.code);
    }
    return table;
}

// Writes `out` only on a hit, so a miss leaves the caller's value as it was.
bool lookUp(const std::string& key, std::string& out) {
    const std::map<std::string, std::string>& table = buildLocaleTable();
    auto found = table.find(key);
    if (found == table.end()) return false;
    out = found->second;
    return true;
}

bool equalsIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

const std::map<std::string, std::string>& buildLocaleTable() {
    // A static initialised once: safe even if a second thread ever asks first.
    static const std::map<std::string, std::string> table = makeLocaleTable();
    return table;
}

bool mapLanguageToLocale(const std::string& language, std::string& out) {
    std::string key = language;
    if (lookUp(key, out)) return true;
    // Drop a script's region ("zh-Hans-CN"), then anything after a region ("es-419").
    if (key.size() >= 8) {
        key.resize(7);
        if (lookUp(key, out)) return true;
    }
    // "es-419" (6 chars) becomes "es-41", which misses; the cut below then reaches "es".
    if (key.size() >= 6) {
        key.resize(5);
        if (lookUp(key, out)) return true;
    }
    // Only ASCII letters are lowered, so "EN-GB" becomes "en-gb" and maps to en_GB.
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lookUp(key, out)) return true;
    // A hyphen is looked for before an underscore, and only the part before the first one is kept.
    size_t cut = key.find('-');
    if (cut == std::string::npos) cut = key.find('_');
    if (cut == std::string::npos) return false;
    key.resize(cut);
    return lookUp(key, out);
}

bool chooseProductLocale(const std::vector<std::string>& languages, const std::string& currentLocale,
                         std::string& out) {
    // The first language that decides ends the loop, so order is preference.
    for (const std::string& language : languages) {
        // Arabic and Hebrew have no localisation of their own: the suite picks by region.
        if (equalsIgnoringCase(language, "ar")) {
            // "ar" under "ar_MA" gives fr_MA; under "ar_EG" or an empty locale it gives en_AE.
            bool maghreb = equalsIgnoringCase(currentLocale, "ar_DZ") || equalsIgnoringCase(currentLocale, "ar_TN") ||
                           equalsIgnoringCase(currentLocale, "ar_MA");
            out = maghreb ? "fr_MA" : "en_AE";
            break;
        }
        if (equalsIgnoringCase(language, "he")) {
            out = "en_IL";
            break;
        }
        if (mapLanguageToLocale(language, out)) break;
    }
    // Only an empty `out` gets the default; a non-empty one passed in survives when no language
    // matches.
    if (out.empty()) out = "en_US";
    return true;
}

bool getPreferredLocale(std::string& out) {
    return chooseProductLocale(platform::preferredLanguages(), platform::currentLocaleIdentifier(), out);
}

}  // namespace orlo
