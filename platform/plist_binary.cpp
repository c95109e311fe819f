// The binary property list: a header "bplist00", the objects, a table of their offsets and a
// 32-byte trailer naming the table, the sizes of offsets and references and the top object.
// Containers hold references (indexes into the offset table), so one object may be named from
// many places, and a hostile list names one large object over and over or nests containers
// without end. The reader therefore never follows a reference it does not need, walks each
// container it needs once, and pays every reference followed and every byte it hands out from
// a budget proportional to the list's size.
#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/plist_formats.h"

namespace platform {

namespace {

constexpr uint64_t kHeaderBytes = 8;
constexpr uint64_t kTrailerBytes = 32;

// Object kinds: the high nibble of an object's marker byte.
constexpr unsigned kAsciiString = 0x5;
constexpr unsigned kUtf16String = 0x6;
constexpr unsigned kArray = 0xA;
constexpr unsigned kDict = 0xD;

enum class Decoded {
    kDone,       // done; the object was what was asked for
    kOther,      // the object is of another kind, or a string the tool cannot use (see below)
    kMalformed,  // the list is malformed: refuse it
    kSpent,      // the budget is spent: the list unfolds into more than its size allows
};

// Appends the UTF-8 form of `code` (a scalar value, not a surrogate) to `out`.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class BinaryList {
public:
    explicit BinaryList(const std::string& bytes)
        : bytes_(bytes), budget_(4 * static_cast<uint64_t>(bytes.size()) + 65536) {}

    PlistRead read(InfoPlist& out) {
        if (!readTrailer()) return PlistRead::kRefused;
        InfoPlist result;
        const Decoded top = readTopDictionary(result);
        if (top != Decoded::kDone) return PlistRead::kRefused;
        out = std::move(result);
        return PlistRead::kRead;
    }

private:
    unsigned char byteAt(uint64_t at) const { return static_cast<unsigned char>(bytes_[at]); }

    // Big-endian unsigned number of `size` (1 to 8) bytes at `at`, which the caller has checked.
    uint64_t bigEndianAt(uint64_t at, uint64_t size) const {
        uint64_t value = 0;
        for (uint64_t i = 0; i < size; ++i) value = value << 8 | byteAt(at + i);
        return value;
    }

