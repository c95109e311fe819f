/*
 * Turns the raw bytes of a file reference (bookmark data, an alias file that wraps bookmark data,
 * or a big-endian alias record) into an absolute path without touching the file system, except for
 * the final stat in resolveFileReference. Every read goes through Bytes, which bounds-checks each
 * offset, so a malformed blob gives false rather than a read past its end. fileReferenceKind sorts
 * a blob by its header, and the public entry points pass it on. Bookmarks go from their header to
 * a data area, then a table of contents, then the path components, a file URL or an embedded alias
 * record. Alias records walk their tagged fields and join the target with the mount point. `path`
 * is written only on success, and every name and result is checked for valid UTF-8, NUL bytes and
 * "." or ".." components.
 */
#include "platform/file_references.h"

#include <sys/stat.h>

#include <set>

namespace platform {

namespace {

// Bounds-checked view of a byte range; every read says whether it fitted.
class Bytes {
public:
    Bytes(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    uint64_t size() const { return size_; }
    // Written so that offset + length never has to be computed: a huge length from a blob cannot
    // wrap around and pass the check.
    bool fits(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    bool u32le(uint64_t offset, uint32_t& out) const {
        if (!fits(offset, 4)) return false;
        const uint8_t* p = data_ + offset;
        out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return true;
    }
    bool u16be(uint64_t offset, uint16_t& out) const {
        if (!fits(offset, 2)) return false;
        out = uint16_t(data_[offset] << 8 | data_[offset + 1]);
        return true;
    }
    bool text(uint64_t offset, uint64_t length, std::string& out) const {
        if (!fits(offset, length)) return false;
        out.assign(reinterpret_cast<const char*>(data_ + offset), length);
        return true;
    }
    // Checks byte by byte, so a blob shorter than the magic gives false instead of reading past
    // its end.
    bool startsWith(uint64_t offset, const char* magic) const {
        for (uint64_t i = 0; magic[i]; ++i) {
            if (!fits(offset + i, 1) || data_[offset + i] != uint8_t(magic[i])) return false;
        }
        return true;
    }
    // Does no bounds check of its own; every caller has checked fits(offset, length) first.
    Bytes slice(uint64_t offset, uint64_t length) const { return Bytes(data_ + offset, length); }

private:
    const uint8_t* data_;
    uint64_t size_;
};

// Rejects overlong forms, code points above 0x10FFFF and surrogates, so for example the two bytes
// C0 AF (an overlong "/") fail the minimum for one extra byte, 0x80.
bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last continuation byte, so a sequence cut off at the end
        // of the string is refused.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A path component from a blob: a name, never a way up or into another folder.
bool validComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && validUtf8(name);
}

// An absolute path from a blob: valid UTF-8, no NUL, no "." or ".." components.
bool validAbsolutePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || !validUtf8(path)) return false;
    // Empty components between two slashes are not refused; only "." and ".." are.
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        if (name == "." || name == "..") return false;
        start = end + 1;
    }
    return true;
}

bool aliasRecordPath(const Bytes& blob, std::string& path, int depth);

// ---- Bookmark data ----

const uint32_t kTypeString = 0x0101;
const uint32_t kTypeData = 0x0201;
const uint32_t kTypeArray = 0x0601;
const uint32_t kTypeUrl = 0x0901;
const uint32_t kTypeToc = 0xFFFFFFFE;
const uint32_t kKeyPath = 0x1004;
const uint32_t kKeyUrl = 0x1003;
const uint32_t kKeyEmbeddedAlias = 0xFE00;
const uint32_t kMaxTocEntries = 1024;

struct Record {
    uint32_t type = 0;
    uint64_t payload = 0;  // offset of the payload in the data area
    uint32_t length = 0;
};

// A record is a little-endian length, then a type, then `length` payload bytes, all of which must
// lie inside the area.
bool readRecord(const Bytes& area, uint64_t offset, Record& record) {
    uint32_t length = 0;
    if (!area.u32le(offset, length) || !area.u32le(offset + 4, record.type)) return false;
    if (!area.fits(offset + 8, length)) return false;
    record.payload = offset + 8;
    record.length = length;
    return true;
}

bool readString(const Bytes& area, uint64_t offset, std::string& out) {
    Record record;
    if (!readRecord(area, offset, record) || record.type != kTypeString) return false;
    return area.text(record.payload, record.length, out);
}

