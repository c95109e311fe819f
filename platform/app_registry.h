// The application registry: the ".app" bundles under "/Applications", the stand-in for finding
// an application by bundle identifier and for the editors of a file type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/info_plist.h"

namespace platform {

// One application bundle and what its Info.plist says about it.
struct AppBundle {
    std::string path;            // the bundle folder
    InfoPlist info;              // its information dictionary
    std::string executablePath;  // Contents/MacOS/<CFBundleExecutable>; "" without the key or the file

    std::string identifier() const { return info.value("CFBundleIdentifier"); }
    // CPU types of the executable (see macho.h); empty without an executable.
    std::vector<uint32_t> executableArchitectures() const;
};

// Every bundle under `root` (folders are descended, bundles and symbolic links are not) whose
// Info.plist can be read, in byte order of their paths. Empty when `root` cannot be read.
std::vector<AppBundle> registeredApplications(const std::string& root = "/Applications");

// The first registered bundle whose CFBundleIdentifier is exactly `identifier`; false, `out`
// untouched, when there is none.
bool applicationForIdentifier(const std::string& identifier, AppBundle& out, const std::string& root = "/Applications");

// The registered bundles that declare the role "Editor" for the extension of `fileName`
// (compared without regard to case), in registry order. Empty for a name without extension.
std::vector<AppBundle> editorsForFile(const std::string& fileName, const std::string& root = "/Applications");

}  // namespace platform
