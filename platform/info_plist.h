// Property lists of application bundles (Contents/Info.plist), XML or binary, over libplist:
// the stand-in for a bundle's information dictionary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

// Files larger than this are not property lists this tool reads.
constexpr std::size_t kMaxPlistBytes = 4 * 1024 * 1024;
// Nor are lists nested deeper than this (a real Info.plist is a few levels deep), nor lists
// that would unfold into more nodes than this (a binary list may name one object many times).
constexpr unsigned kMaxPlistDepth = 64;
constexpr uint64_t kMaxPlistNodes = 1u << 18;

// How reading a property list ended.
enum class PlistRead {
    kRead,     // read; the top level is a dictionary
    kMissing,  // the file or a folder on its way is not there (ENOENT, ENOTDIR)
    kRefused,  // not a list the tool reads: a user's link or a loop, a name too long, a socket,
               // FIFO or device (platform::isRefusedShape), too large, malformed,
               // nested too deep, unfolding too far, or its top level is not a dictionary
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
    std::map<std::string, std::string> strings;  // every top-level key whose value is a string
    std::vector<DocumentType> documentTypes;

    // The string value of `key`; "" when it is missing or not a string.
    std::string value(const std::string& key) const;
};

// Reads the property list at the absolute `path` (XML or binary) into `out`; `out` is
// untouched unless the result is kRead, and `error` holds the errno of kFailed. The file is
// opened once, without blocking and following only root's own links (openFileFollowingRootLinks),
// and must be a regular file of at most kMaxPlistBytes; every shape that could stall or crash the reader is
// refused before the list is parsed.
PlistRead loadPropertyList(const std::string& path, InfoPlist& out, int& error);

// The parsing half of loadPropertyList, on the file's bytes: kRead, kRefused, or kFailed when
// memory ran out.
PlistRead parsePropertyList(const std::string& bytes, InfoPlist& out);

// loadPropertyList that only tells whether the list was read.
bool readPropertyList(const std::string& path, InfoPlist& out);

// The list of `<bundlePath>/Contents/Info.plist`, as loadPropertyList.
PlistRead loadInfoPlist(const std::string& bundlePath, InfoPlist& out, int& error);
bool readInfoPlist(const std::string& bundlePath, InfoPlist& out);

// Whether `bytes` may be handed to the parser: a binary list whose objects all lie inside it,
// hold no key with a NUL, form no cycle, nest at most kMaxPlistDepth deep and unfold into at
// most kMaxPlistNodes nodes; a text list whose elements nest at most kMaxPlistDepth deep.
// Costs time linear in the size of `bytes`.
bool plistBytesAcceptable(const std::string& bytes);

}  // namespace platform
