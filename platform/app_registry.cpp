#include "platform/app_registry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/macho.h"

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

void collectBundles(const std::string& folder, int depth, std::vector<std::string>& out) {
    if (depth > kMaxDepth) return;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> subfolders;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        // Links are not followed, so a link cannot make the walk loop or leave the folder.
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (endsWith(name, ".app"))
            out.push_back(path);
        else
            subfolders.push_back(path);
    }
    closedir(dir);
    for (const std::string& sub : subfolders) collectBundles(sub, depth + 1, out);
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
    collectBundles(root, 0, paths);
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
    const std::string::size_type slash = fileName.rfind('/');
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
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
