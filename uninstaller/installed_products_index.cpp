/*
 * Builds a per-code index of the visible installed records, then answers lookups by code, version
 * and platform by scanning one code's set. The default constructor takes over OKDWrapper's shared
 * list and copies its readability state, so it is made once.
 */
#include "uninstaller/installed_products_index.h"

#include <utility>

#include "utils/tool_identity.h"

using ToolIdentity::kDesktopAppCode;

// Delegates to the moving constructor, so the index is filled before the wrapper's list is cleared
// and its readable flag and reason are copied.
InstalledProductsIndex::InstalledProductsIndex()
    : InstalledProductsIndex(std::move(OKDWrapper::getInstance().records)) {
    OKDWrapper::getInstance().records.clear();
    readable = OKDWrapper::getInstance().fetched;
    unreadable = OKDWrapper::getInstance().unreadable;
}

InstalledProductsIndex::InstalledProductsIndex(const std::vector<InstalledAppRecord>& records) {
    for (const InstalledAppRecord& record : records) {
        if (!record.isVisible) continue;
        // The set keeps the first of two records that are equal under RecordLess and ignores the
        // later one.
        products[record.get("SAPCode")].insert(record);
    }
}

InstalledProductsIndex::InstalledProductsIndex(std::vector<InstalledAppRecord>&& records) {
    for (InstalledAppRecord& record : records) {
        if (!record.isVisible) continue;
        // The code is read before the move, because the record is left moved-from afterwards.
        const std::string code = record.get("SAPCode");
        products[code].insert(std::move(record));
    }
    // Swapping with an empty vector gives back the list's storage, which clear() would keep.
    std::vector<InstalledAppRecord>().swap(records);
}

bool InstalledProductsIndex::isInstalled(const std::string& code, const std::string& version) const {
    const auto set = products.find(code);
    if (set == products.end()) return false;
    if (version.empty()) return true;
    // Versions are compared as exact text, so "2.0" does not match "2.0.0".
    for (const InstalledAppRecord& record : set->second) {
        if (record.get("BaseVersion") == version) return true;
    }
    return false;
}

bool InstalledProductsIndex::getProductRecord(const std::string& code, const std::string& version,
                                              InstalledAppRecord& out) const {
    const auto set = products.find(code);
    if (set == products.end()) return false;
    if (version.empty()) return true;
    for (const InstalledAppRecord& record : set->second) {
        if (record.get("BaseVersion") == version) {
            out = record;
            return true;
        }
    }
    return false;
}

bool InstalledProductsIndex::getProductRecordOnPlatform(const std::string& code, const std::string& version,
                                                        const std::string& platform, InstalledAppRecord& out) const {
    const auto set = products.find(code);
    if (set == products.end() || version.empty() || platform.empty()) return false;
    for (const InstalledAppRecord& record : set->second) {
        if (record.get("BaseVersion") == version && record.get("Platform") == platform) {
            out = record;
            return true;
        }
    }
    return false;
}

bool InstalledProductsIndex::getDesktopAppVersion(std::string& version) const {
    const auto set = products.find(kDesktopAppCode);
    if (set == products.end() || set->second.empty()) return false;
    // begin() is the least record in RecordLess order, so with several versions installed that
    // one's version is given.
    version = set->second.begin()->get("BaseVersion");
    return true;
}
