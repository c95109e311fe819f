// The writer of the desktop application ("ZNBD") and its desktop service ("ZNBDODS"), which the
// installation database does not record: both are found on disk by their executables.
#pragma once

#include <string>

#include "pimdb/product_info.h"

namespace QZ {

class NBDProductInfo : public ProductInfo {
public:
    ~NBDProductInfo() override = default;

    // The desktop application's element, then the service's, each only when found; never throws.
    void addAllProductsInfo(int skipReferenced, XMLParser& parser, ODNode parent, const std::string& language) override;
    // The full element of "ZNBD" or "ZNBDODS"; CException 103 for any other code, 111 when the
    // product is not on disk.
    void addProductInfo(const std::string& sapCode, const std::string& version, const std::string& platform,
                        XMLParser& parser, ODNode parent, const std::string& language) override;
    // An element with only code, version and platform; errors as for addProductInfo.
    void addProductInfoBySAPCode(const std::string& sapCode, XMLParser& parser, ODNode parent,
                                 const std::string& language) override;

    // Append the product's full element; CException 111 when its executable is not found.
    void addDesktopAppInfo(XMLParser& parser, ODNode parent);
    void addDesktopServiceInfo(XMLParser& parser, ODNode parent);

    // "macarm64" in an arm64 build of this tool, "osx10-64" in an x86_64 build.
    static const char* buildPlatformWord();
};

}  // namespace QZ
