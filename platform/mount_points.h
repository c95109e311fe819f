// Which mounted file system a path lies on: statfs's mount-on name on the Mac.
#pragma once

#include <string>

namespace platform {

// Puts the mount point of the file system holding `path` (links followed) into `out` and
// returns 0; else returns the errno of the failed lookup (ENOENT for a missing path) and
// leaves `out` untouched.
int mountPointOf(const std::string& path, std::string& out);

}  // namespace platform
