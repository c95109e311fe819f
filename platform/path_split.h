// The one split of a path into its folder and its last component, and the one split into all
// its components, done on the text alone.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct PathSplit {
    std::string folder;  // "" when the path holds no slash; "/" for a leaf in "/"
    std::string leaf;    // "" for "/" and for ""
};

// Splits `path` after its last slash, trailing slashes ignored: "/a/b/" gives "/a" and "b",
// "/a" gives "/" and "a", "b" gives "" and "b", "/" gives "/" and "". Never fails.
PathSplit splitPath(std::string path);

// `leaf` in `folder`: "a" and "b" give "a/b", "/" and "b" give "/b", "" and "b" give "b".
std::string joinPath(const std::string& folder, const std::string& leaf);

// The components of `path` in order, empty ones and "." left out and ".." kept for the caller
// to judge: "/a//./b/../c/" gives "a", "b", "..", "c". Never fails.
std::vector<std::string> pathComponents(const std::string& path);

// The path of `parts` joined by "/", led by "/" when `absolute`: no parts give "/" or "".
std::string joinComponents(const std::vector<std::string>& parts, bool absolute);

}  // namespace platform
