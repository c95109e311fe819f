#include "pimdb/qz_product_info.h"

#include <new>

#include "pimdb/c_exception.h"
#include "pimdb/install_location.h"
#include "pimdb/qz_property.h"
#include "utils/log_sinks.h"
#include "utils/path_tokens.h"
#include "utils/string_utils.h"
#include "utils/system_info.h"

namespace QZ {

namespace {

const PIMMetaKeyId kInstallLangKeyId = 1;
const PIMMetaKeyId kBaseVersionKeyId = 3;
const PIMMetaKeyId kPlatformKeyId = 4;
const PIMMetaKeyId kNameKeyId = 7;
const PIMMetaKeyId kBuildVersionKeyId = 8;

// A product names a handful of modules, and each costs a few hundred bytes as elements, written
// and then read back: a damaged value of millions of tiny items would cost gigabytes for two
// bytes each. Items beyond this many are not listed.
const std::size_t kMaxModules = 4096;

// Stored texts that hold a whole XML element to be carried into the product's entry.
const char* const kEmbeddedConfigKeys[] = {"FerroxConfig", "ZypPluginConfig"};

std::string readByName(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                       const std::string& platform, const std::string& key, const std::string& fallback) {
    std::string value;
    if (!helper.getProductPropertyByName(sap, version, platform, key, value, false) || value.empty()) return fallback;
    return value;
}

std::string storedBaseVersion(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                              const std::string& platform) {
    std::string baseVersion;
    if (!helper.getProductProperty(sap, version, platform, kBaseVersionKeyId, baseVersion, false))
        baseVersion = version;
    return baseVersion;
}

ODNode addElement(XMLParser& parser, ODNode parent, const std::string& name, const std::string& value) {
    ODNode node = nullptr;
    // One odd stored value must not make the whole document unreadable.
    // The names are ours and the text is made safe, so only memory can fail the element; a
    // product written without it would be a product left out.
    if (!parser.addChildToNode(name, xmlSafeText(value), parent, &node)) throw std::bad_alloc();
    return node;
}

// A stored configuration is a few elements. As a tree, written and read back, XML text costs up
// to a hundred times its size (a node for every four bytes of "<a/>"), so a damaged value of
// megabytes would cost gigabytes: a text longer than this is left out.
const std::size_t kMaxEmbeddedXmlBytes = 1024 * 1024;

// Moves the root element of a stored XML text under `parent`; a text that does not parse (or is
// too long, above) adds nothing (the parser has reported why).
void addEmbeddedXml(XMLParser& parser, ODNode parent, const std::string& xml) {
    if (xml.empty() || xml.size() > kMaxEmbeddedXmlBytes) return;
    XMLParser embedded;
    ODNode root = nullptr;
    if (embedded.initWithXMLString(xml) && embedded.getRootNode(&root) && root) parser.addChildToNode(root, parent);
}

std::string architecturesOf(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                            const std::string& platform) {
    std::vector<PackageEntry> packages;
    helper.getInstalledPackages(sap, version, platform, packages);
    for (const PackageEntry& package : packages) {
        if (StringUtils::regexMatch("_stripped$", package.first, true)) return "osx10-64";
        if (StringUtils::regexMatch("_stripped_arm$", package.first, true)) return "macarm64";
    }
    return "osx10-64,macarm64";
}

}  // namespace

void QZProductInfo::addAllProductsInfo(int skipReferenced, XMLParser& parser, ODNode parent,
                                       const std::string& language) {
    QZPIMDBHelper helper(0, true);
    std::vector<ProductKey> products;
    helper.getProductList(products, skipReferenced != 0);
    for (const ProductKey& product : products) {
        if (skipReferenced) {
            const std::string baseVersion =
                storedBaseVersion(helper, product.sapCode, product.version, product.platform);
            std::vector<ProductKey> referencing;
            helper.getDependentProducts(product.sapCode, baseVersion, product.platform, referencing);
            if (!referencing.empty()) continue;
        }
        // One product that cannot be described must not hide the others; a database that cannot
        // be read hides them all, and must say so rather than list fewer.
        try {
            addProductInfo(product.sapCode, product.version, product.platform, parser, parent, language);
        } catch (const CException& e) {
            if (e.code == CException::kDatabaseFailure || e.code == CException::kUnreadableFile) throw;
        } catch (const std::bad_alloc&) {
            // Memory, like the database, fails the whole document, not one product.
            throw;
        } catch (...) {}
        parser.finishRootChildren();
    }
}

void QZProductInfo::addProductInfo(const std::string& sapCode, const std::string& version, const std::string& platform,
                                   XMLParser& parser, ODNode parent, const std::string& language) {
    if (sapCode.empty()) throw CException("", CException::kInvalidArgument);
    if (version.empty() || !isSupportedPlatform(platform)) throw CException("", CException::kInvalidArgument);

    QZPIMDBHelper helper(0, true);
    // The install-folder checks and the launch string each need the stored launch path.
    helper.readLaunchPathOnce();
    if (!isProductInstalled(helper, sapCode, version, platform, false)) throw CException("", CException::kNotFound);

    std::string installLanguages;
    helper.getProductProperty(sapCode, version, platform, kInstallLangKeyId, installLanguages, false);
    if (!language.empty()) {
        std::vector<std::string> items;
        StringUtils::tokenize(items, installLanguages, ",");
        bool found = false;
        for (const std::string& item : items) found = found || item == language;
        if (!found) throw CException("", CException::kNotFound);
    }

    const std::string baseVersion = storedBaseVersion(helper, sapCode, version, platform);
    std::string buildVersion;
    helper.getProductProperty(sapCode, version, platform, kBuildVersionKeyId, buildVersion, false);
    std::string displayName;
    helper.getProductProperty(sapCode, version, platform, kNameKeyId, displayName, false);
    std::string storedPlatform;
    helper.getProductProperty(sapCode, version, platform, kPlatformKeyId, storedPlatform, false);
    const std::string isUWPProduct = readByName(helper, sapCode, version, platform, "isUWPProduct", "false");
    const std::string isVisibleProduct = readByName(helper, sapCode, version, platform, "isVisibleProduct", "true");
    const std::string buildGuid = readByName(helper, sapCode, version, platform, "BuildGuid", "");

    std::string installDir;
    helper.getInstallDir(sapCode, version, platform, installDir);
    // The description reads its app-store flag once, so that all its branches agree on it.
    const std::string launchString = getLaunchString(helper, sapCode, version, platform, installDir, isUWPProduct);

    const std::string productPlatform = storedPlatform.empty() ? platform : storedPlatform;
    if (productPlatform != platform) throw CException("", CException::kNotFound);
    // A product that was dragged to the Trash is on its way out, however its place was recorded.
    if (isPathInTrash(installDir) || isPathInTrash(launchString)) throw CException("", CException::kNotFound);

    ODNode info = addElement(parser, parent, "ProductInfo", "");
    addElement(parser, info, "SAPCode", sapCode);
    addElement(parser, info, "CodexVersion", version);
    addElement(parser, info, "Platform", productPlatform);
    addElement(parser, info, "InstallerType", "QZ");
    addElement(parser, info, "IsVisibleProduct", isVisibleProduct);
    addElement(parser, info, "IsUWPProduct", isUWPProduct);
    if (isUWPProduct == "true") {
        const auto names = getUWPPackageNames(helper, sapCode, version, platform);
        ODNode package = addElement(parser, info, "WindowsPackage", "");
        addElement(parser, package, "PackageFamilyName", names.first);
        addElement(parser, package, "PackageFullName", names.second);
    }
    addElement(parser, info, "LaunchString", launchString);
    addElement(parser, info, "InstallLanguage", installLanguages);
    addElement(parser, info, "DisplayName", displayName);
    addElement(parser, info, "BuildVersion", buildVersion);
    addElement(parser, info, "BaseVersion", baseVersion);
    if (!launchString.empty() && productPlatform == "macuniversal")
        addElement(parser, info, "InstalledProductArchitectures", architecturesOf(helper, sapCode, version, platform));

    std::vector<ProductKey> referencing;
    helper.getDependentProducts(sapCode, baseVersion, platform, referencing);
    ODNode customData = addElement(parser, info, "CustomData", "");
    addElement(parser, customData, "ReferenceCount", StringUtils::intToString(static_cast<int>(referencing.size())));

    if (!buildGuid.empty()) addElement(parser, info, "BuildGuid", buildGuid);
    std::string omtConfigPath;
    if (helper.getProductPropertyByName(sapCode, version, platform, "OMTConfig.path", omtConfigPath, false))
        addElement(parser, info, "OMTConfigPath", expandInstallDirPath(omtConfigPath, platform, installDir));
    for (const char* key : kEmbeddedConfigKeys)
        addEmbeddedXml(parser, info, readByName(helper, sapCode, version, platform, key, ""));

    // Split as StringUtils::tokenize would, without holding every item at once.
    ODNode modules = addElement(parser, info, "Modules", "");
    const std::string moduleIds = readByName(helper, sapCode, version, platform, "modules", "");
    std::size_t start = 0;
    for (std::size_t count = 0; !moduleIds.empty() && count < kMaxModules; ++count) {
        const std::size_t comma = moduleIds.find(',', start);
        ODNode module = addElement(parser, modules, "Module", "");
        addElement(parser, module, "Id",
                   moduleIds.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

void QZProductInfo::addProductInfoBySAPCode(const std::string& sapCode, XMLParser& parser, ODNode parent,
                                            const std::string& language) {
    QZPIMDBHelper helper(0, true);
    std::vector<ProductKey> versions;
    getInstalledProductVersions(helper, sapCode, "osx10", versions, language);
    getInstalledProductVersions(helper, sapCode, "osx10-64", versions, language);
    if (versions.empty()) throw CException("", CException::kNotFound);

    bool written = false;
    for (const ProductKey& key : versions) {
        if (!isProductInstalled(helper, key.sapCode, key.version, key.platform, false)) continue;
        std::string storedPlatform;
        helper.getProductProperty(key.sapCode, key.version, key.platform, kPlatformKeyId, storedPlatform, false);
        ODNode info = addElement(parser, parent, "ProductInfo", "");
        addElement(parser, info, "SAPCode", key.sapCode);
        addElement(parser, info, "CodexVersion", key.version);
        addElement(parser, info, "Platform", storedPlatform.empty() ? key.platform : storedPlatform);
        written = true;
    }
    if (!written) throw CException("", CException::kNotFound);
}

bool QZProductInfo::isProductInstalled(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                                       const std::string& platform, bool dbOnly) {
    int status = helper.getProductStatus(sap, version, platform, dbOnly);
    std::string isUWPProduct;
    helper.getProductPropertyByName(sap, version, platform, "isUWPProduct", isUWPProduct, false);
    const bool uwp = isUWPProduct == "true";
    // An app-store product has no install folder of ours to check.
    if (uwp) status = helper.getProductStatus(sap, version, platform, true);
    if (status != 1) return false;
    if (!uwp) return true;
    try {
        const std::string infoXml = getUWPInfoXML(helper, sap, version, platform);
        LibraryHandle library;
        return LibraryHandle::noOpQuery(library.handle(), infoXml) != 0;
    } catch (const CException& e) {
        if (e.code == CException::kDatabaseFailure || e.code == CException::kUnreadableFile) throw;
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return true;
    }
}

std::string QZProductInfo::getUWPInfoXML(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                                         const std::string& platform) {
    std::vector<PackageEntry> packages;
    helper.getInstalledPackages(sap, version, platform, packages);
    for (const PackageEntry& package : packages) {
        std::string value;
        helper.getPackageProperty(sap, version, platform, package.first, package.second, "UWPInfoXML", value);
        if (!value.empty()) return value;
    }
    return "";
}

std::pair<std::string, std::string> QZProductInfo::getUWPPackageNames(QZPIMDBHelper& helper, const std::string& sap,
                                                                      const std::string& version,
                                                                      const std::string& platform) {
    std::pair<std::string, std::string> names;
    LibraryHandle library;
    LibraryHandle::noOpQueryInfo(library.handle(), getUWPInfoXML(helper, sap, version, platform), names.second);
    LibraryHandle::noOpQueryValue(library.handle(), names.second, names.first);
    return names;
}

std::string QZProductInfo::getLaunchString(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                                           const std::string& platform, const std::string& installDir) {
    std::string isUWPProduct;
    helper.getProductPropertyByName(sap, version, platform, "isUWPProduct", isUWPProduct, false);
    return getLaunchString(helper, sap, version, platform, installDir, isUWPProduct);
}

std::string QZProductInfo::getLaunchString(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                                           const std::string& platform, const std::string& installDir,
                                           const std::string& isUWPProduct) {
    if (isUWPProduct == "true") {
        XMLParser info;
        std::string launchUri;
        if (!info.initWithXMLString(getUWPInfoXML(helper, sap, version, platform))) return "";
        ODNode node = info.getNodeForXQuery("/AddUWPAppx/LaunchURI");
        if (!node || !info.getNodeXMLString(node, launchUri)) return "";
        return launchUri;
    }
    std::string launchPath;
    helper.getLaunchPath(sap, version, platform, launchPath);
    return expandInstallDirPath(launchPath, platform, installDir);
}

std::string QZProductInfo::expandInstallDirPath(const std::string& path, const std::string& platform,
                                                const std::string& installDir) {
    if (path.empty()) return "";
    const bool is64Bit = platform.find("64") != std::string::npos;
    QZProperty properties;
    properties.setCaseInsensitive(true);
    properties.setProperty("InstallDir", installDir);
    std::string text = path;
    properties.expandString(text);
    std::string expanded;
    expandPathTokens(text, expanded, is64Bit);
    return expanded;
}

void QZProductInfo::getInstalledProductVersions(QZPIMDBHelper& helper, const std::string& sap,
                                                const std::string& platform, std::vector<ProductKey>& out,
                                                const std::string& language) {
    std::string versions;
    helper.getInstalledVersions(sap, platform, language, versions);
    std::vector<std::string> items;
    StringUtils::tokenize(items, versions, ",");
    for (const std::string& item : items) out.push_back(ProductKey{sap, item, platform});
}

}  // namespace QZ
