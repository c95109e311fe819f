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
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return false;
    // A UTF-16 string of a binary list may hold U+0000; libplist's copying accessor aborts the
    // process on such a string, so read it in place and refuse it as no usable string.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr || std::memchr(text, '\0', length) != nullptr)
        return false;
    out.assign(text, length);
    return true;
}

std::vector<DocumentType> documentTypesOf(plist_t array) {
    std::vector<DocumentType> types;
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY)
        return types;
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
        plist_t entry = plist_array_get_item(array, i);
        if (entry == nullptr || plist_get_node_type(entry) != PLIST_DICT)
            continue;
        DocumentType type;
        stringOf(plist_dict_get_item(entry, "CFBundleTypeRole"), type.role);
        plist_t extensions = plist_dict_get_item(entry, "CFBundleTypeExtensions");
        if (extensions != nullptr && plist_get_node_type(extensions) == PLIST_ARRAY) {
            for (uint32_t j = 0; j < plist_array_get_size(extensions); ++j) {
                std::string extension;
                if (stringOf(plist_array_get_item(extensions, j), extension))
                    type.extensions.push_back(extension);
            }
        }
        types.push_back(type);
    }
    return types;
}

}  // namespace

std::string InfoPlist::value(const std::string& key) const {
    auto it = strings.find(key);
    return it == strings.end() ? std::string() : it->second;
}

bool readPropertyList(const std::string& path, InfoPlist& out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= kMaxPlistBytes && file.read(buffer, sizeof buffer).gcount() > 0)
        bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (file.bad() || bytes.empty() || bytes.size() > kMaxPlistBytes)
        return false;

    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistPtr root(raw);
    if (raw == nullptr || plist_get_node_type(raw) != PLIST_DICT)
        return false;

    InfoPlist result;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(raw, &iter);
    if (iter == nullptr)
        return false;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(raw, iter, &key, &item);
        if (key == nullptr)
            break;
        std::string text;
        if (stringOf(item, text))
            result.strings[key] = text;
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
