// The user's preferred languages and current locale, as the system's locale settings give
// them (the environment's LANGUAGE, LC_ALL, LC_MESSAGES and LANG). The process locale is never
// changed, so dates in log lines and file names keep the C locale.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The languages in order of preference: each entry of LANGUAGE (colon-separated), then the
// first of LC_ALL, LC_MESSAGES and LANG that is set, each without its ".codeset" and
// "@modifier"; empty entries, "C", "POSIX" and repeats are left out. Empty when none is set.
std::vector<std::string> preferredLanguages();

// The current locale's identifier ("ar_MA"): the first of LC_ALL, LC_MESSAGES and LANG that
// is set, without ".codeset" and "@modifier"; empty when none is set.
std::string currentLocaleIdentifier();

}  // namespace platform
