#include "uninstaller/uninstall_cmd_runner.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "uninstaller/exit_status.h"
#include "uninstaller/log_hook.h"
#include "uninstaller/table_formatter.h"
#include "utils/special_folders.h"
#include "utils/string_utils.h"
#include "utils/tool_identity.h"
#include "utils/xml_parser.h"

namespace {

using ToolIdentity::kDesktopAppCode;

const char* const kConfigProductsQuery = "/UninstallXML/UninstallInfo/Products/Product";
// A C text, not a std::string: nothing that can run out of memory runs before main.
const char kSeparator[] = "**************************************************\n";

// The value of `name` in `record` as one line of the console shows it: a user's bundle gives
// the document product's name and versions, and a line break or carriage return there must
// not print a line (a product) of its own.
std::string shown(const InstalledAppRecord& record, const char* name) {
    return StringUtils::printableText(record.get(name));
}

std::string summaryLine(const InstalledAppRecord& record) {
    std::string line = "        (" + shown(record, "SAPCode");
    const std::string version = shown(record, "BaseVersion");
    const std::string platform = shown(record, "Platform");
    if (!version.empty()) line += "/" + version;
    if (!platform.empty()) line += "/" + platform;
    return line + ")\n";
}

std::shared_ptr<BaseProduct> strategyOfInstallerType(const InstalledAppRecord& record) {
    return makeProductStrategy(record.installerType, record.get("SAPCode"));
}

}  // namespace

InstalledAppRecord makeInstalledAppRecord(const std::string& code, const std::string& version,
                                          const std::string& platform) {
    InstalledAppRecord record;
    record.attributes["SAPCode"] = code;
    record.attributes["BaseVersion"] = version;
    record.attributes["Platform"] = platform;
    record.installerType = 0;
    record.isVisible = true;
    return record;
}

UninstallCmdRunner::UninstallCmdRunner(std::shared_ptr<UninstallCmdProcessor> processorIn)
    : UninstallCmdRunner(std::move(processorIn), std::unique_ptr<InstalledProductsIndex>(new InstalledProductsIndex()),
                         strategyOfInstallerType) {}

UninstallCmdRunner::UninstallCmdRunner(std::shared_ptr<UninstallCmdProcessor> processorIn,
                                       std::unique_ptr<InstalledProductsIndex> indexIn, StrategyFactory makeStrategy)
    : processor(std::move(processorIn)), index(std::move(indexIn)), makeStrategy_(std::move(makeStrategy)) {
    index->getDesktopAppVersion(desktopAppVersion);
}

UninstallCmdRunner::~UninstallCmdRunner() = default;

bool UninstallCmdRunner::execute() {
    if (processor->help) {
        showHelp();
        success = true;
    } else if (processor->version) {
        showVersion();
        success = true;
    } else if (!index->readable) {
        // An unreadable database is not an empty one: listing nothing, or removing nothing
        // and calling it success, would hide the products that are installed.
        reportUnreadableDatabase();
        success = false;
    } else if (processor->list) {
        success = listProducts();
    } else {
        success = uninstall();
    }
    return success;
}

void UninstallCmdRunner::reportUnreadableDatabase() {
    if (!index->unreadable.empty()) {
        // It may name a user's bundle, whose folder name can hold a line break of its own.
        appLog(kLogInfo, consoleTag, "The installed products cannot be found: %s. Nothing was listed or removed.",
               StringUtils::printableText(index->unreadable).c_str());
        return;
    }
    std::string path;
    if (getSpecialFolderPath(kFolderLocalApplicationSupport, path))
        path += "/Ombix/caps/qzpim.db";
    else
        path = "qzpim.db";
    appLog(kLogInfo, consoleTag,
           "The installation database %s cannot be read: it is damaged or is not a database. Nothing was listed "
           "or removed.",
           path.c_str());
}

void UninstallCmdRunner::showHelp() { output = UninstallCmdProcessor::getUsage(); }

void UninstallCmdRunner::showVersion() { output = UninstallCmdProcessor::getVersionText(); }

void UninstallCmdRunner::refuseDesktopApp() {
    appLog(kLogInfo, consoleTag,
           "ZNBD (Nimbara Desktop) cannot be mentioned as part of products filter, Use --all to clean up ZNBD");
    failed.insert(makeInstalledAppRecord(kDesktopAppCode, "", ""));
    products.clear();
}

bool UninstallCmdRunner::recordNotFound(const std::string& code, const std::string& version) {
    notFound.insert(makeInstalledAppRecord(code, version, ""));
    if (processor->isUninstall && !processor->skipNotInstalled) {
        products.clear();
        return false;
    }
    return true;
}

