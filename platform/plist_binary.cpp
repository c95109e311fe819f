// The binary property list: a header "bplist00", the objects, a table of their offsets and a
// 32-byte trailer naming the table, the sizes of offsets and references and the top object.
// Containers hold references (indexes into the offset table), so one object may be named from
// many places: a writer that stores equal strings once and names one container from many
// places does so in ordinary lists, and a hostile list names one large object over and over or
// nests containers without end. The reader therefore never follows a reference it does not
// need, and reads each object it needs at most once, keeping by object index what it found
// (memo_): naming an object again costs one reference. Strings are compared where they lie
// rather than copied; only the answers asked for are decoded. Every reference walked and every
// byte decoded is still paid from a budget proportional to the list's size, which no list
// whose objects lie apart can spend: only objects laid over one another can.
#include <cstdint>
#include <new>
#include <string>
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

// The UTF-8 form of `code` (a scalar value, not a surrogate) in `out`; its length.
std::size_t utf8Of(uint32_t code, char out[4]) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

void appendUtf8(std::string& out, uint32_t code) {
    char encoded[4];
    out.append(encoded, utf8Of(code, encoded));
}

class BinaryList {
public:
    BinaryList(const std::string& bytes, const PlistQuery& query)
        : bytes_(bytes), query_(query), budget_(4 * static_cast<uint64_t>(bytes.size()) + 65536) {}

    PlistRead read(PlistFacts& out) {
        if (!readTrailer()) return PlistRead::kRefused;
        memo_.assign(static_cast<std::size_t>(objects_), 0);
        PlistFacts facts;
        facts.values.resize(query_.keys.size());
        if (readTopDictionary(facts) != Decoded::kDone) return PlistRead::kRefused;
        out = std::move(facts);
        return PlistRead::kRead;
    }

private:
    // What memo_ holds for an object, by its kind: for a string, that it is a key of the top
    // dictionary already met (kKnown) and that it was compared with the extension asked for and
    // is not it (kNotTheExtension); for a dictionary, that it was read as an entry of the
    // document types (kReadEntry), with the role it gave in kRoleBits; for an array, that it
    // was read as a list of extensions (kKnown), with whether it holds the one asked for
    // (kAnswer). The marks of one kind never read as those of another.
    static constexpr uint8_t kKnown = 0x80;
    static constexpr uint8_t kAnswer = 0x7F;
    static constexpr uint8_t kNotTheExtension = 0x40;     // strings only
    static constexpr uint8_t kReadEntry = kKnown | 0x20;  // dictionaries only, with the role
    static constexpr uint8_t kRoleBits = 0x1F;
    static_assert((kRoleEditor | kRoleViewer | kRoleShell | kRoleNone | kRoleOther) == kRoleBits,
                  "the role bits lie below every mark");

    unsigned char byteAt(uint64_t at) const { return static_cast<unsigned char>(bytes_[at]); }

