// The binary property list: a header "bplist00", the objects, a table of their offsets and a
// 32-byte trailer naming the table, the sizes of offsets and references and the top object.
// Containers hold references (indexes into the offset table), so one object may be named from
// many places: a writer that stores equal strings once and names one container from many
// places does so in ordinary lists, and a hostile list names one large object over and over,
// nests containers without end, gives one object many numbers or lays objects over one
// another. The reader therefore never follows a reference it does not need, and reads each
// object it needs at most once in each part it plays (a key of the top dictionary, an entry of
// the document types, a key or a role of such an entry, a list of extensions or one of them,
// an answer), keeping by object number what it found (memo_): naming an object again costs
// one reference. So that a number names one object, two numbers of one offset are refused;
// so that an object's bytes are its own, every object looked into claims its bytes, and one
// lying over bytes another has claimed is refused (claimed_). No writer makes either. Strings
// are compared where they lie, by their length first, rather than copied; only the answers
// asked for are decoded, and one longer than the query allows is measured, never copied.
// Every byte of a reference walked, a string compared or an answer decoded is paid from a
// budget that what a list of objects lying apart may need never exhausts.
#include <algorithm>
#include <cstdint>
#include <cstring>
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
    kSpent,      // the budget is spent: the list asks more work than its size allows
};

// The bytes of the UTF-8 form of `code` (a scalar value, not a surrogate).
std::size_t utf8Length(uint32_t code) { return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4; }