bool UninstallCmdRunner::selectProducts() {
    const std::map<std::string, std::set<std::string>> filter = processor->productsFilter;
    if (filter.empty()) {
        for (const auto& code : index->products) {
            for (const InstalledAppRecord& record : code.second) products.emplace(record, nullptr);
        }
        return true;
    }
    if (processor->isUninstall && filter.count(kDesktopAppCode) != 0) {
        refuseDesktopApp();
        return false;
    }
    for (const auto& request : filter) {
        const std::string& code = request.first;
        const auto installed = index->products.find(code);
        if (installed == index->products.end()) {
            if (!recordNotFound(code, "")) return false;
            continue;
        }
        if (request.second.empty()) {
            for (const InstalledAppRecord& record : installed->second) products.emplace(record, nullptr);
            continue;
        }
        for (const std::string& version : request.second) {
            InstalledAppRecord record;
            // An empty version ("CODE#") names no record: it would select a blank one.
            if (!version.empty() && index->getProductRecord(code, version, record)) {
                products.emplace(record, nullptr);
            } else if (!recordNotFound(code, version)) {
                return false;
            }
        }
    }
    return true;
}

bool UninstallCmdRunner::loadUninstallXML(const std::string& path) {
    XMLParser parser;
    if (!parser.initWithXMLPath(path)) {
        // A file that could not be read says nothing about what it holds: the user is told
        // which read failed and why, never that the XML is invalid.
        const XmlReadFailure& failure = parser.readFailure();
        if (failure.call == nullptr)
            output += "Invalid XML\n";
        else
            output += "The uninstall configuration file " + path + " could not be read (" + failure.call + ": " +
                      failure.description() + ").\n";
        appLog(kLogError, "", "Initialize with XML failed!");
        return false;
    }
    int count = 0;
    ODNodeList list = parser.getNodeListForXQuery(kConfigProductsQuery, &count);
    std::vector<std::map<std::string, std::string>> requests;
    for (int i = 0; i < count; ++i) {
        std::map<std::string, std::string> request;
        // A product whose texts could not be read must not be taken for one that names nothing.
        if (!parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(list, i), request)) {
            output += "Invalid XML\n";
            appLog(kLogError, "", "Initialize with XML failed!");
            return false;
        }
        requests.push_back(std::move(request));
    }

    // The desktop application goes only with --all, whichever way it is asked for.
    for (const auto& request : requests) {
        const auto code = request.find("SAPCode");
        if (code != request.end() && code->second == kDesktopAppCode) {
            refuseDesktopApp();
            return false;
        }
    }
    for (const auto& request : requests) {
        const auto codeEntry = request.find("SAPCode");
        const auto versionEntry = request.find("BaseVersion");
        const auto platformEntry = request.find("Platform");
        const std::string code = codeEntry == request.end() ? std::string() : codeEntry->second;
        const std::string version = versionEntry == request.end() ? std::string() : versionEntry->second;
        const std::string platform = platformEntry == request.end() ? std::string() : platformEntry->second;
        InstalledAppRecord record;
        // A missing or empty code or version names no record and counts as not installed. A
        // platform, when given, names the one record of that platform: removing another
        // platform's product instead would remove what was not asked for.
        const bool found = !code.empty() && !version.empty() &&
                           (platform.empty() ? index->getProductRecord(code, version, record)
                                             : index->getProductRecordOnPlatform(code, version, platform, record));
        if (found) {
            products.emplace(record, nullptr);
        } else if (!processor->skipNotInstalled) {
            // Named by code and version only, as every not-found line is: a platform printed
            // after an empty version would read as the version.
            notFound.insert(makeInstalledAppRecord(code, version, ""));
            products.clear();
            return false;
        }
    }
    return true;
}

bool UninstallCmdRunner::listProducts() {
    std::string text;
    if (processor->productsFilter.empty()) {
        // Listing everything is the index's last use: its records move into the selection
        // instead of being copied, since on a machine with thousands of products that copy
        // would be the largest thing the listing holds. They are sorted once by keys worked
        // out once per record, so each goes in at the end of the selection without a search.
        std::size_t count = 0;
        for (const auto& code : index->products) count += code.second.size();
        std::vector<std::pair<RecordOrderKey, InstalledAppRecord>> sorted;
        sorted.reserve(count);
        for (auto& code : index->products) {
            InstalledProductsIndex::RecordSet& records = code.second;
            while (!records.empty()) {
                InstalledAppRecord record = std::move(records.extract(records.begin()).value());
                RecordOrderKey key = recordOrderKey(record);
                sorted.emplace_back(std::move(key), std::move(record));
            }
        }
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& entry : sorted) products.emplace_hint(products.end(), std::move(entry.second), nullptr);
    } else {
        selectProducts();
    }
    if (processor->format != "XML" || !listProductsAsXML(text)) listProductsAsTable(text);
    output = text;
    return true;
}

