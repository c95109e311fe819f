#include "uninstaller/qz_product.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/path_split.h"
#include "uninstaller/driver_folder.h"
#include "uninstaller/log_hook.h"
#include "uninstaller/oamee_utilities.h"
#include "utils/file_utils.h"
#include "utils/special_folders.h"
#include "utils/xml_parser.h"

namespace {

std::string attribute(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

// The installer engine: the desktop-common copy first, else the one beside the desktop
// application. A folder of that name is no engine.
bool findSetup(std::string& setup) {
    struct Candidate {
        int folderId;
        const char* suffix;
        const char* message;
    };
    // The misspelling is the log's own: whatever reads the log matches these texts as they stand.
    const Candidate candidates[] = {
        {kFolderDesktopCommon, "/QZBox/Setup", "QZ setup piciked from QZBox"},
        {kFolderSuiteUtilities, "/QZCore/Setup", "QZ setup piciked from QZ core"},
    };
    for (const Candidate& c : candidates) {
        std::string path;
        if (!getSpecialFolderPath(c.folderId, path)) continue;
        path += c.suffix;
        bool isDirectory = false;
        if (FileUtils::pathExists(path, isDirectory) && !isDirectory) {
            appLog(kLogInfo, "", "%s", c.message);
            setup = path;
            return true;
        }
    }
    return false;
}

enum class DriverBuild { Ok, ParserFailed, AddFailed };

DriverBuild buildDriverXML(XMLParser& parser, const std::string& sapCode, const std::string& platform,
                           const std::string& baseVersion) {
    ODNode root = nullptr;
    if (!parser.initWithXMLString("<DriverInfo/>") || !parser.getRootNode(&root) || !root)
        return DriverBuild::ParserFailed;
    ODNode productInfo = nullptr;
    bool ok = parser.addChildToNode("ProductInfo", "", root, &productInfo) &&
              parser.addChildToNode("SAPCode", sapCode, productInfo) &&
              parser.addChildToNode("Platform", platform, productInfo) &&
              parser.addChildToNode("BaseVersion", baseVersion, productInfo) &&
              parser.addChildToNode("RequestInfo", "", root);
    return ok ? DriverBuild::Ok : DriverBuild::AddFailed;
}

// Writes the driver file into `tempDir` (whose descriptor is `tempFd`) and runs the engine on
// it; true when removed.
bool runSetup(const std::string& setup, const std::string& tempDir, int tempFd, const std::string& sapCode,
              const std::string& platform, const std::string& baseVersion) {
    XMLParser parser;
    switch (buildDriverXML(parser, sapCode, platform, baseVersion)) {
        case DriverBuild::ParserFailed:
            appLog(kLogInfo, "", "Failed to uninstall QZ media (%s, %s), parser initialization failed for param XML...",
                   sapCode.c_str(), baseVersion.c_str());
            return false;
        case DriverBuild::AddFailed:
            appLog(kLogInfo, "", "Failed to uninstall QZ media (%s, %s), failed to add product XML param ...",
                   sapCode.c_str(), baseVersion.c_str());
            return false;
        case DriverBuild::Ok: break;
    }

    // The file is made new inside the folder this run has just made, through that folder's
    // descriptor: the engine gets the path through the system's "/tmp", but the request file is
    // never written through a path someone else could have prepared.
    std::string driverPath;
    if (!OAMEEUtilities::makeUniqueSubPath(tempDir, driverPath)) {
        appLog(kLogError, "", "Could not write the driver XML into %s: %s.", tempDir.c_str(),
               "no file name could be made");
        return false;
    }
    std::string xml;
    if (!parser.getXMLString(xml)) {
        appLog(kLogError, "", "Could not write the driver XML %s: %s.", driverPath.c_str(),
               "it could not be serialized");
        return false;
    }
    const std::string name = platform::splitPath(driverPath).leaf;
    if (!OAMEEUtilities::writeNewFileAt(tempFd, name, xml)) {
        appLog(kLogError, "", "Could not write the driver XML %s: %s.", driverPath.c_str(), strerror(errno));
        return false;
    }

    int64_t status = -1;
    int endSignal = 0;
    int result =
        OAMEEUtilities::launchProcess(setup, {"--uninstall=1", "--driverXML=" + driverPath}, &status, "", &endSignal);
    switch (result) {
        case 0:
            // The launcher has logged the signal of an engine that did not end by itself.
            if (endSignal != 0) return false;
            // 130 is how the engine reports a removal that also asked for the session to end.
            if (status == 0 || status == 130) {
                appLog(kLogInfo, "", "The return code from the QZPIM Setup Process is (%d). Successfully installed.",
                       static_cast<int>(status));
                return true;
            }
            appLog(kLogInfo, "", "The QZPIM Setup Process return code is (%d).Stopping the installation process.",
                   static_cast<int>(status));
            return false;
        case 1:
            appLog(kLogError, "", "Failed to launch the QZPIM Setup process.Stopping the installation process.");
            return false;
        default:
            appLog(kLogError, "", "Failed to create the QZPIM Setup process.Stopping the installation process.");
            return false;
    }
}

}  // namespace

bool QZProduct::uninstall(const std::map<std::string, std::string>& attributes) {
    const std::string sapCode = attribute(attributes, "SAPCode");
    const std::string baseVersion = attribute(attributes, "BaseVersion");
    const std::string platform = attribute(attributes, "Platform");
    // The engine takes a request without a code or a version for one about no product, or
    // about whatever it makes of the empty text; such a record is never handed to it.
    if (sapCode.empty() || baseVersion.empty()) {
        appLog(kLogError, "", "Failed to uninstall QZ media (%s, %s), the product has no %s.", sapCode.c_str(),
               baseVersion.c_str(), sapCode.empty() ? "SAP code" : "base version");
        return false;
    }

    std::string setup;
    DriverFolder driverFolder;
    bool removed = false;
    bool found = findSetup(setup);
    if (found && !OAMEEUtilities::createTempDirectory(driverFolder.path, driverFolder.fd))
        appLog(kLogError, "", "Could not make the temporary folder for the driver XML: %s.", strerror(errno));
    if (!found || !driverFolder.fd) {
        appLog(kLogInfo, "", "Failed to uninstall QZ media (%s, %s), library not initialized properly ...",
               sapCode.c_str(), baseVersion.c_str());
    } else {
        setStopCleanup(DriverFolder::removeAtStop, &driverFolder);
        try {
            removed = runSetup(setup, driverFolder.path, driverFolder.fd.get(), sapCode, platform, baseVersion);
        } catch (...) {
            // Memory running out ends the run, but not with our folder left in "/tmp".
            driverFolder.remove();
            throw;
        }
    }
    driverFolder.remove();
    return removed;
}