    // Big-endian unsigned number of `size` (1 to 8) bytes at `at`, which the caller has checked.
    uint64_t bigEndianAt(uint64_t at, uint64_t size) const {
        // References and offsets of one or two bytes are what almost every list holds, and a
        // list that names one object millions of times reads one per name.
        if (size == 1) return byteAt(at);
        if (size == 2) return uint64_t(byteAt(at)) << 8 | byteAt(at + 1);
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

    // Where the string object `index` keeps its `length` units and how wide they are (1 for
    // ASCII, 2 for UTF-16); kOther for an object of another kind.
    Decoded stringAt(uint64_t index, uint64_t& start, uint64_t& length, uint64_t& unit) const {
        const uint64_t offset = offsetOf(index);
        const unsigned kind = byteAt(offset) >> 4;
        if (kind != kAsciiString && kind != kUtf16String) return Decoded::kOther;
        if (!countOf(offset, length, start)) return Decoded::kMalformed;
        unit = kind == kUtf16String ? 2 : 1;
        if (length > (table_ - start) / unit) return Decoded::kMalformed;
        return Decoded::kDone;
    }

    // The `i`th character of a string of `length` units from `start`, as a scalar value, and
    // the units it took; false for a character no string the tool uses may hold: U+0000, an
    // unpaired surrogate or (in the ASCII form) a byte above 0x7F.
    bool characterAt(uint64_t start, uint64_t length, uint64_t unit, uint64_t i, uint32_t& code,
                     uint64_t& units) const {
        units = 1;
        if (unit == 1) {
            code = byteAt(start + i);
            return code != 0 && code <= 0x7F;
        }
        code = static_cast<uint32_t>(bigEndianAt(start + 2 * i, 2));
        if (code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 1 >= length) return false;
            const uint32_t low = static_cast<uint32_t>(bigEndianAt(start + 2 * (i + 1), 2));
            if (low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            units = 2;
        }
        return true;
    }

    // The text of the string object `index` as UTF-8; kOther for an object of another kind or
    // a string the tool cannot use (characterAt). Every byte handed out is paid for.
    Decoded stringOf(uint64_t index, std::string& out) {
        uint64_t start = 0, length = 0, unit = 0;
        const Decoded shape = stringAt(index, start, length, unit);
        if (shape != Decoded::kDone) return shape;
        // UTF-8 takes at most 3 bytes per UTF-16 unit (a pair of them 4).
        if (!spend(length * (unit == 2 ? 3 : 1) + 1)) return Decoded::kSpent;
        std::string text;
        text.reserve(static_cast<std::size_t>(length));
        for (uint64_t i = 0; i < length;) {
            uint32_t code = 0;
            uint64_t units = 0;
            if (!characterAt(start, length, unit, i, code, units)) return Decoded::kOther;
            appendUtf8(text, code);
            i += units;
        }
        out = std::move(text);
        return Decoded::kDone;
    }

    // Whether the string object `index` is the UTF-8 text `text` (kDone) or not (kOther: an
    // object of another kind, a string the tool cannot use, or another text), with ASCII
    // letters of either compared without regard to case when `foldCase`. Compared where the
    // string lies, so that a long string costs no more than `text` does.
    Decoded textIs(uint64_t index, const std::string& text, bool foldCase) const {
        uint64_t start = 0, length = 0, unit = 0;
        const Decoded shape = stringAt(index, start, length, unit);
        if (shape != Decoded::kDone) return shape;
        // Each unit gives at least one byte of UTF-8, an ASCII one exactly one.
        if (length > text.size() || (unit == 1 && length != text.size())) return Decoded::kOther;
        std::size_t at = 0;
        for (uint64_t i = 0; i < length;) {
            uint32_t code = 0;
            uint64_t units = 0;
            if (!characterAt(start, length, unit, i, code, units)) return Decoded::kOther;
            i += units;
            char encoded[4];
            const std::size_t size = utf8Of(code, encoded);
            if (size > text.size() - at) return Decoded::kOther;
            for (std::size_t b = 0; b < size; ++b, ++at) {
                char mine = encoded[b], theirs = text[at];
                if (foldCase) {
                    mine = foldAsciiCase(mine);
                    theirs = foldAsciiCase(theirs);
                }
                if (mine != theirs) return Decoded::kOther;
            }
        }
        return at == text.size() ? Decoded::kDone : Decoded::kOther;
    }

    // A dictionary's keys must be strings that lie inside the objects. For each key the last
    // entry naming it decides, as when the list is loaded into a dictionary: the entries are
    // visited last first, and `visit(key object, value object)` tells whether the walk goes on
    // (kDone) or ends with what it returns.
    template <typename Visit>
    Decoded lastEntries(uint64_t dict, Visit visit) {
        uint64_t count = 0, refs = 0;
        const Decoded shape = container(dict, kDict, count, refs);
        if (shape != Decoded::kDone) return shape;
        if (!spend(count)) return Decoded::kSpent;
        uint64_t checked = objects_;  // the key last found to be a string inside the objects
        for (uint64_t k = count; k-- > 0;) {
            uint64_t key = 0, value = 0;
            if (!refAt(refs, k, key) || !refAt(refs, count + k, value)) return Decoded::kMalformed;
            uint64_t start = 0, length = 0, unit = 0;
            if (key != checked) {
                if (stringAt(key, start, length, unit) != Decoded::kDone) return Decoded::kMalformed;
                checked = key;
            }
            const Decoded done = visit(key, value);
            if (done != Decoded::kDone) return done;
        }
        return Decoded::kDone;
    }

    Decoded readTopDictionary(PlistFacts& facts) {
        static const std::string kTypes = "CFBundleDocumentTypes";
        const std::size_t asked = query_.keys.size();
        std::vector<bool> decided(asked, false);
        std::vector<uint64_t> answeredFrom(asked, objects_);  // the value object of each answer
        bool typesDecided = query_.extension.empty();
        uint64_t types = objects_;  // the CFBundleDocumentTypes array, when there is one
        const Decoded top = lastEntries(top_, [&](uint64_t key, uint64_t value) {
            // A key object named again is the same key, already decided.
            if (memo_[key] & kKnown) return Decoded::kDone;
            memo_[key] = kKnown;
            for (std::size_t i = 0; i < asked; ++i) {
                if (decided[i]) continue;
                const Decoded same = textIs(key, query_.keys[i], false);
                if (same == Decoded::kOther) continue;
                if (same != Decoded::kDone) return same;
                decided[i] = true;
                const Decoded answer = answerFrom(value, i, answeredFrom, facts);
                if (answer != Decoded::kDone) return answer;
            }
            if (!typesDecided) {
                const Decoded same = textIs(key, kTypes, false);
                if (same == Decoded::kDone) {
                    typesDecided = true;
                    if (kindOf(value) == kArray) types = value;
                } else if (same != Decoded::kOther) {
                    return same;
                }
            }
            return Decoded::kDone;
        });
        if (top != Decoded::kDone) return top;
        if (types == objects_) return Decoded::kDone;
        return readDocumentTypes(types, facts.extensionRoles);
    }

    // Answers the `i`th key asked for with the string object `value`; a value that answered an
    // earlier key is not decoded again.
    Decoded answerFrom(uint64_t value, std::size_t i, std::vector<uint64_t>& answeredFrom, PlistFacts& facts) {
        for (std::size_t j = 0; j < answeredFrom.size(); ++j) {
            if (answeredFrom[j] != value) continue;
            facts.values[i] = facts.values[j];
            answeredFrom[i] = value;
            return Decoded::kDone;
        }
        std::string text;
        const Decoded decoded = stringOf(value, text);
        if (decoded == Decoded::kOther) return Decoded::kDone;  // no string: the key is not found
        if (decoded != Decoded::kDone) return decoded;
        facts.values[i].found = true;
        facts.values[i].text = std::move(text);
        answeredFrom[i] = value;
        return Decoded::kDone;
    }

    // The roles of the dictionary entries of CFBundleDocumentTypes that list the extension
    // asked for. An entry named again adds what it gave the first time.
    Decoded readDocumentTypes(uint64_t array, unsigned& roles) {
        uint64_t count = 0, refs = 0;
        const Decoded shape = container(array, kArray, count, refs);
        if (shape != Decoded::kDone) return shape;
        if (!spend(count)) return Decoded::kSpent;
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t entry = 0;
            if (!refAt(refs, k, entry)) return Decoded::kMalformed;
            // Only an entry already read carries both marks: named again, it costs this look.
            if ((memo_[entry] & kReadEntry) != kReadEntry) {
                if (kindOf(entry) != kDict) continue;
                unsigned role = 0;
                const Decoded done = readDocumentType(entry, role);
                if (done != Decoded::kDone) return done;
                memo_[entry] = static_cast<uint8_t>(kReadEntry | role);
            }
            roles |= memo_[entry] & kRoleBits;
        }
        return Decoded::kDone;
    }

