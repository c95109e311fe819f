#include "platform/mount_points.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#if defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#endif

#include <cerrno>

#include "platform/path_split.h"

namespace platform {

int mountPointOf(const std::string& path, std::string& out) {
    if (path.empty()) return ENOENT;
#if defined(__APPLE__)
    // The Mac names the mount point of the file system itself.
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) return errno;
    out = fs.f_mntonname;
    return 0;
#else
    // Linux stand-in: walks up the real path while the device stays the same; the last folder
    // on the same device is the mount point. Works inside a chroot, where
    // /proc/self/mountinfo may not list the root at all.
    struct stat st;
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
#endif
}

}  // namespace platform
