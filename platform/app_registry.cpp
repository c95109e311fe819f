#include "platform/app_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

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

// A place that could not be looked at for want of memory is not the place's fault: the caller
// hears of it as memory running out, never as fewer applications.
bool failAt(RegistryScan& scan, const std::string& path, int error) {
    if (error == ENOMEM) throw std::bad_alloc();
    scan.failedPath = path;
    scan.error = error;
    return false;
}

// Collects the bundles under the folder `dirFd` (at `folder`): every folder is read through
// its descriptor and the next one opened from it without following links, so a folder swapped
// for a link while the walk runs is passed over, never followed. False when a folder or an
// entry could not be looked at.
bool collectBundles(int dirFd, const std::string& folder, int depth, std::vector<std::string>& out,
                    RegistryScan& scan) {
    if (depth > kMaxDepth) return true;
    std::vector<std::string> names;
    if (!listFolder(dirFd, names)) return failAt(scan, folder, errno);
    std::vector<std::string> subfolders;
    for (const std::string& name : names) {
        struct stat st;
        if (!statAt(dirFd, name, st)) {
            if (isNoUsableFile(errno)) continue;  // gone since it was listed
            return failAt(scan, folder + "/" + name, errno);
        }
        if (!S_ISDIR(st.st_mode)) continue;
        if (endsWith(name, ".app"))
            out.push_back(folder + "/" + name);
        else
            subfolders.push_back(name);
    }
    for (const std::string& name : subfolders) {
        UniqueFd sub = openDirAt(dirFd, name);
        if (!sub) {
            // Gone, or swapped for a link or a file since it was listed: no folder of bundles.
            if (isNoUsableFile(errno)) continue;
            return failAt(scan, folder + "/" + name, errno);
        }
        if (!collectBundles(sub.get(), folder + "/" + name, depth + 1, out, scan)) return false;
    }
    return true;
}

std::string refusalReason(const char* what, int error) {
    const std::string its = std::string("its ") + what;
    if (error == ELOOP) return its + " is a link of a user's or a loop of links, or lies behind one";
    if (error == ENAMETOOLONG) return its + " has a name too long";
    if (error == EFBIG) return its + " is too large";
    if (isRefusedShape(error)) return its + " is not a regular file";
    return its + " is not a property list that can be read safely";
}

// The executable is opened once, without blocking and following only root's links, and its
// architectures are read from that descriptor. False when the executable named is a thing
// that cannot be one (a FIFO, a socket, a user's link, a name too long): the bundle is passed
// over. False with `scan` failed when the executable could not be looked at.
bool describe(const std::string& path, BundleFacts info, AppBundle& bundle, RegistryScan& scan) {
    bundle.path = path;
    bundle.info = std::move(info);
    const std::string& executable = bundle.info.executable;
    // The executable lives in Contents/MacOS; a name with a slash would point elsewhere.
    if (executable.empty() || executable.find('/') != std::string::npos || executable == "." || executable == "..")
        return true;
    const std::string candidate = path + "/Contents/MacOS/" + executable;
    UniqueFd file = openFile(candidate, rootsLinks());
    if (!file) {
        if (isAbsence(errno)) return true;
        if (isRefusedShape(errno)) {
            scan.refused.emplace_back(path, refusalReason("executable", errno));
            return false;
        }
        return failAt(scan, candidate, errno);
    }
    if (!machOArchitecturesOfFile(file.get(), bundle.architectures)) return failAt(scan, candidate, errno);
    bundle.executablePath = candidate;
    return true;
}

// scanApplications, keeping only the bundles whose roles for `extension` include one of
// `roles` (every bundle when `roles` is 0): a bundle left out costs nothing once it is looked at.
// A list reached under several names is read once (InfoPlistReader), and what a bundle keeps
// is bounded by its facts' bound: one whose identifier, version, name or executable is longer
// is passed over, as no application the tool can compare, print or start.
RegistryScan scanBundles(const std::string& root, const std::string& extension, unsigned roles) {
    RegistryScan scan;
    std::vector<std::string> paths;
    // Root's own link at or above the folder is followed, as for the programs root runs there.
    UniqueFd rootFd = openDir(root, rootsLinks());
    if (!rootFd) {
        if (!isNoUsableFile(errno)) failAt(scan, root, errno);
        return scan;
    }
    if (!collectBundles(rootFd.get(), root, 0, paths, scan)) return scan;
    rootFd.reset();
    std::sort(paths.begin(), paths.end());
    InfoPlistReader reader(extension);
    for (const std::string& path : paths) {
        BundleFacts info;
        int error = 0;
        switch (reader.load(path, info, error)) {
            case PlistRead::kRead: {
                if (!info.tooLong.empty()) {
                    // An executable's name that long is no file name.
                    if (roles == 0 || (info.extensionRoles & roles) != 0)
                        scan.refused.emplace_back(path, info.tooLong == "CFBundleExecutable"
                                                            ? refusalReason("executable", ENAMETOOLONG)
                                                            : "its Info.plist gives a " + info.tooLong +
                                                                  " longer than " +
                                                                  std::to_string(kMaxBundleTextBytes) + " bytes");
                    break;
                }
                AppBundle bundle;
                if (describe(path, std::move(info), bundle, scan)) {
                    if (roles == 0 || (bundle.info.extensionRoles & roles) != 0)
                        scan.bundles.push_back(std::move(bundle));
                } else if (scan.failed()) {
                    return scan;
                }
                break;
            }
            case PlistRead::kMissing: break;  // a folder named ".app", no application
            case PlistRead::kRefused: scan.refused.emplace_back(path, refusalReason("Info.plist", error)); break;
            case PlistRead::kFailed: failAt(scan, path + "/Contents/Info.plist", error); return scan;
        }
    }
    return scan;
}

}  // namespace

RegistryScan scanApplications(const std::string& root, const std::string& extension) {
    return scanBundles(root, extension, 0);
}

std::vector<AppBundle> registeredApplications(const std::string& root) {
    RegistryScan scan = scanApplications(root);
    if (scan.failed()) return {};
    return std::move(scan.bundles);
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

RegistryScan scanEditorsForFile(const std::string& fileName, const std::string& root) {
    RegistryScan scan;
    const std::string base = splitPath(fileName).leaf;
    const std::string::size_type dot = base.rfind('.');
    if (dot == std::string::npos || dot + 1 == base.size()) return scan;
    // The readers compare extensions without regard to ASCII case.
    return scanBundles(root, base.substr(dot + 1), kRoleEditor);
}

std::vector<AppBundle> editorsForFile(const std::string& fileName, const std::string& root) {
    RegistryScan scan = scanEditorsForFile(fileName, root);
    if (scan.failed()) return {};
    return std::move(scan.bundles);
}

}  // namespace platform
