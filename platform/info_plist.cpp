#include "platform/info_plist.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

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

// Whether a dictionary key of the binary list holds a NUL. libplist keeps such a key, but its
// key accessor (used when walking a dictionary) aborts the process on it, so a list with one
// must be refused before it is walked. Anything malformed is left to libplist to refuse.
bool binaryListHasNulInKey(const std::string& bytes) {
    const uint64_t kTrailer = 32;
    if (bytes.compare(0, 6, "bplist") != 0 || bytes.size() < 8 + kTrailer) return false;
    const uint64_t trailer = bytes.size() - kTrailer;
    const uint64_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    const uint64_t refSize = static_cast<unsigned char>(bytes[trailer + 7]);
    uint64_t objects = 0, table = 0;
    if (!bigEndianAt(bytes, trailer + 8, 8, objects) || !bigEndianAt(bytes, trailer + 24, 8, table)) return false;
    if (objects > bytes.size() || refSize == 0 || refSize > 8) return false;
    auto objectAt = [&](uint64_t index, uint64_t& offset) {
        return index < objects && bigEndianAt(bytes, table + index * offsetSize, offsetSize, offset) &&
               offset < bytes.size();
    };
    // The element count after a marker whose low nibble is 0xF: an integer object follows.
    auto countAt = [&](uint64_t offset, uint64_t& count, uint64_t& start) {
        const unsigned char marker = static_cast<unsigned char>(bytes[offset]);
        count = marker & 0x0F;
        start = offset + 1;
        if (count != 0x0F) return true;
        if (start >= bytes.size() || (static_cast<unsigned char>(bytes[start]) & 0xF0) != 0x10) return false;
        const uint64_t size = uint64_t(1) << (static_cast<unsigned char>(bytes[start]) & 0x0F);
        if (!bigEndianAt(bytes, start + 1, size, count)) return false;
        start += 1 + size;
        return true;
    };
    for (uint64_t index = 0; index < objects; ++index) {
        uint64_t offset = 0, count = 0, start = 0;
        if (!objectAt(index, offset) || (static_cast<unsigned char>(bytes[offset]) & 0xF0) != 0xD0 ||
            !countAt(offset, count, start) || count > bytes.size())
            continue;
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t keyIndex = 0, keyOffset = 0, length = 0, text = 0;
            if (!bigEndianAt(bytes, start + k * refSize, refSize, keyIndex) || !objectAt(keyIndex, keyOffset) ||
                !countAt(keyOffset, length, text))
                continue;
            const unsigned kind = static_cast<unsigned char>(bytes[keyOffset]) & 0xF0;
            const uint64_t unit = kind == 0x60 ? 2 : 1;
            if ((kind != 0x50 && kind != 0x60 && kind != 0x70) || length > bytes.size() / unit || text > bytes.size() ||
                length * unit > bytes.size() - text)
                continue;
            for (uint64_t i = 0; i < length; ++i) {
                if (unit == 1 ? bytes[text + i] == '\0'
                              : bytes[text + 2 * i] == '\0' && bytes[text + 2 * i + 1] == '\0')
                    return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string InfoPlist::value(const std::string& key) const {
    auto it = strings.find(key);
    return it == strings.end() ? std::string() : it->second;
}

bool readPropertyList(const std::string& path, InfoPlist& out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= kMaxPlistBytes && file.read(buffer, sizeof buffer).gcount() > 0)
        bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (file.bad() || bytes.empty() || bytes.size() > kMaxPlistBytes) return false;

    if (binaryListHasNulInKey(bytes)) return false;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistPtr root(raw);
    if (raw == nullptr || plist_get_node_type(raw) != PLIST_DICT) return false;

    InfoPlist result;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(raw, &iter);
    if (iter == nullptr) return false;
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
    return true;
}

bool readInfoPlist(const std::string& bundlePath, InfoPlist& out) {
    return readPropertyList(bundlePath + "/Contents/Info.plist", out);
}

}  // namespace platform
