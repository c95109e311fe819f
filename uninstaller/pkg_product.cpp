#include "uninstaller/pkg_product.h"

#include <cstdint>

#include "uninstaller/log_hook.h"
#include "uninstaller/oamee_utilities.h"
#include "utils/app_lookup.h"
#include "utils/tool_identity.h"

namespace {

// The folder in the document product's bundle that holds the remover tool for its own removal.
const char kDocumentRemoverFolder[] = "/Contents/Helpers/Quillon Uninstaller.app/Contents/Library/LaunchServices/";

std::string attribute(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

}  // namespace

std::string PkgProduct::removerSubPathFor(const std::string& sapCode) {
    return sapCode == ToolIdentity::kDocumentProductCode
               ? std::string(kDocumentRemoverFolder) + ToolIdentity::kDocumentRemoverId
               : "";
}

bool PkgProduct::uninstall(const std::map<std::string, std::string>& attributes) {
    const std::string displayName = attribute(attributes, "DisplayName");
    const std::string bundleId = attribute(attributes, "BundleId");
    const std::string launchString = attribute(attributes, "LaunchString");

    // Several copies may carry the identifier: the remover must be that of the copy the record
    // describes (found again by its executable), never the first copy of the identifier.
    std::string appPath;
    if (!getAppPathForExecutable(bundleId, launchString, appPath)) {
        appLog(kLogInfo, "", "Failed to fetch the %s path.", displayName.c_str());
        return false;
    }

    // Without a remover path this names the bundle itself, which the launcher refuses to start.
    int64_t status = -1;
    int endSignal = 0;
    int result = OAMEEUtilities::launchProcess(appPath + removerSubPath_, {appPath}, &status, "", &endSignal);
    if (result != 0) {
        appLog(kLogInfo, "", "Failed to launch the %s remover.", displayName.c_str());
        return false;
    }
    // The launcher has logged the signal of a remover that did not end by itself.
    if (endSignal != 0) return false;
    if (status != 0) {
        appLog(kLogInfo, "", "%s remover tool has failed to remove the App with return code (%d).", displayName.c_str(),
               static_cast<int>(status));
        return false;
    }
    appLog(kLogInfo, "", "Quillon Remover Tool has successfully removed the Quillon.");
    return true;
}
