#include "platform/info_plist.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/safe_dir.h"

namespace platform {

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool stringOf(plist_t node, std::string& out) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return false;
    // A UTF-16 string of a binary list may hold U+0000; libplist's copying accessor aborts the
    // process on such a string, so read it in place and refuse it as no usable string.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr || std::memchr(text, '\0', length) != nullptr) return false;
    out.assign(text, length);
    return true;
}

std::vector<DocumentType> documentTypesOf(plist_t array) {
    std::vector<DocumentType> types;
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) return types;
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
        plist_t entry = plist_array_get_item(array, i);
        if (entry == nullptr || plist_get_node_type(entry) != PLIST_DICT) continue;
        DocumentType type;
        stringOf(plist_dict_get_item(entry, "CFBundleTypeRole"), type.role);
        plist_t extensions = plist_dict_get_item(entry, "CFBundleTypeExtensions");
        if (extensions != nullptr && plist_get_node_type(extensions) == PLIST_ARRAY) {
            for (uint32_t j = 0; j < plist_array_get_size(extensions); ++j) {
                std::string extension;
                if (stringOf(plist_array_get_item(extensions, j), extension)) type.extensions.push_back(extension);
            }
        }
        types.push_back(type);
    }
    return types;
}

// Big-endian unsigned number of `size` (1 to 8) bytes at `at`; false when it does not fit.
bool bigEndianAt(const std::string& bytes, uint64_t at, uint64_t size, uint64_t& out) {
    if (size == 0 || size > 8 || at > bytes.size() || size > bytes.size() - at) return false;
    out = 0;
    for (uint64_t i = 0; i < size; ++i) out = out << 8 | static_cast<unsigned char>(bytes[at + i]);
    return true;
}

// Walks the object graph of a binary list once, from its top object, before libplist sees it.
// libplist parses a list recursively and unfolds every reference to a shared object into a
// copy of it, and its key accessor aborts the process on a key holding a NUL: so a list nested
// too deep overflows the stack, one that names a large object many times never ends, and a
// NUL key kills the tool. Each object is judged once (its height and unfolded size are kept),
// so the walk costs time linear in the list's references. Malformed leaves are left to
// libplist to refuse.
class BinaryListCheck {
public:
    explicit BinaryListCheck(const std::string& bytes) : bytes_(bytes) {}

    bool acceptable() {
        const uint64_t kTrailer = 32;
        if (bytes_.size() < 8 + kTrailer) return true;  // libplist refuses it
        const uint64_t trailer = bytes_.size() - kTrailer;
        offsetSize_ = static_cast<unsigned char>(bytes_[trailer + 6]);
        refSize_ = static_cast<unsigned char>(bytes_[trailer + 7]);
        uint64_t top = 0;
        if (!bigEndianAt(bytes_, trailer + 8, 8, objects_) || !bigEndianAt(bytes_, trailer + 16, 8, top) ||
            !bigEndianAt(bytes_, trailer + 24, 8, table_))
            return false;
        if (objects_ == 0 || objects_ > bytes_.size() || top >= objects_ || refSize_ == 0 || refSize_ > 8 ||
            offsetSize_ == 0 || offsetSize_ > 8 || table_ > bytes_.size() ||
            objects_ > (bytes_.size() - table_) / offsetSize_)
            return false;
        state_.assign(objects_, kUnseen);
        height_.assign(objects_, 0);
        nodes_.assign(objects_, 0);
        return visit(top, 1);
    }

private:
    enum : unsigned char { kUnseen, kOpen, kDone };

    bool offsetOf(uint64_t index, uint64_t& offset) const {
        return index < objects_ && bigEndianAt(bytes_, table_ + index * offsetSize_, offsetSize_, offset) &&
               offset < bytes_.size();
    }

    // The element count after a marker whose low nibble is 0xF: an integer object follows.
    bool countAt(uint64_t offset, uint64_t& count, uint64_t& start) const {
        const unsigned char marker = static_cast<unsigned char>(bytes_[offset]);
        count = marker & 0x0F;
        start = offset + 1;
        if (count != 0x0F) return true;
        if (start >= bytes_.size() || (static_cast<unsigned char>(bytes_[start]) & 0xF0) != 0x10) return false;
        const unsigned sizeLog = static_cast<unsigned char>(bytes_[start]) & 0x0F;
        if (sizeLog > 3 || !bigEndianAt(bytes_, start + 1, uint64_t(1) << sizeLog, count)) return false;
        start += 1 + (uint64_t(1) << sizeLog);
        return true;
    }

    bool keyHasNul(uint64_t index) const {
        uint64_t offset = 0, length = 0, text = 0;
        if (!offsetOf(index, offset) || !countAt(offset, length, text)) return false;
        const unsigned kind = static_cast<unsigned char>(bytes_[offset]) & 0xF0;
        const uint64_t unit = kind == 0x60 ? 2 : 1;
        if ((kind != 0x50 && kind != 0x60 && kind != 0x70) || text > bytes_.size() ||
            length > (bytes_.size() - text) / unit)
            return false;
        for (uint64_t i = 0; i < length; ++i) {
            if (unit == 1 ? bytes_[text + i] == '\0' : bytes_[text + 2 * i] == '\0' && bytes_[text + 2 * i + 1] == '\0')
                return true;
        }
        return false;
    }