    // The role bit of one entry of the document types when it lists the extension, else 0.
    Decoded readDocumentType(uint64_t dict, unsigned& role) {
        static const std::string kRole = "CFBundleTypeRole";
        static const std::string kExtensions = "CFBundleTypeExtensions";
        bool roleDecided = false, extensionsDecided = false, lists = false;
        unsigned named = kRoleOther;
        const Decoded entries = lastEntries(dict, [&](uint64_t key, uint64_t value) {
            if (!roleDecided) {
                const Decoded same = textIs(key, kRole, false);
                if (same == Decoded::kDone) {
                    roleDecided = true;
                    return roleOf(value, named);
                }
                if (same != Decoded::kOther) return same;
            }
            if (!extensionsDecided) {
                const Decoded same = textIs(key, kExtensions, false);
                if (same == Decoded::kDone) {
                    extensionsDecided = true;
                    return listsExtension(value, lists);
                }
                if (same != Decoded::kOther) return same;
            }
            return Decoded::kDone;
        });
        if (entries != Decoded::kDone) return entries;
        role = lists ? named : 0;
        return Decoded::kDone;
    }

    // The DocumentRole bit of the role object `value`, judged where the text lies.
    Decoded roleOf(uint64_t value, unsigned& role) const {
        role = kRoleOther;
        for (const DocumentRoleName& candidate : kDocumentRoleNames) {
            const Decoded same = textIs(value, candidate.text, false);
            if (same == Decoded::kDone) {
                role = candidate.bit;
                break;
            }
            if (same != Decoded::kOther) return same;
        }
        return Decoded::kDone;
    }

