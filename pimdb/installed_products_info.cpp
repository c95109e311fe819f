#include "pimdb/installed_products_info.h"

#include <new>

#include "pimdb/c_exception.h"
#include "pimdb/native_app_product_info.h"
#include "pimdb/nbd_product_info.h"
#include "pimdb/qz_product_info.h"
#include "utils/xml_parser.h"

namespace {

InstalledProductsInfo* instance = nullptr;

}  // namespace

InstalledProductsInfo* InstalledProductsInfo::getInstance() {
    if (!instance) instance = new (std::nothrow) InstalledProductsInfo();
    return instance;
}

int InstalledProductsInfo::getProductsInfoXML(int skipReferenced, std::string& output, const std::string language) {
    failure.clear();
    try {
        QZ::QZProductInfo recordedProducts;
        QZ::NBDProductInfo desktopProducts;
        QZ::NativeAppProductInfo documentProduct;
        XMLParser parser;
        ODNode root = nullptr;
        if (!parser.initWithXMLString("<ProductsInfo></ProductsInfo>") || !parser.getRootNode(&root) || !root)
            return CException::kNotThrownOtherException;
        // Each product's element is written out once it is finished (the writers say when): a
        // machine with thousands of products never exists as one tree (several times the size
        // of its text).
        parser.streamRootChildren();

        recordedProducts.addAllProductsInfo(skipReferenced, parser, root, language);
        desktopProducts.addAllProductsInfo(skipReferenced, parser, root, language);
        parser.finishRootChildren();
        documentProduct.addAllProductsInfo(skipReferenced, parser, root, language);
        parser.finishRootChildren();

        std::string xml;
        // A document that cannot be written out must not pass for an empty machine.
        if (!parser.takeXMLString(xml)) return CException::kNotThrownOtherException;
        output.swap(xml);
        return 0;
    } catch (const CException& e) {
        if (e.code == CException::kUnreadableFile) failure = e.message;
        return e.code;
    } catch (...) {
        return CException::kNotThrownOtherException;
    }
}