    // Judges the object `index` met at `depth` (the top object is at depth 1).
    bool visit(uint64_t index, unsigned depth) {
        if (depth > kMaxPlistDepth || state_[index] == kOpen) return false;  // too deep, or a cycle
        if (state_[index] == kDone) return depth - 1 + height_[index] <= kMaxPlistDepth;
        state_[index] = kOpen;
        uint64_t offset = 0;
        if (!offsetOf(index, offset)) return false;
        const unsigned kind = static_cast<unsigned char>(bytes_[offset]) & 0xF0;
        unsigned height = 1;
        uint64_t nodes = 1;
        if (kind == 0xA0 || kind == 0xB0 || kind == 0xC0 || kind == 0xD0) {
            uint64_t count = 0, start = 0;
            if (!countAt(offset, count, start) || start > bytes_.size()) return false;
            const uint64_t refs = kind == 0xD0 ? 2 : 1;
            if (count > (bytes_.size() - start) / (refSize_ * refs)) return false;
            for (uint64_t k = 0; k < count * refs; ++k) {
                uint64_t child = 0;
                if (!bigEndianAt(bytes_, start + k * refSize_, refSize_, child) || child >= objects_) return false;
                if (kind == 0xD0 && k < count) {
                    if (keyHasNul(child)) return false;
                    nodes += 1;
                } else {
                    if (!visit(child, depth + 1)) return false;
                    height = std::max(height, height_[child] + 1u);
                    nodes += nodes_[child];
                }
                if (nodes > kMaxPlistNodes) return false;
            }
        }
        state_[index] = kDone;
        height_[index] = static_cast<unsigned char>(height);
        nodes_[index] = static_cast<uint32_t>(nodes);
        return true;
    }

    const std::string& bytes_;
    uint64_t objects_ = 0, table_ = 0, offsetSize_ = 0, refSize_ = 0;
    std::vector<unsigned char> state_;
    std::vector<unsigned char> height_;
    std::vector<uint32_t> nodes_;
};

bool startsWithAt(const std::string& bytes, std::size_t at, const char* text) {
    return bytes.compare(at, std::strlen(text), text) == 0;
}

// The nesting of arrays and dictionaries in an XML list, tag by tag, in one pass.
bool xmlListDepthAcceptable(const std::string& bytes) {
    unsigned depth = 0;
    for (std::size_t i = bytes.find('<'); i != std::string::npos; i = bytes.find('<', i)) {
        const std::size_t end = bytes.find('>', i);
        if (end == std::string::npos) return true;  // libplist refuses it
        const bool closing = i + 1 < bytes.size() && bytes[i + 1] == '/';
        const std::size_t name = i + (closing ? 2 : 1);
        const bool container = (startsWithAt(bytes, name, "array") && end - name >= 5 &&
                                (end == name + 5 || bytes[name + 5] == ' ' || bytes[name + 5] == '/')) ||
                               (startsWithAt(bytes, name, "dict") && end - name >= 4 &&
                                (end == name + 4 || bytes[name + 4] == ' ' || bytes[name + 4] == '/'));
        if (container && closing) {
            if (depth > 0) --depth;
        } else if (container && bytes[end - 1] != '/') {
            if (++depth > kMaxPlistDepth) return false;
        }
        i = end;
    }
    return true;
}

}  // namespace

std::string InfoPlist::value(const std::string& key) const {
    auto it = strings.find(key);
    return it == strings.end() ? std::string() : it->second;
}

bool plistBytesAcceptable(const std::string& bytes) {
    if (bytes.compare(0, 6, "bplist") == 0) return BinaryListCheck(bytes).acceptable();
    return xmlListDepthAcceptable(bytes);
}

PlistRead loadPropertyList(const std::string& path, InfoPlist& out, int& error) {
    error = 0;
    std::string bytes;
    // Root's own links on the way are followed, as they are for the programs root runs.
    UniqueFd file = openFileFollowingRootLinks(path, static_cast<off_t>(kMaxPlistBytes));
    if (!file || !readAll(file.get(), bytes, kMaxPlistBytes)) {
        error = errno;
        if (isAbsence(error)) return PlistRead::kMissing;
        // A user's link, a loop, a socket, a FIFO, a device, a name too long or an oversized
        // file is no list of this bundle's.
        return isRefusedShape(error) ? PlistRead::kRefused : PlistRead::kFailed;
    }
    file.reset();
    const PlistRead result = parsePropertyList(bytes, out);
    if (result == PlistRead::kFailed) error = ENOMEM;
    return result;
}

PlistRead parsePropertyList(const std::string& bytes, InfoPlist& out) {
    if (bytes.empty() || bytes.size() > kMaxPlistBytes || !plistBytesAcceptable(bytes)) return PlistRead::kRefused;

    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistPtr root(raw);
    if (raw == nullptr || plist_get_node_type(raw) != PLIST_DICT) return PlistRead::kRefused;

    InfoPlist result;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(raw, &iter);
    if (iter == nullptr) return PlistRead::kFailed;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(raw, iter, &key, &item);
        if (key == nullptr) break;
        std::string text;
        if (stringOf(item, text)) result.strings[key] = text;
        std::free(key);
    }
    std::free(iter);
    result.documentTypes = documentTypesOf(plist_dict_get_item(raw, "CFBundleDocumentTypes"));
    out = std::move(result);
    return PlistRead::kRead;
}

bool readPropertyList(const std::string& path, InfoPlist& out) {
    int error = 0;
    return loadPropertyList(path, out, error) == PlistRead::kRead;
}

PlistRead loadInfoPlist(const std::string& bundlePath, InfoPlist& out, int& error) {
    return loadPropertyList(bundlePath + "/Contents/Info.plist", out, error);
}

bool readInfoPlist(const std::string& bundlePath, InfoPlist& out) {
    int error = 0;
    return loadInfoPlist(bundlePath, out, error) == PlistRead::kRead;
}

}  // namespace platform