bool UninstallCmdRunner::listProductsAsXML(std::string& text) {
    XMLParser parser;
    ODNode root = nullptr;
    ODNode info = nullptr;
    ODNode list = nullptr;
    if (!parser.initWithXMLString("<UninstallXML></UninstallXML>") || !parser.getRootNode(&root) ||
        !parser.addChildToNode("UninstallInfo", "", root, &info) ||
        !parser.addChildToNode("Products", "", info, &list)) {
        return false;
    }
    for (const auto& entry : products) {
        const InstalledAppRecord& record = entry.first;
        if (!record.isVisible || record.get("SAPCode") == kDesktopAppCode) continue;
        ODNode product = nullptr;
        if (!parser.addChildToNode("Product", "", list, &product)) return false;
        for (const char* name : {"SAPCode", "BaseVersion", "Platform"}) {
            if (!parser.addChildToNode(name, shown(record, name), product)) return false;
        }
    }
    std::string xml;
    if (!parser.getXMLString(xml)) return false;
    text = xml;
    output = xml;
    return true;
}

void UninstallCmdRunner::listProductsAsTable(std::string& text) {
    TableFormatter table;
    // The header and one row per product: the rows are held beside every record of the machine.
    table.rows.reserve(products.size() + 1);
    if (!table.setHeader(4, {"Name", "SapCode", "BaseVersion", "Version"})) {
        appLog(kLogError, "", "Failed to initialise table for products");
        return;
    }
    for (const auto& entry : products) {
        const InstalledAppRecord& record = entry.first;
        if (!record.isVisible) continue;
        table.addRow({shown(record, "DisplayName"), shown(record, "SAPCode"), shown(record, "BaseVersion"),
                      shown(record, "CodexVersion")});
    }
    table.format(text);
}

bool UninstallCmdRunner::uninstall() {
    const bool selected =
        processor->uninstallConfigPath.empty() ? selectProducts() : loadUninstallXML(processor->uninstallConfigPath);
    for (auto& entry : products) entry.second = makeStrategy_(entry.first);
    if (!selected || !uninstallProducts()) {
        buildSummary();
        return false;
    }
    bool result = true;
    InstalledAppRecord desktopApp;
    if (processor->all && !desktopAppVersion.empty() &&
        index->getProductRecord(kDesktopAppCode, desktopAppVersion, desktopApp)) {
        const auto entry = products.find(desktopApp);
        if (entry != products.end() && entry->second && !entry->second->uninstall(desktopApp.attributes)) {
            // A desktop application left behind is a failed run, not a success with a footnote.
            failed.insert(desktopApp);
            result = false;
        }
    }
    buildSummary();
    return result;
}

bool UninstallCmdRunner::uninstallProducts() {
    if (products.empty()) {
        appLog(kLogInfo, "", "Nothing to uninstall");
        return false;
    }
    bool result = true;
    for (const auto& entry : products) {
        const InstalledAppRecord& record = entry.first;
        if (record.get("SAPCode") == kDesktopAppCode || !entry.second) continue;
        appLog(kLogInfo, consoleTag, "Uninstalling (%s/%s/%s)", shown(record, "SAPCode").c_str(),
               shown(record, "BaseVersion").c_str(), shown(record, "Platform").c_str());
        if (entry.second->uninstall(record.attributes)) {
            removed.insert(record);
        } else {
            failed.insert(record);
            result = false;
        }
    }
    return result;
}

void UninstallCmdRunner::buildSummary() {
    if (!notFound.empty() && !processor->skipNotInstalled) {
        output += std::string(kSeparator) + "Products Not found:" + "\n";
        for (const InstalledAppRecord& record : notFound) output += summaryLine(record);
        output += std::string("Use --list command to list all the installed products") + "\n";
    }
    if (!removed.empty()) {
        output += std::string(kSeparator) + "Removed Products:" + "\n";
        for (const InstalledAppRecord& record : removed) {
            if (record.isVisible) output += summaryLine(record);
        }
    }
    if (!failed.empty()) {
        output += std::string(kSeparator) + "Failed Products:" + "\n";
        for (const InstalledAppRecord& record : failed) {
            if (record.isVisible) output += summaryLine(record);
        }
    }
}

ExitStatus UninstallCmdRunner::getReturnCode() const {
    if (!index->readable) return kExitFailure;
    if (!notFound.empty()) return kExitNotInstalled;
    if (!failed.empty()) return removed.empty() ? kExitFailure : kExitPartialFailure;
    if (!processor->uninstallConfigPath.empty()) return success ? kExitSuccess : kExitInvalidUsage;
    return kExitSuccess;
}
