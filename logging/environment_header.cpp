/*
 * Builds the block written at the top of a log: environment lines keyed by label, between two
 * 78-asterisk rules. The desktop application's version line appears only when its bundle is found
 * and its version read; the OS name, OS version, locale and bitness lines are always filled, each
 * with a fallback value when not available.
 */
#include "logging/environment_header.h"

#include <cstdint>
#include <string>

#include "logging/orlo_utils.h"
#include "logging/product_locale.h"
#include "utils/file_utils.h"
#include "utils/special_folders.h"
#include "utils/string_utils.h"
#include "utils/system_info.h"
#include "utils/tool_identity.h"

namespace orlo {

// Each label is both the map key in header.lines and the text shown before its value.
const char kHeaderAppVersionKey[] = "NBX Version: ";
const char kHeaderOSNameKey[] = "OS Name: ";
const char kHeaderOSVersionKey[] = "OS Version: ";
const char kHeaderOSLocaleKey[] = "OS Locale: ";
const char kHeaderBitnessKey[] = "Bit: ";

namespace {

// Any missing folder, failed path join or absent bundle directory returns false, so the caller
// leaves the version line out.
bool desktopAppVersion(std::string& out) {
    std::string bundle;
    if (!getSpecialFolderPath(kFolderSuiteUtilities, bundle)) return false;
    if (!OrloUtils::appendPathComponent(bundle, ToolIdentity::kDesktopAppFolder) ||
        !OrloUtils::appendPathComponent(bundle, ToolIdentity::kDesktopAppBundle))
        return false;
    if (!OrloUtils::directoryExists(bundle)) return false;
    // A version that reads as an empty string was read all the same: its line is kept, empty.
    return FileUtils::getBundleVersion(bundle, out);
}

}  // namespace

LogHeader buildEnvironmentHeaderBlock() {
    LogHeader header;
    header.title.assign(78, '*');
    header.footer.assign(78, '*');

    std::string appVersion;
    if (desktopAppVersion(appVersion)) header.lines[kHeaderAppVersionKey] = appVersion;

    // A version that cannot be read shows as 0.0.0 rather than leaving the line out.
    OSVersion version;
    if (!getOSVersion(version)) version = OSVersion();
    std::string osName;
    getOSName(version, osName);
    header.lines[kHeaderOSNameKey] = osName;
    const int64_t numbers[3] = {version.major, version.minor, version.patch};
    std::string versionText;
    StringUtils::versionToString(numbers, versionText);
    header.lines[kHeaderOSVersionKey] = versionText;

    std::string locale;
    getPreferredLocale(locale);
    header.lines[kHeaderOSLocaleKey] = locale;

    // The call's result is ignored, so 64 stands unless getOSBitness writes another value.
    uint32_t bits = 64;
    getOSBitness(bits);
    header.lines[kHeaderBitnessKey] = std::to_string(bits);
    return header;
}

}  // namespace orlo
