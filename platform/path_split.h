// The one split of a path into its folder and its last component, done on the text alone.
#pragma once

#include <string>

namespace platform {

struct PathSplit {
    std::string folder;  // "" when the path holds no slash; "/" for a leaf in "/"
    std::string leaf;    // "" for "/" and for ""
};

// Splits `path` after its last slash, trailing slashes ignored: "/a/b/" gives "/a" and "b",
// "/a" gives "/" and "a", "b" gives "" and "b", "/" gives "/" and "". Never fails.
PathSplit splitPath(std::string path);

}  // namespace platform
