/*
 * Finds installed copies of an application by bundle identifier. findAppsForBundleIdentifier asks
 * the platform registry which bundles edit the query file name and logs each bundle it refused.
 * When the scan could not read something, it gives up with the failed path and errno. Otherwise it
 * turns every bundle with a matching identifier into an AppRecord through recordFor. The two path
 * lookups either ask the registry for one bundle or walk all registered ones, and refuse a copy
 * that lies in the Trash.
 */
#include "utils/app_lookup.h"

#include <algorithm>
#include <cstring>

#include "platform/app_registry.h"
#include "platform/macho.h"
#include "utils/abstract_logger.h"
#include "utils/log_sinks.h"
#include "utils/system_info.h"

namespace {

// The document product registers as an editor of this file type.
const char kQueryFileName[] = "TempFileForLangPack.pdf";

AppRecord recordFor(const platform::AppBundle& bundle, const std::string& bundleId) {
    AppRecord record;
    record.bundleVersion = bundle.info.version;
    if (!record.bundleVersion.empty())
        record.majorVersion = record.bundleVersion.substr(0, record.bundleVersion.find('.')) + ".0";
    const std::vector<uint32_t> archs = bundle.executableArchitectures();
    const bool x86 = std::find(archs.begin(), archs.end(), platform::kCpuTypeX86_64) != archs.end();
    const bool arm = std::find(archs.begin(), archs.end(), platform::kCpuTypeArm64) != archs.end();
    // An executable with both slices, or with neither (an empty architecture list), counts as
    // universal.
    record.platform = platformWordForArchitectures(x86, arm);
    record.executablePath = bundle.executablePath;
    record.bundleId = bundleId;
    record.bundleName = bundle.info.name;
    return record;
}

}  // namespace

std::string platformWordForArchitectures(bool hasX86_64, bool hasArm64) {
    if (hasX86_64 && !hasArm64) return "osx10-64";
    if (hasArm64 && !hasX86_64) return "macarm64";
    return "macuniversal";
}

bool findAppsForBundleIdentifier(const std::string& bundleId, std::vector<AppRecord>& out, LookupFailure* failure) {
    // The registry answers by file name alone, so no query file is created in a shared
    // temporary folder (where a planted link could redirect a root-owned write).
    if (bundleId.empty()) return false;
    const platform::RegistryScan scan = platform::scanEditorsForFile(kQueryFileName);
    for (const auto& refused : scan.refused)
        utilReport(nullptr, kLogWarn, "AppLookup", "Passing over the bundle %s: %s.", refused.first.c_str(),
                   refused.second.c_str());
    // A scan that failed part way yields no records at all, so the caller learns the answer would
    // be incomplete instead of getting part of it.
    if (scan.failed()) {
        utilReport(nullptr, kLogError, "AppLookup", "Cannot read %s: %s.", scan.failedPath.c_str(),
                   std::strerror(scan.error));
        if (failure != nullptr) {
            failure->path = scan.failedPath;
            failure->error = scan.error;
        }
        return false;
    }
    bool found = false;
    for (const platform::AppBundle& bundle : scan.bundles) {
        if (bundle.identifier() != bundleId) continue;
        out.push_back(recordFor(bundle, bundleId));
        found = true;
    }
    return found;
}

bool getAppPathForBundleId(const std::string& bundleId, std::string& path) {
    if (bundleId.empty()) return false;
    platform::AppBundle bundle;
    if (!platform::applicationForIdentifier(bundleId, bundle)) return false;
    if (isPathInTrash(bundle.path)) return false;
    path = bundle.path;
    return true;
}

bool getAppPathForExecutable(const std::string& bundleId, const std::string& executablePath, std::string& path) {
    if (bundleId.empty() || executablePath.empty()) return false;
    for (const platform::AppBundle& bundle : platform::registeredApplications()) {
        if (bundle.identifier() != bundleId || bundle.executablePath != executablePath) continue;
        // The first registered bundle matching both identifier and executable decides. If that
        // copy is in the Trash, the search ends with false instead of looking further.
        if (isPathInTrash(bundle.path)) return false;
        path = bundle.path;
        return true;
    }
    return false;
}
