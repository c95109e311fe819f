#include "pimdb/installed_products_info.h"

#include <new>

#include "pimdb/c_exception.h"
#include "pimdb/native_app_product_info.h"
#include "pimdb/nbd_product_info.h"
#include "pimdb/qz_product_info.h"
#include "utils/xml_parser.h"

namespace {

InstalledProductsInfo* instance = nullptr;

const char kOutOfMemory[] = "memory ran out";
const char kDocumentFailed[] = "the list of installed products could not be written";

}  // namespace

InstalledProductsInfo* InstalledProductsInfo::getInstance() {
    // Not made for want of memory is no unreadable database: std::bad_alloc says so.
    if (!instance) instance = new InstalledProductsInfo();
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
            return documentFailed();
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
        if (!parser.takeXMLString(xml)) return documentFailed();
        output.swap(xml);
        return 0;
    } catch (const CException& e) {
        if (e.code == CException::kUnreadableFile) failure = e.message;
        return e.code;
    } catch (const std::bad_alloc&) {
        // Nothing else failed: the database and the folders are not to blame.
        failure = kOutOfMemory;
        return CException::kNotThrownOtherException;
    } catch (...) {
        return documentFailed();
    }
}

int InstalledProductsInfo::documentFailed() {
    failure = kDocumentFailed;
    return CException::kNotThrownOtherException;
}