void appendUtf8(std::string& out, uint32_t code) {
    char encoded[4];
    const std::size_t size = utf8Length(code);
    if (size == 1) {
        encoded[0] = static_cast<char>(code);
    } else if (size == 2) {
        encoded[0] = static_cast<char>(0xC0 | (code >> 6));
        encoded[1] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (size == 3) {
        encoded[0] = static_cast<char>(0xE0 | (code >> 12));
        encoded[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        encoded[2] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        encoded[0] = static_cast<char>(0xF0 | (code >> 18));
        encoded[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        encoded[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        encoded[3] = static_cast<char>(0x80 | (code & 0x3F));
    }
    out.append(encoded, size);
}

// The scalar value of the well-formed UTF-8 character at `at` of `text`, and its length in
// bytes; 0 for one that is not well-formed or is U+0000, which no string the tool uses holds.
std::size_t scalarAt(const std::string& text, std::size_t at, uint32_t& code) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t size = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return lead != 0 ? 1 : 0;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (size > text.size() - at) return 0;
    for (std::size_t k = 1; k < size; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return size;
}

// A text the reader looks for (a key asked, a role, the extension), with the lengths of the
// two forms a string object may hold it in: ASCII bytes, and UTF-16 units. A form the text has
// none of (not ASCII, or not UTF-8 the tool can use) matches no object, so that an object is
// compared only when it is as long as the text.
struct Wanted {
    const std::string* text = nullptr;
    bool inAscii = false;
    bool inUtf16 = false;
    uint64_t units = 0;  // UTF-16 units
    // The units as the list stores them (big-endian), made when a string of their length is
    // first compared with them: a list asks this memory only by holding such a string.
    std::string utf16;
    bool madeUtf16 = false;
};

Wanted wantedOf(const std::string& text) {
    Wanted wanted;
    wanted.text = &text;
    bool ascii = true;
    uint64_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const std::size_t size = scalarAt(text, at, code);
        if (size == 0) return wanted;
        ascii = ascii && code < 0x80;
        units += code >= 0x10000 ? 2 : 1;
        at += size;
    }
    wanted.inAscii = ascii;
    wanted.inUtf16 = true;
    wanted.units = units;
    return wanted;
}

// The UTF-16 form of `wanted` (inUtf16), made once.
const std::string& utf16Of(Wanted& wanted) {
    if (wanted.madeUtf16) return wanted.utf16;
    const std::string& text = *wanted.text;
    std::string units;
    units.reserve(static_cast<std::size_t>(2 * wanted.units));
    auto put = [&units](uint32_t unit) {
        units += static_cast<char>(unit >> 8);
        units += static_cast<char>(unit & 0xFF);
    };
    for (std::size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        at += scalarAt(text, at, code);
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    wanted.utf16 = std::move(units);
    wanted.madeUtf16 = true;
    return wanted.utf16;
}

class BinaryList {
public:
    BinaryList(const std::string& bytes, const PlistQuery& query)
        : bytes_(bytes),
          data_(reinterpret_cast<const unsigned char*>(bytes.data())),
          query_(query),
          // What a list whose objects lie apart needs at most: each object's bytes once for
          // each part it plays, a key of the top dictionary compared with every key asked.
          budget_((static_cast<uint64_t>(query.keys.size()) + 9) * static_cast<uint64_t>(bytes.size()) + 65536),
          granted_(budget_) {
        static const std::string kTypes = "CFBundleDocumentTypes";
        static const std::string kRole = "CFBundleTypeRole";
        static const std::string kExtensions = "CFBundleTypeExtensions";
        static const std::vector<std::string> kRoles = [] {
            std::vector<std::string> texts;
            for (const DocumentRoleName& name : kDocumentRoleNames) texts.push_back(name.text);
            return texts;
        }();
        for (const std::string& key : query_.keys) keys_.push_back(wantedOf(key));
        types_ = wantedOf(kTypes);
        roleKey_ = wantedOf(kRole);
        extensionsKey_ = wantedOf(kExtensions);
        for (const std::string& role : kRoles) roles_.push_back(wantedOf(role));
        extension_ = wantedOf(query_.extension);
    }

    PlistRead read(PlistFacts& out) {
        if (!readTrailer()) return PlistRead::kRefused;
        memo_.assign(static_cast<std::size_t>(objects_), 0);
        PlistFacts facts;
        facts.values.resize(query_.keys.size());
        if (readTopDictionary(facts) != Decoded::kDone) return PlistRead::kRefused;
        out = std::move(facts);
        return PlistRead::kRead;
    }

    // The bytes read and compared so far.
    uint64_t work() const { return granted_ - budget_; }

private:
    // What memo_ holds for an object, each mark in bits of its own, so that none reads as
    // another and none needs the object's kind looked up again: that its bytes are claimed
    // (kClaimed, see claim); that it was met as a key of the top dictionary (kTopKey); that it
    // was judged as an item of a list of extensions and is not the one asked for
    // (kNotTheExtension); what it is as a key of a document type (kEntryKey*); what it is as a
    // role (kRoleValue*: the role's place in kDocumentRoleNames plus one, or kRoleValueOther);
    // that it was read as an entry of the document types (kReadEntry), with the role it gave
    // (kEntryRoles, 0 when it lists no extension asked for or is no dictionary); and that it was
    // read as a list of extensions (kWalked), with whether it holds the one asked for (kHolds).
    using Marks = uint16_t;
    static constexpr Marks kClaimed = 0x8000;
    static constexpr Marks kTopKey = 0x0001;
    static constexpr Marks kNotTheExtension = 0x0002;
    static constexpr Marks kEntryKeyMask = 0x000C;
    static constexpr Marks kEntryKeyOther = 0x0004;       // neither key below
    static constexpr Marks kEntryKeyRole = 0x0008;        // "CFBundleTypeRole"
    static constexpr Marks kEntryKeyExtensions = 0x000C;  // "CFBundleTypeExtensions"
    static constexpr unsigned kRoleValueShift = 4;
    static constexpr Marks kRoleValueMask = 0x0070;
    static constexpr unsigned kRoleValueOther = 7;  // judged: no role of its own
    static constexpr Marks kReadEntry = 0x0080;
    static constexpr unsigned kEntryRolesShift = 8;
    static constexpr Marks kEntryRoles = 0x1F00;
    static constexpr Marks kWalked = 0x2000;
    static constexpr Marks kHolds = 0x4000;
    static_assert((kRoleEditor | kRoleViewer | kRoleShell | kRoleNone | kRoleOther) << kEntryRolesShift == kEntryRoles,
                  "the role bits fit their marks");
    static_assert(sizeof kDocumentRoleNames / sizeof kDocumentRoleNames[0] < kRoleValueOther,
                  "every role's place fits below kRoleValueOther");

    unsigned char byteAt(uint64_t at) const { return data_[at]; }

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

    // The trailer, and an offset table whose every entry points into the objects, each at an
    // offset of its own: a list that names a place outside them is malformed wherever that
    // place is named from, and one that gives an object two numbers would have it read once
    // for each.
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
        // One bit per byte before the table: first the offsets met, then (cleared) the bytes
        // claimed.
        claimed_.assign(static_cast<std::size_t>(table_ / 64 + 1), 0);
        for (uint64_t i = 0; i < objects_; ++i) {
            const uint64_t offset = bigEndianAt(table_ + i * offsetSize_, offsetSize_);
            if (offset < kHeaderBytes || offset >= table_) return false;
            uint64_t& word = claimed_[offset / 64];
            const uint64_t bit = uint64_t(1) << (offset % 64);
            if (word & bit) return false;
            word |= bit;
        }
        std::fill(claimed_.begin(), claimed_.end(), 0);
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

    // Claims the bytes of the object `index`, from its offset up to `end`, unless it has
    // claimed them already: false when another object has claimed one of them (objects laid
    // over one another, which would have those bytes read once for each).
    bool claim(uint64_t index, uint64_t end) {
        if (memo_[index] & kClaimed) return true;
        const uint64_t from = offsetOf(index);
        // Every byte of [from, end) in turn, a word of claimed_ at a time.
        for (uint64_t at = from; at < end;) {
            const uint64_t bit = at % 64;
            const uint64_t span = end - at < 64 - bit ? end - at : 64 - bit;
            const uint64_t mask = (span == 64 ? ~uint64_t(0) : ((uint64_t(1) << span) - 1)) << bit;
            uint64_t& word = claimed_[at / 64];
            if (word & mask) return false;
            word |= mask;
            at += span;
        }
        memo_[index] |= kClaimed;
        return true;
    }

    uint64_t offsetOf(uint64_t index) const { return bigEndianAt(table_ + index * offsetSize_, offsetSize_); }
    unsigned kindOf(uint64_t index) const { return byteAt(offsetOf(index)) >> 4; }
    bool isString(uint64_t index) const {
        const unsigned kind = kindOf(index);
        return kind == kAsciiString || kind == kUtf16String;
    }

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

    // The references of the container `index` of kind `kind`, about to be walked: `count`
    // entries (a dictionary's keys, then its values) from `refs` on, all inside the objects
    // and claimed by it, and paid for.
    Decoded container(uint64_t index, unsigned kind, uint64_t& count, uint64_t& refs) {
        const uint64_t offset = offsetOf(index);
        if ((byteAt(offset) >> 4) != kind) return Decoded::kOther;
        if (!countOf(offset, count, refs)) return Decoded::kMalformed;
        const uint64_t perEntry = refSize_ * (kind == kDict ? 2 : 1);
        if (count > (table_ - refs) / perEntry) return Decoded::kMalformed;
        if (!claim(index, refs + count * perEntry)) return Decoded::kMalformed;
        if (!spend(count * perEntry)) return Decoded::kSpent;
        return Decoded::kDone;
    }

    // The `k`th reference from `refs` on; false when it names no object of the list.
    bool refAt(uint64_t refs, uint64_t k, uint64_t& index) const {
        index = bigEndianAt(refs + k * refSize_, refSize_);
        return index < objects_;
    }

    // Calls `visit(index)` for each of the `count` references from `refs` on, in order, while it
    // returns kDone; kMalformed at a reference that names no object of the list. The width of
    // the references is looked at once, not for each: a list may hold millions of them.
    template <typename Visit>
    Decoded forEachRef(uint64_t refs, uint64_t count, Visit visit) const {
        const unsigned char* const at = data_ + refs;
        const uint64_t objects = objects_;
        auto walk = [&](auto indexAt) {
            for (uint64_t k = 0; k < count; ++k) {
                const uint64_t index = indexAt(k);
                if (index >= objects) return Decoded::kMalformed;
                const Decoded done = visit(index);
                if (done != Decoded::kDone) return done;
            }
            return Decoded::kDone;
        };
        const uint64_t width = refSize_;
        if (width == 1) return walk([at](uint64_t k) { return uint64_t(at[k]); });
        if (width == 2) return walk([at](uint64_t k) { return uint64_t(at[2 * k]) << 8 | at[2 * k + 1]; });
        return walk([this, refs, width](uint64_t k) { return bigEndianAt(refs + k * width, width); });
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

    // The answer the string object `index` gives: its text as UTF-8, or too long when that is
    // longer than the query allows; kOther for an object of another kind or a string the tool
    // cannot use (characterAt). The string is read twice, once to measure and check it and
    // once to decode it, and the answer is made at its length.
    Decoded answerOf(uint64_t index, PlistText& out) {
        uint64_t start = 0, length = 0, unit = 0;
        const Decoded shape = stringAt(index, start, length, unit);
        if (shape != Decoded::kDone) return shape;
        if (!claim(index, start + length * unit)) return Decoded::kMalformed;
        if (!spend(length * unit)) return Decoded::kSpent;
        uint64_t size = 0;
        for (uint64_t i = 0; i < length;) {
            uint32_t code = 0;
            uint64_t units = 0;
            if (!characterAt(start, length, unit, i, code, units)) return Decoded::kOther;
            size += utf8Length(code);
            i += units;
        }
        if (size > query_.maxTextBytes) {
            out.tooLong = true;
            return Decoded::kDone;
        }
        if (!spend(size)) return Decoded::kSpent;
        std::string text;
        text.reserve(static_cast<std::size_t>(size));
        for (uint64_t i = 0; i < length;) {
            uint32_t code = 0;
            uint64_t units = 0;
            characterAt(start, length, unit, i, code, units);
            appendUtf8(text, code);
            i += units;
        }
        out.found = true;
        out.text = std::move(text);
        return Decoded::kDone;
    }

    // Whether the string object `index` is the text `wanted` (kDone) or not (kOther: an object
    // of another kind, a string the tool cannot use, or another text), with ASCII letters of
    // either compared without regard to case when `foldCase`. Compared where the string lies,
    // and only when it is as long as the text, so that a long string costs nothing and a
    // string of the text's length costs its bytes.
    Decoded textIs(uint64_t index, Wanted& wanted, bool foldCase) {
        uint64_t start = 0, length = 0, unit = 0;
        const Decoded shape = stringAt(index, start, length, unit);
        if (shape != Decoded::kDone) return shape;
        if (unit == 1 ? !wanted.inAscii || length != wanted.text->size() : !wanted.inUtf16 || length != wanted.units)
            return Decoded::kOther;
        if (!claim(index, start + length * unit)) return Decoded::kMalformed;
        if (!spend(length * unit)) return Decoded::kSpent;
        // The text holds no U+0000 and no unpaired surrogate, and folding changes only ASCII
        // letters: a string equal to it is one the tool can use.
        const std::string& form = unit == 1 ? *wanted.text : utf16Of(wanted);
        const char* at = reinterpret_cast<const char*>(data_) + start;
        if (!foldCase) return std::memcmp(at, form.data(), form.size()) == 0 ? Decoded::kDone : Decoded::kOther;
        for (std::size_t b = 0; b < form.size(); b += unit) {
            // A unit above 0xFF is no ASCII letter: it must be the text's own.
            if (unit == 2 && (at[b] != 0 || form[b] != 0)) {
                if (at[b] != form[b] || at[b + 1] != form[b + 1]) return Decoded::kOther;
                continue;
            }
            const std::size_t low = b + unit - 1;  // the ASCII byte, or the low byte of a unit below 0x100
            if (foldAsciiCase(at[low]) != foldAsciiCase(form[low])) return Decoded::kOther;
        }
        return Decoded::kDone;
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
        const std::size_t asked = query_.keys.size();
        std::vector<bool> decided(asked, false);
        std::vector<uint64_t> answeredFrom(asked, objects_);  // the value object of each answer
        bool typesDecided = query_.extension.empty();
        uint64_t types = objects_;  // the CFBundleDocumentTypes array, when there is one
        const Decoded top = lastEntries(top_, [&](uint64_t key, uint64_t value) {
            // A key object named again is the same key, already decided.
            if (memo_[key] & kTopKey) return Decoded::kDone;
            memo_[key] |= kTopKey;
            for (std::size_t i = 0; i < asked; ++i) {
                if (decided[i]) continue;
                const Decoded same = textIs(key, keys_[i], false);
                if (same == Decoded::kOther) continue;
                if (same != Decoded::kDone) return same;
                decided[i] = true;
                const Decoded answer = answerFrom(value, i, answeredFrom, facts);
                if (answer != Decoded::kDone) return answer;
            }
            if (!typesDecided) {
                const Decoded same = textIs(key, types_, false);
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
    // earlier key is not read again.
    Decoded answerFrom(uint64_t value, std::size_t i, std::vector<uint64_t>& answeredFrom, PlistFacts& facts) {
        for (std::size_t j = 0; j < answeredFrom.size(); ++j) {
            if (answeredFrom[j] != value) continue;
            facts.values[i] = facts.values[j];
            answeredFrom[i] = value;
            return Decoded::kDone;
        }
        PlistText answer;
        const Decoded decoded = answerOf(value, answer);
        if (decoded == Decoded::kOther) return Decoded::kDone;  // no string: the key is not found
        if (decoded != Decoded::kDone) return decoded;
        facts.values[i] = std::move(answer);
        answeredFrom[i] = value;
        return Decoded::kDone;
    }

    // The roles of the dictionary entries of CFBundleDocumentTypes that list the extension
    // asked for. An entry named again adds what it gave the first time.
    Decoded readDocumentTypes(uint64_t array, unsigned& roles) {
        uint64_t count = 0, refs = 0;
        const Decoded shape = container(array, kArray, count, refs);
        if (shape != Decoded::kDone) return shape;
        // The roles the entries named gave, added only when one is new: a list naming one entry
        // millions of times costs a look at its marks for each name.
        Marks named = 0;
        Marks* const memo = memo_.data();
        const Decoded walked = forEachRef(refs, count, [&](uint64_t entry) {
            Marks marks = memo[entry];
            if (!(marks & kReadEntry)) {
                unsigned role = 0;
                if (kindOf(entry) == kDict) {
                    const Decoded done = readDocumentType(entry, role);
                    if (done != Decoded::kDone) return done;
                }
                marks = memo[entry] |= static_cast<Marks>(kReadEntry | role << kEntryRolesShift);
            }
            if (marks & ~named & kEntryRoles) named |= marks & kEntryRoles;
            return Decoded::kDone;
        });
        if (walked != Decoded::kDone) return walked;
        roles |= (named & kEntryRoles) >> kEntryRolesShift;
        return Decoded::kDone;
    }

    // What the string object `key` is as a key of a document type, judged once.
    Decoded entryKeyOf(uint64_t key, Marks& judged) {
        judged = memo_[key] & kEntryKeyMask;
        if (judged != 0) return Decoded::kDone;
        judged = kEntryKeyOther;
        for (const auto& candidate :
             {std::make_pair(&roleKey_, kEntryKeyRole), std::make_pair(&extensionsKey_, kEntryKeyExtensions)}) {
            const Decoded same = textIs(key, *candidate.first, false);
            if (same == Decoded::kDone) {
                judged = candidate.second;
                break;
            }
            if (same != Decoded::kOther) return same;
        }
        memo_[key] |= judged;
        return Decoded::kDone;
    }

    // The role bit of one entry of the document types when it lists the extension, else 0.
    Decoded readDocumentType(uint64_t dict, unsigned& role) {
        bool roleDecided = false, extensionsDecided = false, lists = false;
        unsigned named = kRoleOther;
        const Decoded entries = lastEntries(dict, [&](uint64_t key, uint64_t value) {
            if (roleDecided && extensionsDecided) return Decoded::kDone;
            Marks judged = 0;
            const Decoded judging = entryKeyOf(key, judged);
            if (judging != Decoded::kDone) return judging;
            if (judged == kEntryKeyRole && !roleDecided) {
                roleDecided = true;
                return roleOf(value, named);
            }
            if (judged == kEntryKeyExtensions && !extensionsDecided) {
                extensionsDecided = true;
                return listsExtension(value, lists);
            }
            return Decoded::kDone;
        });
        if (entries != Decoded::kDone) return entries;
        role = lists ? named : 0;
        return Decoded::kDone;
    }

    // The DocumentRole bit of the role object `value`, judged where the text lies, once.
    Decoded roleOf(uint64_t value, unsigned& role) {
        unsigned judged = (memo_[value] & kRoleValueMask) >> kRoleValueShift;
        if (judged == 0) {
            judged = kRoleValueOther;
            for (std::size_t r = 0; r < roles_.size() && isString(value); ++r) {
                const Decoded same = textIs(value, roles_[r], false);
                if (same == Decoded::kDone) {
                    judged = static_cast<unsigned>(r + 1);
                    break;
                }
                if (same != Decoded::kOther) return same;
            }
            memo_[value] |= static_cast<Marks>(judged << kRoleValueShift);
        }
        role = judged == kRoleValueOther ? kRoleOther : kDocumentRoleNames[judged - 1].bit;
        return Decoded::kDone;
    }

    // Whether the array object `array` holds the extension asked for; an array walked once
    // answers every later entry that names it.
    Decoded listsExtension(uint64_t array, bool& lists) {
        lists = (memo_[array] & kHolds) != 0;
        if (memo_[array] & kWalked) return Decoded::kDone;
        if (kindOf(array) != kArray) {  // no list of extensions
            memo_[array] |= kWalked;
            return Decoded::kDone;
        }
        uint64_t count = 0, refs = 0;
        const Decoded shape = container(array, kArray, count, refs);
        if (shape != Decoded::kDone) return shape;
        bool found = false;
        Marks* const memo = memo_.data();
        // Every reference still names an object of the list; an object named again was judged
        // once.
        const Decoded walked = forEachRef(refs, count, [&](uint64_t item) {
            if (found || (memo[item] & kNotTheExtension)) return Decoded::kDone;
            const Decoded same = isString(item) ? textIs(item, extension_, true) : Decoded::kOther;
            if (same == Decoded::kDone) {
                found = true;
            } else if (same != Decoded::kOther) {
                return same;
            } else {
                memo[item] |= kNotTheExtension;
            }
            return Decoded::kDone;
        });
        if (walked != Decoded::kDone) return walked;
        memo_[array] |= static_cast<Marks>(kWalked | (found ? kHolds : 0));
        lists = found;
        return Decoded::kDone;
    }

    const std::string& bytes_;
    const unsigned char* const data_;  // its bytes
    const PlistQuery& query_;
    uint64_t budget_;
    const uint64_t granted_;
    std::vector<Wanted> keys_;  // the keys asked for, in the query's order
    Wanted types_, roleKey_, extensionsKey_, extension_;
    std::vector<Wanted> roles_;  // in the order of kDocumentRoleNames
    uint64_t offsetSize_ = 0, refSize_ = 0, objects_ = 0, top_ = 0, table_ = 0;
    // Per object, what reading it gave (the marks above).
    std::vector<Marks> memo_;
    // One bit per byte of the objects: claimed by an object looked into.
    std::vector<uint64_t> claimed_;
};

}  // namespace

PlistRead decodeBinaryList(const std::string& bytes, const PlistQuery& query, PlistFacts& out, uint64_t* work) {
    try {
        BinaryList list(bytes, query);
        const PlistRead result = list.read(out);
        if (work != nullptr) *work = list.work();
        return result;
    } catch (const std::bad_alloc&) {
        return PlistRead::kFailed;
    }
}

}  // namespace platform
