// The application registry: the ".app" bundles under "/Applications", the stand-in for finding
// an application by bundle identifier and for the editors of a file type.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/info_plist.h"

namespace platform {

// One application bundle and the few facts its Info.plist gives about it.
struct AppBundle {
    std::string path;                     // the bundle folder
    BundleFacts info;                     // what its information dictionary says
    std::string executablePath;           // Contents/MacOS/<CFBundleExecutable>; "" without the key or the file
    std::vector<uint32_t> architectures;  // CPU types of the executable (see macho.h)

    const std::string& identifier() const { return info.identifier; }
    // CPU types of the executable; empty without an executable.
    std::vector<uint32_t> executableArchitectures() const { return architectures; }
};

// What the registry met while it looked at the bundles.
struct RegistryScan {
    std::vector<AppBundle> bundles;
    // Bundles whose Info.plist is no list the tool reads (a user's link or a loop, a socket or
    // FIFO, a name too long, too large, malformed, nested too deep), gives an identifier,
    // version, name or executable longer than kMaxBundleTextBytes, or whose executable is such
    // a thing (platform::isRefusedShape): the bundle path and why. They are not applications.
    std::vector<std::pair<std::string, std::string>> refused;
    // A folder, file or executable that could not be looked at (an error other than "does not
    // exist"), with its errno; the scan stopped there and `bundles` is incomplete.
    std::string failedPath;
    int error = 0;

    bool failed() const { return error != 0; }
};

// Every bundle under `root` (folders are descended, bundles and symbolic links are not) whose
// Info.plist can be read, in byte order of their paths. `root` is reached following root's own
// links only, and every folder below it is opened without following links and read through its
// descriptor; a bundle's Info.plist and executable are reached following root's links only
// (openFile with rootsLinks()). A missing `root` has no bundles. Each bundle keeps only its
// facts, each at most kMaxBundleTextBytes long, with the roles under which it lists `extension`
// ("" for none) in info.extensionRoles, so what the scan holds does not grow with what the
// lists hold besides; a list that several bundles (or names) reach is read once.
// A look refused memory (ENOMEM) throws std::bad_alloc rather than ending the scan as failed.
RegistryScan scanApplications(const std::string& root = "/Applications", const std::string& extension = "");

// The bundles of scanApplications; empty when the scan failed.
std::vector<AppBundle> registeredApplications(const std::string& root = "/Applications");

// The first registered bundle whose CFBundleIdentifier is exactly `identifier`; false, `out`
// untouched, when there is none.
bool applicationForIdentifier(const std::string& identifier, AppBundle& out, const std::string& root = "/Applications");

// The registered bundles that declare the role "Editor" for the extension of `fileName`
// (compared without regard to case), in registry order. Empty for a name without extension.
std::vector<AppBundle> editorsForFile(const std::string& fileName, const std::string& root = "/Applications");
// The same, keeping what the scan met besides (its `bundles` are the editors).
RegistryScan scanEditorsForFile(const std::string& fileName, const std::string& root = "/Applications");

}  // namespace platform
