// The product locale the suite would choose for the user (one of 28 fixed codes such as
// "de_DE"), worked out from the user's preferred languages.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orlo {

// The table of accepted spellings (byte-exact keys) and their product locale codes; filled on
// the first call, kept until the process ends.
const std::map<std::string, std::string>& buildLocaleTable();

// Writes the product locale of `language` (as given, or a shortened or lower-cased form of
// it) into `out`; false, `out` untouched, when no form is a spelling of the table.
bool mapLanguageToLocale(const std::string& language, std::string& out);

// The product locale for `languages` (most preferred first) under the current locale
// `currentLocale`: Arabic and Hebrew by their own rules, else the first language the table
// knows; `out` is left as it was when none decides, and an empty `out` becomes "en_US".
// Always true.
bool chooseProductLocale(const std::vector<std::string>& languages, const std::string& currentLocale, std::string& out);

// chooseProductLocale for the user's preferred languages and current locale as the system
// gives them. The caller passes an empty `out`. Always true.
bool getPreferredLocale(std::string& out);

}  // namespace orlo