    // The trailer, and an offset table whose every entry points into the objects: a list that
    // names a place outside them is malformed wherever that place is named from.
    bool readTrailer() {
        const uint64_t size = bytes_.size();
        if (size < kHeaderBytes + 1 + 1 + kTrailerBytes || bytes_.compare(0, kHeaderBytes, "bplist00") != 0)
            return false;
        const uint64_t trailer = size - kTrailerBytes;
        offsetSize_ = byteAt(trailer + 6);
        refSize_ = byteAt(trailer + 7);
        objects_ = bigEndianAt(trailer + 8, 8);
        top_ = bigEndianAt(trailer + 16, 8);
        table_ = bigEndianAt(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        if (table_ <= kHeaderBytes || table_ > trailer) return false;
        if (objects_ == 0 || objects_ > (trailer - table_) / offsetSize_ || top_ >= objects_) return false;
        for (uint64_t i = 0; i < objects_; ++i) {
            const uint64_t offset = bigEndianAt(table_ + i * offsetSize_, offsetSize_);
            if (offset < kHeaderBytes || offset >= table_) return false;
        }
        return true;
    }

    bool spend(uint64_t units) {
        if (units > budget_) {
            budget_ = 0;
            return false;
        }
        budget_ -= units;
        return true;
    }

    uint64_t offsetOf(uint64_t index) const { return bigEndianAt(table_ + index * offsetSize_, offsetSize_); }
    unsigned kindOf(uint64_t index) const { return byteAt(offsetOf(index)) >> 4; }

    // The element count of the object at `offset` and where its contents start: the marker's
    // low nibble, or for 0xF an integer object after the marker.
    bool countOf(uint64_t offset, uint64_t& count, uint64_t& start) const {
        count = byteAt(offset) & 0x0F;
        start = offset + 1;
        if (count != 0x0F) return true;
        if (start >= table_ || (byteAt(start) >> 4) != 0x1) return false;
        const uint64_t size = uint64_t(1) << (byteAt(start) & 0x0F);
        if (size > 8 || size > table_ - start - 1) return false;
        count = bigEndianAt(start + 1, size);
        start += 1 + size;
        return true;
    }

    // The references of the container `index` of kind `kind`: `count` entries (a dictionary's
    // keys, then its values) from `refs` on, all inside the objects.
    Decoded container(uint64_t index, unsigned kind, uint64_t& count, uint64_t& refs) const {
        const uint64_t offset = offsetOf(index);
        if ((byteAt(offset) >> 4) != kind) return Decoded::kOther;
        if (!countOf(offset, count, refs)) return Decoded::kMalformed;
        const uint64_t perEntry = refSize_ * (kind == kDict ? 2 : 1);
        if (count > (table_ - refs) / perEntry) return Decoded::kMalformed;
        return Decoded::kDone;
    }

    // The `k`th reference from `refs` on; false when it names no object of the list.
    bool refAt(uint64_t refs, uint64_t k, uint64_t& index) const {
        index = bigEndianAt(refs + k * refSize_, refSize_);
        return index < objects_;
    }

    // The text of the string object `index` as UTF-8. A string holding U+0000, an unpaired
    // surrogate or (in the ASCII form) a byte above 0x7F is no string the tool can use: kOther,
    // as for an object of another kind. Every byte handed out is paid for.
    Decoded stringOf(uint64_t index, std::string& out) {
        const uint64_t offset = offsetOf(index);
        const unsigned kind = byteAt(offset) >> 4;
        if (kind != kAsciiString && kind != kUtf16String) return Decoded::kOther;
        uint64_t length = 0, start = 0;
        if (!countOf(offset, length, start)) return Decoded::kMalformed;
        const uint64_t unit = kind == kUtf16String ? 2 : 1;
        if (length > (table_ - start) / unit) return Decoded::kMalformed;
        // UTF-8 takes at most 3 bytes per UTF-16 unit (a pair of them 4).
        if (!spend(length * (kind == kUtf16String ? 3 : 1) + 1)) return Decoded::kSpent;
        std::string text;
        text.reserve(static_cast<std::size_t>(length));
        if (kind == kAsciiString) {
            for (uint64_t i = 0; i < length; ++i) {
                const unsigned char c = byteAt(start + i);
                if (c == 0 || c > 0x7F) return Decoded::kOther;
                text += static_cast<char>(c);
            }
        } else {
            for (uint64_t i = 0; i < length; ++i) {
                uint32_t code = static_cast<uint32_t>(bigEndianAt(start + 2 * i, 2));
                if (code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) return Decoded::kOther;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (i + 1 >= length) return Decoded::kOther;
                    const uint32_t low = static_cast<uint32_t>(bigEndianAt(start + 2 * (i + 1), 2));
                    if (low < 0xDC00 || low > 0xDFFF) return Decoded::kOther;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
                appendUtf8(text, code);
            }
        }
        out = std::move(text);
        return Decoded::kDone;
    }

    // Whether the string object `index` is the ASCII text `name`, compared in place so that
    // a long key costs no more than `name` does.
    bool isAsciiName(uint64_t index, const std::string& name) const {
        const uint64_t offset = offsetOf(index);
        const unsigned kind = byteAt(offset) >> 4;
        uint64_t length = 0, start = 0;
        if ((kind != kAsciiString && kind != kUtf16String) || !countOf(offset, length, start)) return false;
        if (length != name.size()) return false;
        const uint64_t unit = kind == kUtf16String ? 2 : 1;
        if (length > (table_ - start) / unit) return false;
        for (uint64_t i = 0; i < length; ++i) {
            const uint64_t c = bigEndianAt(start + unit * i, unit);
            if (c != static_cast<unsigned char>(name[i])) return false;
        }
        return true;
    }

    // A dictionary's keys must be strings. For each key the last entry naming it decides, as
    // when the list is loaded into a dictionary: the entries are visited last first, and
    // `visit(key object, value object)` is called only for the first time a key object is met
    // that way (a key object named again is the same key). Equal texts under different key
    // objects are for `visit` to tell apart.
    template <typename Visit>
    Decoded lastEntries(uint64_t dict, std::vector<bool>& seen, Visit visit) {
        uint64_t count = 0, refs = 0;
        const Decoded shape = container(dict, kDict, count, refs);
        if (shape != Decoded::kDone) return shape;
        if (!spend(count)) return Decoded::kSpent;
        for (uint64_t k = count; k-- > 0;) {
            uint64_t key = 0, value = 0;
            if (!refAt(refs, k, key) || !refAt(refs, count + k, value)) return Decoded::kMalformed;
            const unsigned kind = kindOf(key);
            if (kind != kAsciiString && kind != kUtf16String) return Decoded::kMalformed;
            if (seen[key]) continue;
            seen[key] = true;
            const Decoded done = visit(key, value);
            if (done != Decoded::kDone) return done;
        }
        return Decoded::kDone;
    }

    // Clears the marks lastEntries left for the keys of `dict`, so that the vector serves the
    // next dictionary; costs what lastEntries cost.
    void unmark(uint64_t dict, std::vector<bool>& seen) const {
        uint64_t count = 0, refs = 0;
        if (container(dict, kDict, count, refs) != Decoded::kDone) return;
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t key = 0;
            if (refAt(refs, k, key)) seen[key] = false;
        }
    }

