// Property lists of application bundles (Contents/Info.plist), XML or binary: the stand-in for
// a bundle's information dictionary. A reader is asked a few questions (PlistQuery) and keeps
// only their answers (PlistFacts), found while it reads: the string values of a few top-level
// keys, and the roles under which CFBundleDocumentTypes lists one file extension. Nothing else
// of the list is kept or copied, so what a list holds costs its reader time and memory within
// a small multiple of the file's size, however its objects are numbered or named, and costs
// the caller only the answers, each at most as long as the query allows (plist_formats.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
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
               // beyond the parser's limit, or declaring an entity; for binary: one offset given
               // to two object numbers, or objects laid over one another), asking more work
               // than its size allows, or its top level is not a dictionary
    kFailed,   // the file could not be looked at or read (an I/O error, a refused permission,
               // no descriptor or memory left); the errno is handed back
};

// The roles (CFBundleTypeRole) under which document types list a file extension, as bits.
enum DocumentRole : unsigned {
    kRoleEditor = 1u << 0,  // "Editor"
    kRoleViewer = 1u << 1,  // "Viewer"
    kRoleShell = 1u << 2,   // "Shell"
    kRoleNone = 1u << 3,    // "None"
    kRoleOther = 1u << 4,   // any other text, no role, or a role that is no string
};

// What a reader is asked of a list.
struct PlistQuery {
    // Top-level keys whose string values are wanted, compared byte for byte.
    std::vector<std::string> keys;
    // A file extension (UTF-8, compared with CFBundleTypeExtensions entries without regard to
    // ASCII case); "" asks nothing of the document types.
    std::string extension;
    // The longest answer kept, in bytes of UTF-8: a longer string is kept as too long
    // (PlistText::tooLong), never copied.
    std::size_t maxTextBytes = std::numeric_limits<std::size_t>::max();
};

// One answer for a top-level key.
struct PlistText {
    bool found = false;  // the key's value is a string, held in `text` at its length
    std::string text;
    bool tooLong = false;  // the key's value is a string longer than the query allows: not found
};

// The answers to a PlistQuery. For a key given more than once the last entry decides, as when
// the list is loaded into a dictionary; a string holding U+0000 or an unpaired surrogate is
// none, nor is a key holding one. So it is for CFBundleDocumentTypes, and for the role and
// the extensions within each of its entries.
struct PlistFacts {
    std::vector<PlistText> values;  // one per PlistQuery::keys, in its order
    // The DocumentRole bits of the dictionary entries of CFBundleDocumentTypes whose
    // CFBundleTypeExtensions array holds the extension asked for (0: none lists it).
    unsigned extensionRoles = 0;
};

// Reads the property list at the absolute `path` (XML or binary) and answers `query` in `out`;
// `out` is untouched unless the result is kRead, and `error` holds the errno of kFailed. The
// file is opened once, without blocking and following only root's own links (openFile with
// rootsLinks()), and must be a regular file of at most kMaxPlistBytes.
PlistRead loadPropertyList(const std::string& path, const PlistQuery& query, PlistFacts& out, int& error);

// The parsing half of loadPropertyList, on the file's bytes ("bplist" first: binary, else
// XML): kRead, kRefused, or kFailed when memory ran out.
PlistRead parsePropertyList(const std::string& bytes, const PlistQuery& query, PlistFacts& out);

// loadPropertyList that only tells whether the list was read.
bool readPropertyList(const std::string& path, const PlistQuery& query, PlistFacts& out);

// The longest identifier, version, name or executable a bundle's facts hold, in bytes: longer
// than any file name (the executable is one) or any identifier, name or version a bundle
// gives, and so longer than anything the tool compares them with or prints of them. What a
// bundle keeps is bounded by this, whatever its list holds.
constexpr std::size_t kMaxBundleTextBytes = 255;

// What a bundle's Info.plist says of it: the few facts the registry keeps.
struct BundleFacts {
    std::string identifier;  // CFBundleIdentifier
    std::string version;     // CFBundleVersion
    std::string name;        // CFBundleName
    std::string executable;  // CFBundleExecutable
    // The DocumentRole bits under which the bundle's document types list the extension the
    // reader was asked about (0 when none was asked or none lists it).
    unsigned extensionRoles = 0;
    // The first of the keys above whose string is longer than kMaxBundleTextBytes ("" when
    // none is): its field is left empty, and the bundle is no application the tool can use.
    std::string tooLong;
};

// The question a bundle's facts answer: the keys of BundleFacts, each answer at most
// kMaxBundleTextBytes long, and the roles under which it lists `extension` ("" for none).
PlistQuery bundleQuery(const std::string& extension);

// Reads the Info.plist of bundles during one scan, asked the bundleQuery of one extension. A
// file reached under several names (hard links, or root's links to one bundle's folder) is
// read once: the file each list was read from is known by its device and inode, as fstat
// gives them for the descriptor read, and what its first read gave answers every later name.
// So a scan reads and keeps no more than its files and bundles, whatever names them.
class InfoPlistReader {
public:
    explicit InfoPlistReader(std::string extension);
    // The list of `<bundlePath>/Contents/Info.plist`, as loadPropertyList, or what the same
    // file gave before.
    PlistRead load(const std::string& bundlePath, BundleFacts& out, int& error);

private:
    struct Read {
        PlistRead result;
        int error;
        BundleFacts facts;
    };
    std::string extension_;
    std::map<std::pair<dev_t, ino_t>, Read> read_;
};

// The list of `<bundlePath>/Contents/Info.plist`, as loadPropertyList, asked the bundleQuery
// of `extension`.
PlistRead loadInfoPlist(const std::string& bundlePath, const std::string& extension, BundleFacts& out, int& error);
bool readInfoPlist(const std::string& bundlePath, const std::string& extension, BundleFacts& out);

}  // namespace platform
