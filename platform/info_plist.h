// Property lists of application bundles (Contents/Info.plist), XML or binary, over libplist:
// the stand-in for a bundle's information dictionary.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace platform {

// Files larger than this are not property lists this tool reads.
constexpr std::size_t kMaxPlistBytes = 4 * 1024 * 1024;

// One entry of CFBundleDocumentTypes.
struct DocumentType {
    std::string role;                     // CFBundleTypeRole ("Editor", "Viewer", ...)
    std::vector<std::string> extensions;  // CFBundleTypeExtensions
};

// The parts of an information dictionary the tool reads.
struct InfoPlist {
    std::map<std::string, std::string> strings;  // every top-level key whose value is a string
    std::vector<DocumentType> documentTypes;

    // The string value of `key`; "" when it is missing or not a string.
    std::string value(const std::string& key) const;
};

// Reads the property list at `path` (XML or binary) into `out`. False, `out` untouched, when
// the file is missing, unreadable, too large, not a property list, or its top level is not a
// dictionary.
bool readPropertyList(const std::string& path, InfoPlist& out);

// Reads `<bundlePath>/Contents/Info.plist`; false as for readPropertyList.
bool readInfoPlist(const std::string& bundlePath, InfoPlist& out);

}  // namespace platform
