// Path types ("Common", "Library", ...) and the expansion of "[Type]" tokens in recorded
// paths into the folders they name.
#pragma once

#include <map>
#include <string>

// The folder of the path type `type` (exact, case-sensitive name) into `out`, which may still
// begin with another token (e.g. "[Library]/Fonts"). `out` is emptied first; false, `out`
// empty, for an unknown type or a type whose folder cannot be found.
bool getPathForPathType(const std::string& type, std::string& out);

// The first local-domain folder of kind `searchPathDirectory` (platform::SearchPathDirectory),
// without creating it; false, `out` untouched, when that kind has none.
bool urlsForDirectoryFirstPath(int searchPathDirectory, std::string& out);

// `out` := `in` with every token of a known type replaced by its folder; unknown tokens stay.
// `flag` (whether the product is 64-bit) changes nothing here. False only when `out` is empty.
bool expandPathTokens(const std::string& in, std::string& out, bool flag);

// Expands the tokens of one text, remembering each type's fully expanded folder for its life.
class PathTokenExpander {
public:
    PathTokenExpander(char openChar, char closeChar, bool flag)
        : openChar_(openChar), closeChar_(closeChar), flag_(flag) {}
    virtual ~PathTokenExpander() = default;

    // `in` with its tokens expanded, innermost first; tokens brought in by a folder are
    // expanded in later passes, at most 30 passes in a row.
    std::string expand(const std::string& in);

    // From the cache (the expanded folder) or else the path type's folder as the table gives
    // it, whose expansion is then cached. False when the type is unknown or has no folder.
    bool resolveToken(const std::string& name, std::string& value);

    // The caller's flag (whether the product is 64-bit); stored, it changes no folder here.
    bool flag() const { return flag_; }

protected:
    // The path-type lookup; a seam for tests.
    virtual bool lookupPathType(const std::string& name, std::string& value);

private:
    std::map<std::string, std::string> cache_;
    char openChar_;
    char closeChar_;
    bool flag_;
};
