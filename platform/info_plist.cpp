#include "platform/info_plist.h"

#include <cerrno>

#include "platform/plist_formats.h"
#include "platform/safe_dir.h"

namespace platform {

std::string InfoPlist::value(const std::string& key) const {
    auto it = strings.find(key);
    return it == strings.end() ? std::string() : it->second;
}

PlistRead loadPropertyList(const std::string& path, InfoPlist& out, int& error) {
    error = 0;
    std::string bytes;
    // Root's own links on the way are followed, as they are for the programs root runs.
    UniqueFd file = openFile(path, rootsLinks(), static_cast<off_t>(kMaxPlistBytes));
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
    if (bytes.empty() || bytes.size() > kMaxPlistBytes) return PlistRead::kRefused;
    if (bytes.compare(0, 6, "bplist") == 0) return decodeBinaryList(bytes, out);
    return decodeXmlList(bytes, out);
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
