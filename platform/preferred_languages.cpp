/*
 * Builds the user's language list and locale identifier from environment variables alone.
 * preferredLanguages splits LANGUAGE on colons and passes each piece through languageOf. It keeps
 * a piece unless it is empty or already listed, then appends the messages setting the same way.
 * currentLocaleIdentifier trims only that messages setting.
 */
#include "platform/preferred_languages.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" name no language and give "".
std::string languageOf(const std::string& setting) {
    // find_first_of gives npos when neither mark appears, and substr then keeps the whole string.
    std::string value = setting.substr(0, setting.find_first_of(".@"));
    if (value == "C" || value == "POSIX") return std::string();
    return value;
}

std::string envValue(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The messages locale's setting as the C library would pick it.
std::string messagesSetting() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = envValue(name);
        if (!value.empty()) return value;
    }
    return std::string();
}

}  // namespace

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    auto add = [&languages](const std::string& setting) {
        std::string language = languageOf(setting);
        if (!language.empty() && std::find(languages.begin(), languages.end(), language) == languages.end()) {
            languages.push_back(language);
        }
    };
    std::string list = envValue("LANGUAGE");
    size_t start = 0;
    // Using <= lets an empty LANGUAGE or a trailing colon yield one empty piece, which add drops.
    // For "de:fr" (size 5), start goes 0, 3, then 6, adding "de" and "fr".
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        add(list.substr(start, colon - start));
        start = colon + 1;
    }
    add(messagesSetting());
    return languages;
}

std::string currentLocaleIdentifier() { return languageOf(messagesSetting()); }

}  // namespace platform
