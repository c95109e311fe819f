#include "platform/system_facts.h"

#include <limits.h>
#include <plist/plist.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace platform {

namespace {

const char kSystemVersionPlist[] = "/System/Library/CoreServices/SystemVersion.plist";

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool readStringKey(const char* path, const char* key, std::string& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.empty()) return false;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    PlistPtr owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return false;
    plist_t node = plist_dict_get_item(root, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return false;
    // Read in place: libplist's copying accessor aborts on a string holding U+0000.
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (value == nullptr || memchr(value, '\0', length) != nullptr) return false;
    out.assign(value, length);
    return true;
}

// Reads one decimal number at `pos`; false when there is none.
bool readNumber(const std::string& text, size_t& pos, int64_t& value) {
    if (pos >= text.size() || !isdigit(static_cast<unsigned char>(text[pos]))) return false;
    int64_t v = 0;
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
        if (v < (INT64_MAX - 9) / 10) v = v * 10 + (text[pos] - '0');
        ++pos;
    }
    value = v;
    return true;
}

}  // namespace

bool plistStringValue(const std::string& path, const std::string& key, std::string& out) {
    return readStringKey(path.c_str(), key.c_str(), out);
}

bool osProductVersion(int64_t& major, int64_t& minor, int64_t& patch) {
    std::string text;
    if (!readStringKey(kSystemVersionPlist, "ProductVersion", text)) return false;
    int64_t parts[3] = {0, 0, 0};
    size_t pos = 0;
    if (!readNumber(text, pos, parts[0])) return false;
    for (int i = 1; i < 3 && pos < text.size() && text[pos] == '.'; ++i) {
        ++pos;
        if (!readNumber(text, pos, parts[i])) break;
    }
    major = parts[0];
    minor = parts[1];
    patch = parts[2];
    return true;
}

bool machineName(std::string& out) {
    struct utsname info;
    if (uname(&info) != 0) return false;
    out = info.machine;
    return true;
}

bool executablePath(std::string& out) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

bool mainBundlePath(std::string& out) {
    std::string exe;
    if (!executablePath(exe)) return false;
    std::string folder = exe.substr(0, exe.find_last_of('/'));
    if (folder.empty()) folder = "/";
    const std::string tail = ".app/Contents/MacOS";
    if (folder.size() > tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0) {
        out = folder.substr(0, folder.size() - (tail.size() - 4));
    } else {
        out = folder;
    }
    return true;
}

std::string newUuidString() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

}  // namespace platform