// The array's payload holds 4-byte offsets to string records. With no elements the path is "/";
// with elements "a" and "b" it is "/a/b".
bool pathFromComponents(const Bytes& area, uint64_t arrayOffset, std::string& path) {
    Record array;
    if (!readRecord(area, arrayOffset, array) || array.type != kTypeArray || array.length % 4 != 0) return false;
    std::string joined;
    for (uint32_t i = 0; i < array.length / 4; ++i) {
        uint32_t elementOffset = 0;
        if (!area.u32le(array.payload + 4ull * i, elementOffset)) return false;
        // Elements must be strings, so an element pointing back at the array (or at any
        // other container) is refused rather than followed.
        std::string name;
        if (elementOffset == arrayOffset || !readString(area, elementOffset, name) || !validComponent(name))
            return false;
        joined += "/" + name;
    }
    path = joined.empty() ? "/" : joined;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool pathFromFileUrl(const std::string& url, std::string& path) {
    std::string rest;
    if (url.compare(0, 16, "file://localhost") == 0)
        rest = url.substr(16);
    else if (url.compare(0, 7, "file://") == 0)
        rest = url.substr(7);
    else
        return false;
    std::string decoded;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // i + 2 is the index of the second hex digit, so an escape cut off at the end of the
            // URL fails.
            if (i + 2 >= rest.size()) return false;
            int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
            if (hi < 0 || lo < 0) return false;
            decoded += char(hi * 16 + lo);
            i += 2;
        } else {
            decoded += rest[i];
        }
    }
    while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
    if (!validAbsolutePath(decoded)) return false;
    path = decoded;
    return true;
}

// The area starts with the offset of its table of contents. The table holds a type word at +4 and
// an entry count at +16, and from +20 the 12-byte entries, each a key and then a record offset.
bool bookmarkAreaPath(const Bytes& area, std::string& path, int depth) {
    uint32_t tocOffset = 0;
    if (!area.u32le(0, tocOffset) || tocOffset == 0) return false;
    uint32_t type = 0, count = 0;
    if (!area.u32le(tocOffset + 4, type) || type != kTypeToc) return false;
    if (!area.u32le(tocOffset + 16, count) || count > kMaxTocEntries) return false;
    // Checking the whole table once is why the entry reads below can ignore their results.
    if (!area.fits(tocOffset + 20, 12ull * count)) return false;

    // The first entry of a key wins; unknown keys are skipped.
    bool havePath = false, haveUrl = false, haveAlias = false;
    uint32_t pathOffset = 0, urlOffset = 0, aliasOffset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t key = 0, offset = 0;
        area.u32le(tocOffset + 20 + 12ull * i, key);
        area.u32le(tocOffset + 24 + 12ull * i, offset);
        if (key == kKeyPath && !havePath)
            havePath = true, pathOffset = offset;
        else if (key == kKeyUrl && !haveUrl)
            haveUrl = true, urlOffset = offset;
        else if (key == kKeyEmbeddedAlias && !haveAlias)
            haveAlias = true, aliasOffset = offset;
    }
    // When more than one kind of key is present, the path components are used first, then the URL,
    // then the embedded alias. A chosen key whose record fails gives false; the code does not fall
    // back to the next kind.
    if (havePath) return pathFromComponents(area, pathOffset, path);
    if (haveUrl) {
        Record record;
        std::string url;
        return readRecord(area, urlOffset, record) && record.type == kTypeUrl &&
               area.text(record.payload, record.length, url) && pathFromFileUrl(url, path);
    }
    if (haveAlias) {
        Record record;
        return readRecord(area, aliasOffset, record) && record.type == kTypeData &&
               aliasRecordPath(area.slice(record.payload, record.length), path, depth + 1);
    }
    return false;
}

// Both layouts only locate the data area within the blob. The "bookmark" wrapper gives the area's
// start and length at 16 and 24. The plain header gives the total size at 4 and the area's start
// at 12, and the area runs from that start to the total.
bool bookmarkPath(const Bytes& blob, std::string& path, int depth) {
    uint64_t start = 0, length = 0;
    if (blob.startsWith(0, "book") && blob.startsWith(8, "mark")) {
        // Finder alias file: the data area is described by the wrapper header.
        uint32_t areaStart = 0, areaLength = 0;
        if (!blob.u32le(16, areaStart) || !blob.u32le(24, areaLength)) return false;
        start = areaStart;
        length = areaLength;
        if (start < 32) return false;
    } else if (blob.startsWith(0, "book") || blob.startsWith(0, "alis")) {
        uint32_t total = 0, areaStart = 0;
        if (!blob.u32le(4, total) || !blob.u32le(12, areaStart)) return false;
        // The area must hold at least its 4-byte table-of-contents offset, and the total size
        // given must not exceed the blob.
        if (areaStart < 16 || uint64_t(areaStart) + 4 > total || total > blob.size()) return false;
        start = areaStart;
        length = total - areaStart;
    } else {
        return false;
    }
    if (!blob.fits(start, length)) return false;
    return bookmarkAreaPath(blob.slice(start, length), path, depth);
}

// ---- Alias records (big-endian) ----

const int kMaxAliasDepth = 2;

