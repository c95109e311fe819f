#include "platform/path_split.h"

namespace platform {

PathSplit splitPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    PathSplit parts;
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

}  // namespace platform
