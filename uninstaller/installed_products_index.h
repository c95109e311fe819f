// The visible installed products by product code: whether a code (and version) is installed,
// and the record of one version. The runner's view of the machine.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "uninstaller/okd_wrapper.h"

class InstalledProductsIndex {
public:
    typedef std::set<InstalledAppRecord, RecordLess> RecordSet;

    // Indexes the records of OKDWrapper::getInstance(), taking them over: nothing else reads
    // that list, and on a machine with thousands of products one copy of every record less
    // matters. Its `records` are empty afterwards, so the tool makes this index once.
    InstalledProductsIndex();
    // Indexes the given records: only visible ones; of two with the same key the first stays.
    explicit InstalledProductsIndex(const std::vector<InstalledAppRecord>& records);
    explicit InstalledProductsIndex(std::vector<InstalledAppRecord>&& records);

    // True when the code has a visible record and the version is empty or one of its
    // "BaseVersion" texts.
    bool isInstalled(const std::string& code, const std::string& version) const;
    // Copies into `record` the first record (in RecordLess order) of the code with that
    // version. False when the code or the version is not installed; an empty version gives
    // true and leaves `record` alone.
    bool getProductRecord(const std::string& code, const std::string& version, InstalledAppRecord& record) const;
    // As getProductRecord, for the record whose "Platform" is exactly `platform` (version and
    // platform both non-empty); false when the code has no such record.
    bool getProductRecordOnPlatform(const std::string& code, const std::string& version, const std::string& platform,
                                    InstalledAppRecord& record) const;
    // The "BaseVersion" of the desktop application's first record; false when it is not installed.
    bool getDesktopAppVersion(std::string& version) const;

    // Product code (byte order) to its visible records.
    std::map<std::string, RecordSet> products;
    // False when the installed products could not be read at all (as opposed to none being
    // installed); set by the default constructor from OKDWrapper.
    bool readable = true;
    // When not readable because a file or folder other than the database could not be looked
    // at: "PATH cannot be read: REASON"; "" for the database.
    std::string unreadable;
};
