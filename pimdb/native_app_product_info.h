// The writer of the document product ("QPRO"), which the installation database does not
// record: every installed copy of its professional edition is found by bundle identifier.
#pragma once

#include <string>

#include "pimdb/product_info.h"
#include "utils/app_lookup.h"

namespace QZ {

class NativeAppProductInfo : public ProductInfo {
public:
    ~NativeAppProductInfo() override = default;

    // One element per installed copy, in lookup order; nothing (and no error) when there is none.
    void addAllProductsInfo(int skipReferenced, XMLParser& parser, ODNode parent, const std::string& language) override;
    // Full elements for the copies of `version` on `platform` (any case), in lookup order;
    // CException 103 for an empty code or version or an unsupported platform, 111 when no copy
    // is found or a copy differs (the elements of the copies before it stay written).
    void addProductInfo(const std::string& sapCode, const std::string& version, const std::string& platform,
                        XMLParser& parser, ODNode parent, const std::string& language) override;
    // Short elements (code, version, platform) for every copy; CException 111 when none is found.
    void addProductInfoBySAPCode(const std::string& sapCode, XMLParser& parser, ODNode parent,
                                 const std::string& language) override;

    // Appends one full element per copy; CException 111 when no copy is found.
    void addDocumentProductsInfo(XMLParser& parser, ODNode parent);
    // Appends the record's non-empty fields to `productInfo`.
    void addAppRecordFields(const AppRecord& record, XMLParser& parser, ODNode productInfo);
};

}  // namespace QZ
