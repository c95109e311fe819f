#include "pimdb/nbd_product_info.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "pimdb/c_exception.h"
#include "platform/safe_dir.h"
#include "utils/file_utils.h"
#include "utils/special_folders.h"
#include "utils/string_utils.h"
#include "utils/tool_identity.h"

namespace QZ {

namespace {

struct DesktopProduct {
    const char* sapCode;
    int firstFolderId;
    int secondFolderId;
    const char* subFolder;
    const char* executable;
    const char* isVisible;
    const char* displayName;
    const char* hostId;
};

const DesktopProduct kDesktopApp = {
    ToolIdentity::kDesktopAppCode,
    kFolderSuiteUtilitiesToo,
    kFolderSuiteUtilities,
    ToolIdentity::kDesktopAppFolder,
    ToolIdentity::kDesktopAppExecutable,
    "true",
    "Nimbara Desktop",
    "NBXC",
};
const DesktopProduct kDesktopService = {
    ToolIdentity::kDesktopServiceCode,
    kFolderDesktopCommonToo,
    kFolderDesktopCommon,
    "ODS",
    "Ombix Desktop Service.app/Contents/MacOS/Ombix Desktop Service",
    "false",
    "Ombix Desktop Service",
    "ODCS",
};

// Where the product's executable is expected under special folder `folderId`; "" when that
// folder is not there. A folder that could not be looked at says nothing about the product
// and ends the listing.
std::string executablePath(const DesktopProduct& product, int folderId) {
    std::string path;
    std::string failedFolder;
    if (!getSpecialFolderPath(folderId, path, failedFolder)) {
        const int error = errno;
        if (platform::isAbsence(error)) return "";
        throw unreadableFile(failedFolder.empty() ? "special folder " + std::to_string(folderId) : failedFolder,
                             error != 0 ? error : EIO);
    }
    if (!FileUtils::appendPathComponent(path, product.subFolder) ||
        !FileUtils::appendPathComponent(path, product.executable))
        return "";
    return path;
}

struct FoundProduct {
    std::string platform;
    std::string path;
    std::string baseVersion;
    std::string buildVersion;
};

// Whether the executable is there, reached through root's own links only (as its uninstaller
// is when it runs). Nothing usable there (missing, a user's link, a loop, a name too long) means
// not installed; a look that failed otherwise says nothing about the product and ends the
// listing.
bool executableExists(const std::string& path) {
    if (path.empty()) return false;  // its folder is not there
    struct stat st;
    if (platform::statPath(path, platform::rootsLinks(), st)) return true;
    const int error = errno;
    if (platform::isNoUsableFile(error)) return false;
    throw unreadableFile(path, error);
}

FoundProduct findProduct(const DesktopProduct& product) {
    FoundProduct found;
    found.platform = NBDProductInfo::buildPlatformWord();
    found.path = executablePath(product, product.firstFolderId);
    if (!executableExists(found.path)) {
        found.path = executablePath(product, product.secondFolderId);
        if (!executableExists(found.path)) throw CException("", CException::kNotFound);
        found.platform = "win32";
    }
    std::string bundle = found.path;
    for (int i = 0; i < 3; ++i) FileUtils::dirName(bundle);  // the executable, "MacOS", "Contents"

    std::string versionText;
    int error = 0;
    // A missing or malformed Info.plist reads as version 0; one that could not be read would
    // describe the product wrongly.
    if (!FileUtils::getBundleVersion(bundle, versionText, &error) && error != 0)
        throw unreadableFile(bundle + "/Contents/Info.plist", error);
    int64_t version[5] = {0, 0, 0, 0, 0};
    StringUtils::parseVersion(versionText, version);
    char text[128];
    snprintf(text, sizeof(text), "%" PRId64 ".%" PRId64 ".%" PRId64, version[0], version[1], version[2]);
    found.baseVersion = text;
    snprintf(text, sizeof(text), ".%" PRId64, version[3]);
    found.buildVersion = found.baseVersion + text;
    return found;
}

void addElement(XMLParser& parser, ODNode parent, const std::string& name, const std::string& value,
                ODNode* out = nullptr) {
    ODNode node = nullptr;
    // A bundle's texts are anyone's; one odd version must not make the whole document unreadable.
    // The names are ours and the text is made safe, so only memory can fail the element; a
    // product written without it would be a product left out.
    if (!parser.addChildToNode(name, xmlSafeText(value), parent, &node)) throw std::bad_alloc();
    if (out) *out = node;
}

void writeFullEntry(const DesktopProduct& product, XMLParser& parser, ODNode parent) {
    const FoundProduct found = findProduct(product);
    ODNode info = nullptr;
    addElement(parser, parent, "ProductInfo", "", &info);
    addElement(parser, info, "SAPCode", product.sapCode);
    addElement(parser, info, "CodexVersion", found.baseVersion);
    addElement(parser, info, "Platform", found.platform);
    addElement(parser, info, "InstallerType", "PIM");
    addElement(parser, info, "IsVisibleProduct", product.isVisible);
    addElement(parser, info, "IsUWPProduct", "false");
    addElement(parser, info, "LaunchString", found.path);
    addElement(parser, info, "InstallLanguage", "mul");
    addElement(parser, info, "DisplayName", product.displayName);
    addElement(parser, info, "BuildVersion", found.buildVersion);
    addElement(parser, info, "BaseVersion", found.baseVersion);
    ODNode ferrox = nullptr;
    addElement(parser, info, "FerroxConfig", "", &ferrox);
    addElement(parser, ferrox, "HostID", product.hostId);
    addElement(parser, info, "CustomData", "");
}

const DesktopProduct& productForCode(const std::string& sapCode) {
    if (sapCode == kDesktopApp.sapCode) return kDesktopApp;
    if (sapCode == kDesktopService.sapCode) return kDesktopService;
    throw CException("", CException::kInvalidArgument);
}

}  // namespace

const char* NBDProductInfo::buildPlatformWord() {
#if defined(__aarch64__) || defined(__arm64__)
    return "macarm64";
#else
    return "osx10-64";
#endif
}

void NBDProductInfo::addDesktopAppInfo(XMLParser& parser, ODNode parent) {
    writeFullEntry(kDesktopApp, parser, parent);
}

void NBDProductInfo::addDesktopServiceInfo(XMLParser& parser, ODNode parent) {
    writeFullEntry(kDesktopService, parser, parent);
}

void NBDProductInfo::addAllProductsInfo(int, XMLParser& parser, ODNode parent, const std::string&) {
    // Either product may be missing; that is not an error of the listing, but not knowing is,
    // and memory running out fails the whole document.
    try {
        addDesktopAppInfo(parser, parent);
    } catch (const CException& e) {
        if (e.code == CException::kUnreadableFile) throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {}
    try {
        addDesktopServiceInfo(parser, parent);
    } catch (const CException& e) {
        if (e.code == CException::kUnreadableFile) throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {}
}

void NBDProductInfo::addProductInfo(const std::string& sapCode, const std::string&, const std::string&,
                                    XMLParser& parser, ODNode parent, const std::string&) {
    writeFullEntry(productForCode(sapCode), parser, parent);
}

void NBDProductInfo::addProductInfoBySAPCode(const std::string& sapCode, XMLParser& parser, ODNode parent,
                                             const std::string&) {
    const FoundProduct found = findProduct(productForCode(sapCode));
    ODNode info = nullptr;
    addElement(parser, parent, "ProductInfo", "", &info);
    addElement(parser, info, "SAPCode", sapCode);
    addElement(parser, info, "CodexVersion", found.baseVersion);
    addElement(parser, info, "Platform", found.platform);
}

}  // namespace QZ
