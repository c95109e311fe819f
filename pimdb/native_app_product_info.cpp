#include "pimdb/native_app_product_info.h"

#include <new>
#include <utility>
#include <vector>

#include "pimdb/c_exception.h"
#include "utils/log_sinks.h"
#include "utils/string_utils.h"
#include "utils/tool_identity.h"

namespace QZ {

namespace {

ODNode addElement(XMLParser& parser, ODNode parent, const std::string& name, const std::string& value) {
    ODNode node = nullptr;
    // A bundle's texts are anyone's; one odd name must not make the whole document unreadable.
    // The names are ours and the text is made safe, so only memory can fail the element; a
    // product written without it would be a product left out.
    if (!parser.addChildToNode(name, xmlSafeText(value), parent, &node)) throw std::bad_alloc();
    return node;
}

// Every copy is listed, whoever owns it: whether root may run a copy's remover is judged
// when it is started, and a refused copy counts as a failed removal.
std::vector<AppRecord> findCopies() {
    std::vector<AppRecord> records;
    LookupFailure failure;
    if (!findAppsForBundleIdentifier(ToolIdentity::kDocumentBundleId, records, &failure)) {
        // A folder of applications that could not be read says nothing about the product.
        if (failure.error != 0) throw unreadableFile(failure.path, failure.error);
        throw CException("", CException::kNotFound);
    }
    return records;
}

}  // namespace

void NativeAppProductInfo::addAppRecordFields(const AppRecord& record, XMLParser& parser, ODNode productInfo) {
    if (!record.majorVersion.empty()) {
        addElement(parser, productInfo, "CodexVersion", record.majorVersion);
        addElement(parser, productInfo, "BaseVersion", record.majorVersion);
    }
    if (!record.bundleVersion.empty()) addElement(parser, productInfo, "BuildVersion", record.bundleVersion);
    if (!record.bundleName.empty()) addElement(parser, productInfo, "DisplayName", record.bundleName);
    if (!record.bundleId.empty()) {
        addElement(parser, productInfo, "BundleId", record.bundleId);
        addElement(parser, productInfo, "InstallerType", "PKG");
    }
    if (!record.platform.empty()) addElement(parser, productInfo, "Platform", record.platform);
    if (!record.executablePath.empty()) addElement(parser, productInfo, "LaunchString", record.executablePath);
}

namespace {

void writeFullEntry(NativeAppProductInfo& writer, const AppRecord& record, XMLParser& parser, ODNode parent) {
    ODNode info = addElement(parser, parent, "ProductInfo", "");
    addElement(parser, info, "SAPCode", ToolIdentity::kDocumentProductCode);
    writer.addAppRecordFields(record, parser, info);
    addElement(parser, info, "IsVisibleProduct", "true");
    addElement(parser, info, "IsUWPProduct", "false");
}

}  // namespace

void NativeAppProductInfo::addDocumentProductsInfo(XMLParser& parser, ODNode parent) {
    for (const AppRecord& record : findCopies()) writeFullEntry(*this, record, parser, parent);
}

void NativeAppProductInfo::addAllProductsInfo(int, XMLParser& parser, ODNode parent, const std::string&) {
    // No copy installed is the common case, not an error of the listing; not knowing is, and
    // memory running out fails the whole document.
    try {
        addDocumentProductsInfo(parser, parent);
    } catch (const CException& e) {
        if (e.code == CException::kUnreadableFile) throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {}
}

void NativeAppProductInfo::addProductInfo(const std::string& sapCode, const std::string& version,
                                          const std::string& platform, XMLParser& parser, ODNode parent,
                                          const std::string&) {
    if (sapCode.empty()) throw CException("", CException::kInvalidArgument);
    if (version.empty() || !isSupportedPlatform(platform)) throw CException("", CException::kInvalidArgument);
    const std::string wantedPlatform = StringUtils::toLower(platform);
    for (const AppRecord& record : findCopies()) {
        if (record.majorVersion != version || record.platform != wantedPlatform)
            throw CException("", CException::kNotFound);
        writeFullEntry(*this, record, parser, parent);
    }
}

void NativeAppProductInfo::addProductInfoBySAPCode(const std::string&, XMLParser& parser, ODNode parent,
                                                   const std::string&) {
    for (const AppRecord& record : findCopies()) {
        ODNode info = addElement(parser, parent, "ProductInfo", "");
        addElement(parser, info, "SAPCode", ToolIdentity::kDocumentProductCode);
        addElement(parser, info, "CodexVersion", record.majorVersion);
        addElement(parser, info, "Platform", record.platform);
    }
}

}  // namespace QZ