bool aliasRecordPath(const Bytes& blob, std::string& path, int depth) {
    if (depth > kMaxAliasDepth) return false;
    uint16_t recordSize = 0, version = 0;
    if (!blob.u16be(4, recordSize) || !blob.u16be(6, version)) return false;
    // Only versions 2 and 3 are read, and each has its own fixed header size where the tagged
    // fields begin. Any other version gives 0 and is refused.
    uint64_t tagStart = version == 2 ? 150 : version == 3 ? 58 : 0;
    if (tagStart == 0 || recordSize < tagStart || recordSize > blob.size()) return false;
    const Bytes record = blob.slice(0, recordSize);

    bool haveTarget = false, haveMount = false, ended = false;
    std::string target, mount;
    uint64_t pos = tagStart;
    // Each field is a 16-bit tag and a 16-bit length, followed by its data padded to an even size.
    // A field of length 5 at pos 150 moves pos to 160, and tag 0xFFFF ends the list. Only the
    // first tag 18 (the target) and the first tag 19 (the mount) are kept.
    while (record.fits(pos, 4)) {
        uint16_t tag = 0, length = 0;
        record.u16be(pos, tag);
        record.u16be(pos + 2, length);
        if (tag == 0xFFFF) {
            ended = true;
            break;
        }
        if (!record.fits(pos + 4, length)) return false;
        if (tag == 18 && !haveTarget) haveTarget = record.text(pos + 4, length, target);
        if (tag == 19 && !haveMount) haveMount = record.text(pos + 4, length, mount);
        pos += 4 + length + (length & 1);
    }
    // A record that runs out before its end tag was cut short.
    if (!ended || !haveTarget) return false;
    // Without a mount field, the target is read as relative to "/".
    if (!haveMount) mount = "/";
    if (target.find('\0') != std::string::npos || !validUtf8(target) || !validAbsolutePath(mount)) return false;

    std::string base = mount;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string result;
    // A target that already begins with the mount, such as "/Volumes/D/x" under "/Volumes/D", is
    // kept as it is. Otherwise its leading slashes are stripped and it is joined to the mount, so
    // "x" under "/Volumes/D" becomes "/Volumes/D/x".
    if (!base.empty() && target.compare(0, base.size() + 1, base + "/") == 0) {
        result = target;
    } else {
        size_t skip = target.find_first_not_of('/');
        std::string rest = skip == std::string::npos ? "" : target.substr(skip);
        result = rest.empty() ? (base.empty() ? "/" : base) : base + "/" + rest;
    }
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    if (!validAbsolutePath(result)) return false;
    path = result;
    return true;
}

}  // namespace

// Classifies by header alone, without checking the rest. "book" with "mark" at 8 is an alias file.
// Any other "book", or an "alis" blob whose start field is 48 and whose length equals the data
// size, is bookmark data. A version 2 or 3 record whose size fits the data is an alias record.
FileReferenceKind fileReferenceKind(const std::vector<uint8_t>& data) {
    const Bytes blob(data.data(), data.size());
    if (blob.startsWith(0, "book")) {
        return blob.startsWith(8, "mark") ? FileReferenceKind::AliasFile : FileReferenceKind::BookmarkData;
    }
    uint32_t length = 0, start = 0;
    if (blob.startsWith(0, "alis") && blob.u32le(4, length) && blob.u32le(12, start) && start == 48 &&
        length == data.size())
        return FileReferenceKind::BookmarkData;
    uint16_t recordSize = 0, version = 0;
    if (blob.u16be(4, recordSize) && blob.u16be(6, version)) {
        if ((version == 2 && recordSize >= 150 && recordSize <= data.size()) ||
            (version == 3 && recordSize >= 58 && recordSize <= data.size()))
            return FileReferenceKind::AliasRecord;
    }
    return FileReferenceKind::Unknown;
}

bool aliasRecordTargetPath(const std::vector<uint8_t>& data, std::string& path) {
    if (fileReferenceKind(data) != FileReferenceKind::AliasRecord) return false;
    return aliasRecordPath(Bytes(data.data(), data.size()), path, 0);
}

bool bookmarkTargetPath(const std::vector<uint8_t>& data, std::string& path) {
    FileReferenceKind kind = fileReferenceKind(data);
    if (kind != FileReferenceKind::BookmarkData && kind != FileReferenceKind::AliasFile) return false;
    return bookmarkPath(Bytes(data.data(), data.size()), path, 0);
}

bool fileReferenceTargetPath(const std::vector<uint8_t>& data, std::string& path) {
    switch (fileReferenceKind(data)) {
        case FileReferenceKind::AliasRecord: return aliasRecordTargetPath(data, path);
        case FileReferenceKind::BookmarkData:
        case FileReferenceKind::AliasFile: return bookmarkTargetPath(data, path);
        default: return false;
    }
}

// The target must also exist. stat follows links, so a link whose target exists counts. On any
// failure `path` is left unchanged.
bool resolveFileReference(const std::vector<uint8_t>& data, std::string& path) {
    std::string target;
    if (!fileReferenceTargetPath(data, target)) return false;
    struct stat st;
    if (stat(target.c_str(), &st) != 0) return false;
    path = target;
    return true;
}

}  // namespace platform
