#include "platform/info_plist.h"

#include <sys/stat.h>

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

namespace {

// Opens the list at `path` as loadPropertyList does: kRead with the descriptor open, or how it
// ended, with `error`.
PlistRead openList(const std::string& path, UniqueFd& file, int& error) {
    // Root's own links on the way are followed, as they are for the programs root runs.
    file = openFile(path, rootsLinks(), static_cast<off_t>(kMaxPlistBytes));
    if (file) return PlistRead::kRead;
    error = errno;
    if (isAbsence(error)) return PlistRead::kMissing;
    // A user's link, a loop, a socket, a FIFO, a device, a name too long or an oversized file
    // is no list of this bundle's.
    return isRefusedShape(error) ? PlistRead::kRefused : PlistRead::kFailed;
}

// Reads the open list `file` and answers `query`, as loadPropertyList does.
PlistRead readList(UniqueFd file, const PlistQuery& query, PlistFacts& out, int& error) {
    std::string bytes;
    if (!readAll(file.get(), bytes, kMaxPlistBytes)) {
        error = errno;
        return isRefusedShape(error) ? PlistRead::kRefused : PlistRead::kFailed;
    }
    file.reset();
    const PlistRead result = parsePropertyList(bytes, query, out);
    if (result == PlistRead::kFailed) error = ENOMEM;
    return result;
}

}  // namespace

PlistRead loadPropertyList(const std::string& path, const PlistQuery& query, PlistFacts& out, int& error) {
    error = 0;
    UniqueFd file;
    const PlistRead opened = openList(path, file, error);
    if (opened != PlistRead::kRead) return opened;
    return readList(std::move(file), query, out, error);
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

PlistQuery bundleQuery(const std::string& extension) {
    PlistQuery query;
    query.keys = bundleKeys();
    query.extension = extension;
    query.maxTextBytes = kMaxBundleTextBytes;
    return query;
}

InfoPlistReader::InfoPlistReader(std::string extension) : extension_(std::move(extension)) {}

PlistRead InfoPlistReader::load(const std::string& bundlePath, BundleFacts& out, int& error) {
    error = 0;
    UniqueFd file;
    const PlistRead opened = openList(bundlePath + "/Contents/Info.plist", file, error);
    if (opened != PlistRead::kRead) return opened;
    // The file as the descriptor about to be read names it: another name of it, met before or
    // after, is the same list.
    struct stat st;
    if (::fstat(file.get(), &st) != 0) {
        error = errno;
        return PlistRead::kFailed;
    }
    const std::pair<dev_t, ino_t> identity(st.st_dev, st.st_ino);
    const auto known = read_.find(identity);
    if (known != read_.end()) {
        error = known->second.error;
        if (known->second.result == PlistRead::kRead) out = known->second.facts;
        return known->second.result;
    }
    PlistFacts facts;
    const PlistRead result = readList(std::move(file), bundleQuery(extension_), facts, error);
    // A read that failed says nothing of the file: it ends the scan, and is not kept.
    if (result == PlistRead::kFailed) return result;
    Read read{result, error, BundleFacts()};
    if (result == PlistRead::kRead) {
        std::string* const fields[] = {&read.facts.identifier, &read.facts.version, &read.facts.name,
                                       &read.facts.executable};
        for (std::size_t i = 0; i < bundleKeys().size(); ++i) {
            if (facts.values[i].tooLong && read.facts.tooLong.empty()) read.facts.tooLong = bundleKeys()[i];
            *fields[i] = std::move(facts.values[i].text);
        }
        read.facts.extensionRoles = facts.extensionRoles;
    }
    const Read& kept = read_.emplace(identity, std::move(read)).first->second;
    if (result == PlistRead::kRead) out = kept.facts;
    return result;
}

PlistRead loadInfoPlist(const std::string& bundlePath, const std::string& extension, BundleFacts& out, int& error) {
    return InfoPlistReader(extension).load(bundlePath, out, error);
}

bool readInfoPlist(const std::string& bundlePath, const std::string& extension, BundleFacts& out) {
    int error = 0;
    return loadInfoPlist(bundlePath, extension, out, error) == PlistRead::kRead;
}

}  // namespace platform
