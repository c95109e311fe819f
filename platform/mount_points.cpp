#include "platform/mount_points.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/path_split.h"

namespace platform {

// Walks up the real path while the device stays the same: the last folder on the same
// device is the mount point. Works inside a chroot, where /proc/self/mountinfo may not list
// the root at all.
int mountPointOf(const std::string& path, std::string& out) {
    struct stat st;
    if (path.empty()) return ENOENT;
    if (stat(path.c_str(), &st) != 0) return errno;
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) return errno;
    std::string current = real;
    dev_t device = st.st_dev;
    while (current != "/") {
        std::string parent = splitPath(current).folder;
        struct stat pst;
        if (stat(parent.c_str(), &pst) != 0) return errno;
        if (pst.st_dev != device) break;
        current = parent;
    }
    out = current;
    return 0;
}

}  // namespace platform