    // Whether the array object `array` holds the extension asked for; an array walked once
    // answers every later entry that names it.
    Decoded listsExtension(uint64_t array, bool& lists) {
        lists = false;
        // What memo_ holds means one thing per kind: only an array's mark is an answer here.
        if (kindOf(array) != kArray) return Decoded::kDone;  // no list of extensions
        if (memo_[array] & kKnown) {
            lists = (memo_[array] & kAnswer) != 0;
            return Decoded::kDone;
        }
        uint64_t count = 0, refs = 0;
        const Decoded shape = container(array, kArray, count, refs);
        if (shape != Decoded::kDone) return shape;
        if (!spend(count)) return Decoded::kSpent;
        bool found = false;
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t item = 0;
            if (!refAt(refs, k, item)) return Decoded::kMalformed;
            // Every reference still names an object of the list; a string named again was
            // compared once.
            if (found || (memo_[item] & kNotTheExtension)) continue;
            const Decoded same = textIs(item, query_.extension, true);
            if (same == Decoded::kDone) {
                found = true;
            } else if (same != Decoded::kOther) {
                return same;
            } else if (kindOf(item) == kAsciiString || kindOf(item) == kUtf16String) {
                memo_[item] |= kNotTheExtension;
            }
        }
        memo_[array] = static_cast<uint8_t>(kKnown | (found ? 1 : 0));
        lists = found;
        return Decoded::kDone;
    }

    const std::string& bytes_;
    const PlistQuery& query_;
    uint64_t budget_;
    uint64_t offsetSize_ = 0, refSize_ = 0, objects_ = 0, top_ = 0, table_ = 0;
    // One byte per object: what reading it gave (the marks above).
    std::vector<uint8_t> memo_;
};

}  // namespace

PlistRead decodeBinaryList(const std::string& bytes, const PlistQuery& query, PlistFacts& out) {
    try {
        return BinaryList(bytes, query).read(out);
    } catch (const std::bad_alloc&) {
        return PlistRead::kFailed;
    }
}

}  // namespace platform
