// The writer of the products recorded in the installation database: it lists them, checks each
// one and appends one "ProductInfo" element per installed product with its stored description.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pimdb/product_info.h"
#include "pimdb/qz_pimdb_helper.h"

namespace QZ {

class QZProductInfo : public ProductInfo {
public:
    ~QZProductInfo() override = default;

    // One element per installed product of the list (the top-level ones, leaving out every
    // product others reference, when `skipReferenced`); a product that fails a check is left
    // out silently. Throws only CException 105 when the database cannot be opened.
    void addAllProductsInfo(int skipReferenced, XMLParser& parser, ODNode parent, const std::string& language) override;
    // Appends the product's element, or throws CException before writing anything: 103 for an
    // empty code or version or an unsupported platform, 105 when the database cannot be opened,
    // 111 when it is not installed (install folder or launch path gone or in a Trash folder
    // included), not in `language`, or recorded on another platform.
    void addProductInfo(const std::string& sapCode, const std::string& version, const std::string& platform,
                        XMLParser& parser, ODNode parent, const std::string& language) override;
    // Short elements (code, version, platform) for the installed versions of `sapCode`;
    // CException 111 when none is written.
    void addProductInfoBySAPCode(const std::string& sapCode, XMLParser& parser, ODNode parent,
                                 const std::string& language) override;

    // Whether the product's recorded state is installed (unless `dbOnly`, with its install
    // folder still in place); a product for the Windows app store never is on this platform.
    bool isProductInstalled(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                            const std::string& platform, bool dbOnly);
    // The first non-empty "UWPInfoXML" value of the product's packages, or "".
    std::string getUWPInfoXML(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                              const std::string& platform);
    // Package family name and full name; both empty on this platform.
    std::pair<std::string, std::string> getUWPPackageNames(QZPIMDBHelper& helper, const std::string& sap,
                                                           const std::string& version, const std::string& platform);
    // The recorded launch path with its install-folder and path tokens expanded, or "".
    std::string getLaunchString(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                                const std::string& platform, const std::string& installDir);
    // The same, given the product's stored "isUWPProduct" value already read.
    std::string getLaunchString(QZPIMDBHelper& helper, const std::string& sap, const std::string& version,
                                const std::string& platform, const std::string& installDir,
                                const std::string& isUWPProduct);
    // `path` with "[InstallDir]" (any case) replaced by `installDir` and path tokens expanded;
    // "" for an empty path. Unknown tokens stay in place.
    std::string expandInstallDirPath(const std::string& path, const std::string& platform,
                                     const std::string& installDir);
    // Appends one key per installed version of `sap` on `platform` whose install languages
    // contain `language`.
    void getInstalledProductVersions(QZPIMDBHelper& helper, const std::string& sap, const std::string& platform,
                                     std::vector<ProductKey>& out, const std::string& language);
};

}  // namespace QZ
