/*
 * Removes a type 4 product by running one fixed uninstaller under the suite utilities folder with
 * "-u", then judging how it ended.
 */
#include "uninstaller/nbd_product.h"

#include <cstdint>
#include <string>

#include "uninstaller/log_hook.h"
#include "uninstaller/oamee_utilities.h"
#include "utils/file_utils.h"
#include "utils/special_folders.h"

bool NBDProduct::uninstall(const std::map<std::string, std::string>&) {
    std::string folder;
    if (!getSpecialFolderPath(kFolderSuiteUtilities, folder)) {
        appLog(kLogError, "", "Failed to get directory path type NBX");
        return false;
    }
    // The uninstaller path is the same for every product; the attribute map is not read.
    const std::string path = folder + "/Utils/Nimbara Uninstaller.app/Contents/MacOS/Nimbara Uninstaller";
    if (!FileUtils::pathExists(path)) {
        appLog(kLogError, "", "The NBDA Uninstaller seems to be missing(%s). Skipping the uninstallation process.",
               path.c_str());
        return false;
    }
    appLog(kLogInfo, "", "Uninstaller location is :: %s", path.c_str());

    int64_t status = -1;
    int endSignal = 0;
    // Only a launch result of 0 goes on; 1 and every other value are logged as different failures.
    switch (OAMEEUtilities::launchProcess(path, {"-u"}, &status, "", &endSignal)) {
        case 0: break;
        case 1: appLog(kLogError, "", "Failed to launch the NBDA Uninstaller."); return false;
        default: appLog(kLogError, "", "Failed to create the NBDA Uninstaller process."); return false;
    }
    // The launcher has logged the signal of an uninstaller that did not end by itself.
    if (endSignal != 0) return false;
    // The status is shown as the uninstaller's own signed exit byte (255 reads as -1).
    appLog(kLogInfo, "", "The NBDA uninstallation process return code is (%d).",
           static_cast<int>(static_cast<int8_t>(status & 0xff)));
    // Counts as removed only when the whole status is 0; any non-zero exit code fails.
    return status == 0;
}
