#include "platform/app_registry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/macho.h"
#include "platform/path_split.h"
#include "platform/safe_dir.h"

namespace platform {

namespace {

// Bounds the walk; application folders are never nested this deep.
constexpr int kMaxDepth = 16;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Collects the bundles below the open folder `folderFd`, whose path is `folder`. Each folder
// is listed and descended into through its descriptor, never by its path again.
void collectBundles(int folderFd, const std::string& folder, int depth, std::vector<std::string>& out) {
    if (depth > kMaxDepth) return;
    std::vector<std::string> names;
    if (!listFolder(folderFd, names)) return;
    for (const std::string& name : names) {
        struct stat st;
        // Links are not followed, so a link cannot make the walk loop or leave the folder.
        if (!statAt(folderFd, name, st) || !S_ISDIR(st.st_mode)) continue;
        const std::string path = folder + "/" + name;
        if (endsWith(name, ".app")) {
            out.push_back(path);
            continue;
        }
        UniqueFd sub(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub) collectBundles(sub.get(), path, depth + 1, out);
    }
}

AppBundle describe(const std::string& path, InfoPlist info) {
    AppBundle bundle;
    bundle.path = path;
    bundle.info = std::move(info);
    const std::string executable = bundle.info.value("CFBundleExecutable");
    // The executable lives in Contents/MacOS; a name with a slash would point elsewhere.
    if (!executable.empty() && executable.find('/') == std::string::npos && executable != "." && executable != "..") {
        const std::string candidate = path + "/Contents/MacOS/" + executable;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bundle.executablePath = candidate;
    }
    return bundle;
}

}  // namespace

std::vector<uint32_t> AppBundle::executableArchitectures() const {
    if (executablePath.empty()) return {};
    return machOArchitectures(executablePath);
}

std::vector<AppBundle> registeredApplications(const std::string& root) {
    std::vector<std::string> paths;
    UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd) collectBundles(rootFd.get(), root, 0, paths);
    std::sort(paths.begin(), paths.end());
    std::vector<AppBundle> bundles;
    for (const std::string& path : paths) {
        InfoPlist info;
        if (readInfoPlist(path, info)) bundles.push_back(describe(path, std::move(info)));
    }
    return bundles;
}

bool applicationForIdentifier(const std::string& identifier, AppBundle& out, const std::string& root) {
    if (identifier.empty()) return false;
    for (AppBundle& bundle : registeredApplications(root)) {
        if (bundle.identifier() == identifier) {
            out = std::move(bundle);
            return true;
        }
    }
    return false;
}

std::vector<AppBundle> editorsForFile(const std::string& fileName, const std::string& root) {
    std::vector<AppBundle> editors;
    const std::string base = splitPath(fileName).leaf;
    const std::string::size_type dot = base.rfind('.');
    if (dot == std::string::npos || dot + 1 == base.size()) return editors;
    const std::string extension = lowerAscii(base.substr(dot + 1));
    for (AppBundle& bundle : registeredApplications(root)) {
        bool edits = false;
        for (const DocumentType& type : bundle.info.documentTypes) {
            if (type.role != "Editor") continue;
            for (const std::string& candidate : type.extensions) edits = edits || lowerAscii(candidate) == extension;
        }
        if (edits) editors.push_back(std::move(bundle));
    }
    return editors;
}

}  // namespace platform
