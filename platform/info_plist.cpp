#include "platform/info_plist.h"

#include <cerrno>

#include "platform/plist_formats.h"
#include "platform/safe_dir.h"

namespace platform {

namespace {

// The keys a bundle's facts are read from, in the order BundleFacts names them.
const std::vector<std::string>& bundleKeys() {
    static const std::vector<std::string> keys{"CFBundleIdentifier", "CFBundleVersion", "CFBundleName",
                                               "CFBundleExecutable"};
    return keys;
}

}  // namespace

unsigned documentRoleOf(const std::string& role) {
    for (const DocumentRoleName& name : kDocumentRoleNames)
        if (role == name.text) return name.bit;
    return kRoleOther;
}

bool isSameExtension(const std::string& candidate, const std::string& wanted) {
    if (candidate.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < candidate.size(); ++i)
        if (foldAsciiCase(candidate[i]) != foldAsciiCase(wanted[i])) return false;
    return true;
}

PlistRead loadPropertyList(const std::string& path, const PlistQuery& query, PlistFacts& out, int& error) {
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
    const PlistRead result = parsePropertyList(bytes, query, out);
    if (result == PlistRead::kFailed) error = ENOMEM;
    return result;
}

PlistRead parsePropertyList(const std::string& bytes, const PlistQuery& query, PlistFacts& out) {
    if (bytes.empty() || bytes.size() > kMaxPlistBytes) return PlistRead::kRefused;
    if (bytes.compare(0, 6, "bplist") == 0) return decodeBinaryList(bytes, query, out);
    return decodeXmlList(bytes, query, out);
}

bool readPropertyList(const std::string& path, const PlistQuery& query, PlistFacts& out) {
    int error = 0;
    return loadPropertyList(path, query, out, error) == PlistRead::kRead;
}

PlistRead loadInfoPlist(const std::string& bundlePath, const std::string& extension, BundleFacts& out, int& error) {
    PlistQuery query;
    query.keys = bundleKeys();
    query.extension = extension;
    PlistFacts facts;
    const PlistRead result = loadPropertyList(bundlePath + "/Contents/Info.plist", query, facts, error);
    if (result != PlistRead::kRead) return result;
    BundleFacts bundle;
    bundle.identifier = std::move(facts.values[0].text);
    bundle.version = std::move(facts.values[1].text);
    bundle.name = std::move(facts.values[2].text);
    bundle.executable = std::move(facts.values[3].text);
    bundle.extensionRoles = facts.extensionRoles;
    out = std::move(bundle);
    return result;
}

bool readInfoPlist(const std::string& bundlePath, const std::string& extension, BundleFacts& out) {
    int error = 0;
    return loadInfoPlist(bundlePath, extension, out, error) == PlistRead::kRead;
}

}  // namespace platform
