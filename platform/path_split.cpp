/*
 * Splits and joins paths as text only, touching no file system: splitPath and pathComponents take
 * paths apart, and joinPath and joinComponents put them back together.
 */
#include "platform/path_split.h"

namespace platform {

PathSplit splitPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    PathSplit parts;
    // Only a root of one or more slashes trims to "/": "///" gives folder "/" and leaf "".
    if (path == "/") {
        parts.folder = path;
        return parts;
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        parts.leaf = path;
        return parts;
    }
    parts.folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    parts.leaf = path.substr(slash + 1);
    return parts;
}

std::string joinPath(const std::string& folder, const std::string& leaf) {
    if (folder.empty()) return leaf;
    return folder.back() == '/' ? folder + leaf : folder + "/" + leaf;
}

std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        // Steps past the slash. At the last part pos passes the end and the loop stops, so a
        // trailing slash adds no empty part.
        pos = next + 1;
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

std::string joinComponents(const std::vector<std::string>& parts, bool absolute) {
    std::string path = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) path += '/';
        path += parts[i];
    }
    return path;
}

}  // namespace platform
