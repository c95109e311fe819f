// Property lists of application bundles (Contents/Info.plist), XML or binary: the stand-in for
// a bundle's information dictionary. Only the top-level strings and CFBundleDocumentTypes are
// read, by readers of our own that never recurse on the input and keep time and memory within
// a small multiple of the file's size (plist_formats.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

// Files larger than this are not property lists this tool reads.
constexpr std::size_t kMaxPlistBytes = 4 * 1024 * 1024;

// How reading a property list ended.
enum class PlistRead {
    kRead,     // read; the top level is a dictionary
    kMissing,  // the file or a folder on its way is not there (ENOENT, ENOTDIR)
    kRefused,  // not a list the tool reads: a user's link or a loop, a name too long, a socket,
               // FIFO or device (platform::isRefusedShape), too large, malformed (for XML: nested
               // beyond libxml2's limit, or declaring an entity), unfolding into more than its
               // size allows, or its top level is not a dictionary
    kFailed,   // the file could not be looked at or read (an I/O error, a refused permission,
               // no descriptor or memory left); the errno is handed back
};

// One entry of CFBundleDocumentTypes.
struct DocumentType {
    std::string role;                     // CFBundleTypeRole ("Editor", "Viewer", ...)
    std::vector<std::string> extensions;  // CFBundleTypeExtensions
};

// The parts of an information dictionary the tool reads.
struct InfoPlist {
    // Every top-level key whose value is a string (the last entry of a key decides; a string
    // holding U+0000 or an unpaired surrogate is none, nor is a key holding one).
    std::map<std::string, std::string> strings;
    std::vector<DocumentType> documentTypes;

    // The string value of `key`; "" when it is missing or not a string.
    std::string value(const std::string& key) const;
};

// Reads the property list at the absolute `path` (XML or binary) into `out`; `out` is
// untouched unless the result is kRead, and `error` holds the errno of kFailed. The file is
// opened once, without blocking and following only root's own links (openFile with rootsLinks()),
// and must be a regular file of at most kMaxPlistBytes.
PlistRead loadPropertyList(const std::string& path, InfoPlist& out, int& error);

// The parsing half of loadPropertyList, on the file's bytes ("bplist" first: binary, else
// XML): kRead, kRefused, or kFailed when memory ran out.
PlistRead parsePropertyList(const std::string& bytes, InfoPlist& out);

// loadPropertyList that only tells whether the list was read.
bool readPropertyList(const std::string& path, InfoPlist& out);

// The list of `<bundlePath>/Contents/Info.plist`, as loadPropertyList.
PlistRead loadInfoPlist(const std::string& bundlePath, InfoPlist& out, int& error);
bool readInfoPlist(const std::string& bundlePath, InfoPlist& out);

}  // namespace platform
