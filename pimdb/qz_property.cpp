/*
 * Holds named string properties in a map, with names optionally lower-cased, and expands "[Name]"
 * tokens in text from them. Each lookup goes through findProperty, which tries the exact name and
 * then its lower-cased form. In case-insensitive mode setProperty lower-cases the name, so turning
 * that mode on stores every existing entry again. Expansion starts over from the beginning of the
 * text after each replacement and stops after a fixed number of passes.
 */
#include "pimdb/qz_property.h"

#include <vector>

#include "utils/string_utils.h"

namespace QZ {

namespace {

// Each pass handles one token or one skip, so a self-referencing value such as A = "[A]" stops
// after 32 passes instead of looping.
const int kExpansionPasses = 32;
const char* const kErrorValue = "<<ERROR>>";

// A function-local static lets getPropertyValue return a reference that stays valid when the name
// is missing.
const std::string& sharedEmptyString() {
    static const std::string empty;
    return empty;
}

}  // namespace

QZProperty::PropertyMap::iterator QZProperty::findProperty(const std::string& name) {
    auto it = properties.find(name);
    // Only the lower-cased form is tried, because in this mode setProperty stores names
    // lower-cased.
    if (it == properties.end() && caseInsensitive) it = properties.find(StringUtils::toLower(name));
    return it;
}

bool QZProperty::getProperty(const std::string& name, std::string& out) {
    auto it = findProperty(name);
    if (it == properties.end()) return false;
    out = it->second;
    return true;
}

const std::string& QZProperty::getPropertyValue(const std::string& name) {
    auto it = findProperty(name);
    return it == properties.end() ? sharedEmptyString() : it->second;
}

std::string QZProperty::getExpandedProperty(const std::string& name) {
    return getExpandedString(getPropertyValue(name));
}

void QZProperty::setProperty(const std::string& name, const std::string& value) {
    properties[caseInsensitive ? StringUtils::toLower(name) : name] = value;
}

void QZProperty::addProperties(QZProperty& other) { setProperties(other.getPropertyMap()); }

void QZProperty::setProperties(const PropertyMap& newProperties) {
    for (const auto& entry : newProperties) setProperty(entry.first, entry.second);
}

QZProperty::PropertyMap QZProperty::getProperties() { return properties; }

QZProperty::PropertyMap& QZProperty::getPropertyMap() { return properties; }

bool QZProperty::expandString(std::string& text) {
    bool result = true;
    size_t position = 0;
    for (int pass = 0; pass < kExpansionPasses; ++pass) {
        const size_t open = text.find('[', position);
        if (open == std::string::npos) return result;
        const size_t close = text.find(']', open + 1);
        // An unclosed '[' leaves the text as it is; the remaining passes find it again.
        if (close == std::string::npos) continue;
        std::string value;
        if (getProperty(text.substr(open + 1, close - open - 1), value)) {
            if (value == kErrorValue) return false;
            text.replace(open, close - open + 1, value);
            // From the start again, so tokens that the value brought in are expanded too.
            position = 0;
        } else {
            // An unknown name skips past its '[' so later tokens are still tried: "[X][Y]" with
            // only Y held keeps "[X]", expands Y and returns false.
            result = false;
            position = open + 1;
        }
    }
    return result;
}

std::string QZProperty::getExpandedString(const std::string& text) {
    std::string expanded = text;
    expandString(expanded);
    return expanded;
}

std::string QZProperty::getInstallLanguage() {
    // getProperty leaves this default in place when no "InstallLang" is held; "de_DE,fr_FR" gives
    // "de_DE".
    std::string languages = "en_US";
    getProperty("InstallLang", languages);
    std::vector<std::string> items;
    StringUtils::tokenize(items, languages, ",");
    return items.empty() ? languages : items.front();
}

void QZProperty::setCaseInsensitive(bool newState) {
    if (caseInsensitive == newState) return;
    caseInsensitive = newState;
    // Copying, clearing and re-storing lower-cases every name; names that differ only by case
    // merge into one, and the later one in map order wins.
    if (newState && !properties.empty()) {
        PropertyMap copy = properties;
        properties.clear();
        setProperties(copy);
    }
}

}  // namespace QZ
