// A bag of named string properties that can expand "[Name]" tokens in a text with the values
// it holds; the recorded-products writer uses it to put an install folder into stored paths.
#pragma once

#include <map>
#include <string>

namespace QZ {

class QZProperty {
public:
    typedef std::map<std::string, std::string> PropertyMap;

    QZProperty() = default;
    // Not virtual: bags are never deleted through a base pointer.
    ~QZProperty() = default;

    // True with the value in `out`; false, `out` untouched, when the name is not held.
    virtual bool getProperty(const std::string& name, std::string& out);
    // The stored value, or a shared empty string when the name is not held.
    virtual const std::string& getPropertyValue(const std::string& name);
    // The value of the name with its tokens expanded.
    virtual std::string getExpandedProperty(const std::string& name);
    // Stores the value, replacing an earlier one (the name lower-cased in case-insensitive mode).
    virtual void setProperty(const std::string& name, const std::string& value);
    virtual void addProperties(QZProperty& other);
    virtual void setProperties(const PropertyMap& properties);
    virtual PropertyMap getProperties();
    virtual PropertyMap& getPropertyMap();
    // Replaces each "[Name]" token by its value, again and again, for at most 32 passes. True
    // when every token met was expanded; false for an unknown name, or at once (text kept as
    // far as it got) for a value "<<ERROR>>".
    virtual bool expandString(std::string& text);
    // An expanded copy; whether everything expanded is not reported.
    virtual std::string getExpandedString(const std::string& text);
    // The first of the comma-separated "InstallLang" languages; "en_US" when none is held.
    virtual std::string getInstallLanguage();

    // Where the name is: the exact name first, then (case-insensitive mode) the lower-cased one.
    PropertyMap::iterator findProperty(const std::string& name);
    // Switching on stores every held name lower-cased; switching off keeps names as they are.
    void setCaseInsensitive(bool caseInsensitive);

private:
    PropertyMap properties;
    bool caseInsensitive = false;
};

}  // namespace QZ