    Decoded readTopDictionary(InfoPlist& result) {
        std::vector<bool> seen(objects_, false);
        std::unordered_set<std::string> decided;  // key texts a later entry already gave
        bool typesDecided = false;
        uint64_t types = objects_;  // the CFBundleDocumentTypes array, when there is one
        const Decoded top = lastEntries(top_, seen, [&](uint64_t key, uint64_t value) {
            std::string name;
            const Decoded keyText = stringOf(key, name);
            if (keyText == Decoded::kOther) return Decoded::kDone;  // a key the tool never asks for
            if (keyText != Decoded::kDone) return keyText;
            if (!decided.insert(name).second) return Decoded::kDone;
            if (!typesDecided && name == "CFBundleDocumentTypes") {
                typesDecided = true;
                if (kindOf(value) == kArray) types = value;
            }
            std::string text;
            const Decoded valueText = stringOf(value, text);
            if (valueText == Decoded::kDone) {
                result.strings[name] = std::move(text);
            } else if (valueText != Decoded::kOther) {
                return valueText;
            }
            return Decoded::kDone;
        });
        if (top != Decoded::kDone) return top;
        if (types == objects_) return Decoded::kDone;
        unmark(top_, seen);
        return readDocumentTypes(types, seen, result.documentTypes);
    }

    // The entries of CFBundleDocumentTypes that are dictionaries, in order. Each entry object is
    // decoded once: an array naming it again gets a copy of what it gave, paid for by size.
    Decoded readDocumentTypes(uint64_t array, std::vector<bool>& seen, std::vector<DocumentType>& types) {
        uint64_t count = 0, refs = 0;
        const Decoded shape = container(array, kArray, count, refs);
        if (shape != Decoded::kDone) return shape;
        if (!spend(count)) return Decoded::kSpent;
        std::unordered_map<uint64_t, std::size_t> decodedAt;  // entry object -> its first place in `types`
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t entry = 0;
            if (!refAt(refs, k, entry)) return Decoded::kMalformed;
            if (kindOf(entry) != kDict) continue;
            const auto earlier = decodedAt.find(entry);
            if (earlier != decodedAt.end()) {
                const DocumentType& copy = types[earlier->second];
                uint64_t size = copy.role.size() + 1;
                for (const std::string& extension : copy.extensions) size += extension.size() + 1;
                if (!spend(size)) return Decoded::kSpent;
                types.push_back(DocumentType(copy));
                continue;
            }
            DocumentType type;
            const Decoded done = readDocumentType(entry, seen, type);
            if (done != Decoded::kDone) return done;
            decodedAt.emplace(entry, types.size());
            types.push_back(std::move(type));
        }
        return Decoded::kDone;
    }

    Decoded readDocumentType(uint64_t dict, std::vector<bool>& seen, DocumentType& type) {
        static const std::string kRole = "CFBundleTypeRole";
        static const std::string kExtensions = "CFBundleTypeExtensions";
        bool roleDecided = false, extensionsDecided = false;
        const Decoded entries = lastEntries(dict, seen, [&](uint64_t key, uint64_t value) {
            if (!roleDecided && isAsciiName(key, kRole)) {
                roleDecided = true;
                const Decoded role = stringOf(value, type.role);
                return role == Decoded::kOther ? Decoded::kDone : role;
            }
            if (!extensionsDecided && isAsciiName(key, kExtensions)) {
                extensionsDecided = true;
                return readExtensions(value, type.extensions);
            }
            return Decoded::kDone;
        });
        unmark(dict, seen);
        return entries;
    }

    Decoded readExtensions(uint64_t array, std::vector<std::string>& extensions) {
        uint64_t count = 0, refs = 0;
        const Decoded shape = container(array, kArray, count, refs);
        if (shape == Decoded::kOther) return Decoded::kDone;  // no list of extensions
        if (shape != Decoded::kDone) return shape;
        if (!spend(count)) return Decoded::kSpent;
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t item = 0;
            if (!refAt(refs, k, item)) return Decoded::kMalformed;
            std::string extension;
            const Decoded text = stringOf(item, extension);
            if (text == Decoded::kDone) {
                extensions.push_back(std::move(extension));
            } else if (text != Decoded::kOther) {
                return text;
            }
        }
        return Decoded::kDone;
    }

    const std::string& bytes_;
    uint64_t budget_;
    uint64_t offsetSize_ = 0, refSize_ = 0, objects_ = 0, top_ = 0, table_ = 0;
};

}  // namespace

PlistRead decodeBinaryList(const std::string& bytes, InfoPlist& out) {
    try {
        return BinaryList(bytes).read(out);
    } catch (const std::bad_alloc&) {
        return PlistRead::kFailed;
    }
}

}  // namespace platform
