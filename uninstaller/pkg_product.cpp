#include "uninstaller/pkg_product.h"

#include <cstdint>

#include "uninstaller/oamee_utilities.h"
#include "uninstaller/strategy_log.h"
#include "utils/system_info.h"

namespace {

// The remover tool that the document product's bundle carries for its own removal.
const char* const kDocumentRemoverSubPath =
    "/Contents/Helpers/Quillon Uninstaller.app/Contents/Library/LaunchServices/com.ombix.quillon.remover";

std::string attribute(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

}  // namespace

std::string PkgProduct::removerSubPathFor(const std::string& sapCode) {
    return sapCode == "QPRO" ? kDocumentRemoverSubPath : "";
}

bool PkgProduct::uninstall(const std::map<std::string, std::string>& attributes) {
    const std::string displayName = attribute(attributes, "DisplayName");
    const std::string bundleId = attribute(attributes, "BundleId");

    std::string appPath;
    if (!getAppPathForBundleId(bundleId, appPath)) {
        strategyLog(30, "Failed to fetch the %s path.", displayName.c_str());
        return false;
    }

    // Without a remover path this names the bundle itself, which the launcher refuses to start.
    int64_t status = -1;
    int result = OAMEEUtilities::launchProcess(appPath + removerSubPath_, {appPath}, &status, "");
    if (result != 0) {
        strategyLog(30, "Failed to launch the %s remover.", displayName.c_str());
        return false;
    }
    if (status != 0) {
        strategyLog(30, "%s remover tool has failed to remove the App with return code (%d).", displayName.c_str(),
                    static_cast<int>(status));
        return false;
    }
    strategyLog(30, "Quillon Remover Tool has successfully removed the Quillon.");
    return true;
}
