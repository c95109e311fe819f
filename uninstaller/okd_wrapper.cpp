#include "uninstaller/okd_wrapper.h"

#include <iterator>
#include <tuple>
#include <utility>

#include "pimdb/installed_products_info.h"
#include "platform/xml_document.h"
#include "uninstaller/log_hook.h"
#include "utils/tool_identity.h"
#include "utils/xml_parser.h"

namespace {

const char* const kComponent = "OKDWrapper";
using ToolIdentity::kDesktopAppCode;

template <typename... Args>
void wrapperLog(int level, const char* format, Args... args) {
    appLogAs(kComponent, level, "", format, args...);
}

// Copies of the document product in several folders may share code, version and platform;
// each is a product of its own (removed by its own remover), told apart by its executable.
std::string copyKey(const InstalledAppRecord& record) {
    return record.installerType == 2 ? record.get("LaunchString") : std::string();
}

}  // namespace

std::string InstalledAppRecord::get(const std::string& name) const {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
}

bool RecordLess::operator()(const InstalledAppRecord& a, const InstalledAppRecord& b) const {
    const std::string aCode = a.get("SAPCode"), aVersion = a.get("BaseVersion"), aPlatform = a.get("Platform");
    const std::string bCode = b.get("SAPCode"), bVersion = b.get("BaseVersion"), bPlatform = b.get("Platform");
    const int joined = (aCode + aVersion + aPlatform).compare(bCode + bVersion + bPlatform);
    if (joined != 0) return joined < 0;
    const auto aKey = std::tie(aCode, aVersion, aPlatform);
    const auto bKey = std::tie(bCode, bVersion, bPlatform);
    if (aKey != bKey) return aKey < bKey;
    return copyKey(a) < copyKey(b);
}

int installerTypeOf(const std::map<std::string, std::string>& attributes) {
    const auto code = attributes.find("SAPCode");
    if (code != attributes.end() && code->second == kDesktopAppCode) return 4;
    const auto type = attributes.find("InstallerType");
    if (type == attributes.end()) return 0;
    if (type->second == "QZ") return 1;
    if (type->second == "PKG") return 2;
    if (type->second == "MSI") return 3;
    return 0;
}

OKDWrapper& OKDWrapper::getInstance() {
    static OKDWrapper instance;
    return instance;
}

OKDWrapper::OKDWrapper() {
    std::string xml;
    InstalledProductsInfo* info = InstalledProductsInfo::getInstance();
    if (info == nullptr || info->getProductsInfoXML(1, xml, "") != 0) {
        wrapperLog(50, "Failed to fetch info for installed Apps.");
        return;
    }
    fetched = parseInstalledProductsXML(records, xml);
}

bool OKDWrapper::parseInstalledProductsXML(std::vector<InstalledAppRecord>& records, const std::string& xml) {
    std::vector<InstalledAppRecord> read;
    const bool parsed = XMLParser::forEachChildOfRoot(xml, [&read](const std::string& rootName, ODNode child) {
        if (rootName != "ProductsInfo" || platform::nodeName(child) != "ProductInfo") return;
        InstalledAppRecord record;
        record.attributes = XMLParser::getMapFromChildren(child);
        record.installerType = installerTypeOf(record.attributes);
        record.isVisible = record.get("IsVisibleProduct") == "true";
        read.push_back(std::move(record));
    });
    if (!parsed) {
        wrapperLog(50, "Failed to parse the installed products from the xml (%s)...", xml.c_str());
        return false;
    }
    records.insert(records.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}
