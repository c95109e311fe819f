#include "uninstaller/okd_wrapper.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "pimdb/installed_products_info.h"
#include "uninstaller/log_hook.h"
#include "utils/tool_identity.h"
#include "utils/xml_parser.h"

namespace {

const char* const kComponent = "OKDWrapper";
using ToolIdentity::kDesktopAppCode;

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

namespace {

// The attributes that order records, looked up by keys made once.
struct OrderKeys {
    const std::string code = "SAPCode";
    const std::string baseVersion = "BaseVersion";
    const std::string platform = "Platform";
    const std::string none;
};

const OrderKeys& orderKeys() {
    static const OrderKeys keys;
    return keys;
}

const std::string& attributeOf(const InstalledAppRecord& record, const std::string& name) {
    const auto found = record.attributes.find(name);
    return found == record.attributes.end() ? orderKeys().none : found->second;
}

// Compares the texts of `a` joined with the texts of `b` joined, byte by byte, as
// std::string::compare would, without joining them: the sets of records compare thousands of
// times on a large machine.
int compareJoined(const std::string* const (&a)[3], const std::string* const (&b)[3]) {
    size_t ai = 0, bi = 0;  // the piece being read
    size_t ao = 0, bo = 0;  // the offset in it
    for (;;) {
        while (ai < 3 && ao == a[ai]->size()) ++ai, ao = 0;
        while (bi < 3 && bo == b[bi]->size()) ++bi, bo = 0;
        if (ai == 3 || bi == 3) return (ai == 3 ? 0 : 1) - (bi == 3 ? 0 : 1);
        const size_t n = std::min(a[ai]->size() - ao, b[bi]->size() - bo);
        const int order = std::char_traits<char>::compare(a[ai]->data() + ao, b[bi]->data() + bo, n);
        if (order != 0) return order;
        ao += n;
        bo += n;
    }
}

}  // namespace

bool RecordLess::operator()(const InstalledAppRecord& a, const InstalledAppRecord& b) const {
    const OrderKeys& keys = orderKeys();
    const std::string& aCode = attributeOf(a, keys.code);
    const std::string& aVersion = attributeOf(a, keys.baseVersion);
    const std::string& aPlatform = attributeOf(a, keys.platform);
    const std::string& bCode = attributeOf(b, keys.code);
    const std::string& bVersion = attributeOf(b, keys.baseVersion);
    const std::string& bPlatform = attributeOf(b, keys.platform);
    const int joined = compareJoined({&aCode, &aVersion, &aPlatform}, {&bCode, &bVersion, &bPlatform});
    if (joined != 0) return joined < 0;
    const auto aKey = std::tie(aCode, aVersion, aPlatform);
    const auto bKey = std::tie(bCode, bVersion, bPlatform);
    if (aKey != bKey) return aKey < bKey;
    return copyKey(a) < copyKey(b);
}

RecordOrderKey recordOrderKey(const InstalledAppRecord& record) {
    const OrderKeys& keys = orderKeys();
    const std::string& code = attributeOf(record, keys.code);
    const std::string& version = attributeOf(record, keys.baseVersion);
    const std::string& platform = attributeOf(record, keys.platform);
    RecordOrderKey key;
    key.joined.reserve(code.size() + version.size() + platform.size());
    key.joined.append(code).append(version).append(platform);
    key.codeLength = code.size();
    key.versionLength = version.size();
    key.copy = copyKey(record);
    return key;
}

bool RecordOrderKey::operator<(const RecordOrderKey& other) const {
    const int joinedOrder = joined.compare(other.joined);
    if (joinedOrder != 0) return joinedOrder < 0;
    // Equal joined texts split into fields elsewhere: field by field, as RecordLess does.
    const std::string_view a(joined), b(other.joined);
    const auto fields = [](std::string_view text, std::size_t codeLength, std::size_t versionLength) {
        return std::make_tuple(text.substr(0, codeLength), text.substr(codeLength, versionLength),
                               text.substr(codeLength + versionLength));
    };
    const auto aFields = fields(a, codeLength, versionLength);
    const auto bFields = fields(b, other.codeLength, other.versionLength);
    if (aFields != bFields) return aFields < bFields;
    return copy < other.copy;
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
        appLogAs(kComponent, kLogError, "", "Failed to fetch info for installed Apps.");
        if (info != nullptr) unreadable = info->unreadableFailure();
        return;
    }
    std::string error;
    fetched = parseInstalledProductsXML(records, xml, &error);
    // The database was read: it is the document written from it that is not, and saying so
    // keeps an administrator from taking a sound database for a damaged one.
    if (!fetched) unreadable = "the products document cannot be read: " + error;
}

bool OKDWrapper::parseInstalledProductsXML(std::vector<InstalledAppRecord>& records, const std::string& xml,
                                           std::string* error) {
    std::vector<InstalledAppRecord> read;
    const bool parsed = XMLParser::forEachRecordOfRoot(
        xml,
        [&](const std::string& rootName, const std::string& childName, const XMLParser::RecordFields& fields) {
            if (rootName != "ProductsInfo" || childName != "ProductInfo") return;
            InstalledAppRecord record;
            // The first of repeated elements counts, as a lookup by name finds it.
            for (const auto& field : fields) {
                const auto at = record.attributes.lower_bound(field.first);
                if (at == record.attributes.end() || at->first != field.first)
                    record.attributes.emplace_hint(at, field.first, field.second);
            }
            record.installerType = installerTypeOf(record.attributes);
            record.isVisible = record.get("IsVisibleProduct") == "true";
            read.push_back(std::move(record));
        },
        error);
    if (!parsed) {
        appLogAs(kComponent, kLogError, "", "Failed to parse the installed products from the xml (%s)...", xml.c_str());
        return false;
    }
    records.insert(records.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}
