/*
 * Resolves the database path, opens the SQLite connection through PIMSqlite, and answers each
 * typed query by filling a column-to-value condition map and selecting rows from one table with
 * kOp and kJoiner. Each buffer a query hands out goes through keep, keepArray or keepString into
 * handedOut, so it stays valid until the communicator is destroyed. productConditions and
 * metaConditions are shared by the queries and refilled in place from call to call. A failed
 * statement is turned into a status by failureStatus and logged through reportError to the logger
 * given by setLogger, which is null until then.
 */
#include "pimdb/pim_db_communicator.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "pimdb/pim_api.h"
#include "platform/safe_dir.h"
#include "utils/abstract_logger.h"
#include "utils/file_utils.h"
#include "utils/special_folders.h"

namespace PIMWrapper {

namespace {

// Every query passes these to selectRecordsFromTableUnordered as the comparison between a column
// and its value and as the joiner between conditions.
const char* const kOp = " == ";
const char* const kJoiner = " AND ";

// The cast makes a negative family wrap to a large unsigned number, so only 0, 1 and 2 pass;
// callers use 3 to mean "no family", which adds no condition.
bool familyIsValid(PIMProcessorFamily family) { return static_cast<unsigned>(family) <= 2; }

// The install state as stored: an empty cell is unknown (3), a number outside 0 to 2 too.
int stateFromText(const std::string& text) {
    if (text.empty()) return 3;
    // atoi reads text that is not a number as 0, so "abc" gives state 0, while "7" or "-1" fall
    // outside 0 to 2 and give 3.
    int state = atoi(text.c_str());
    return (state >= 0 && state <= 2) ? state : 3;
}

}  // namespace

PIMDBCommunicator::PIMDBCommunicator() : logger(nullptr) {}

PIMDBCommunicator::~PIMDBCommunicator() {
    // The connection is closed first; clearing handedOut then frees every record and string ever
    // returned, so callers' pointers dangle from here on.
    connection.closeDB();
    handedOut.clear();
}

// The list may need memory to take a buffer: until it has, the buffer is owned here.
template <class T>
T* PIMDBCommunicator::keep(T* p) {
    std::unique_ptr<T> owned(p);
    // The captureless lambda converts to BufferDeleter and is instantiated per T, so the
    // type-erased pointer is deleted as the T it was made as.
    handedOut.emplace_back(p, [](void* q) { delete static_cast<T*>(q); });
    return owned.release();
}

template <class T>
T* PIMDBCommunicator::keepArray(T* p) {
    // Same as keep but freed with delete[], for buffers made with new[]; keepString relies on this
    // because copyToNewCString allocates with new[].
    std::unique_ptr<T[]> owned(p);
    handedOut.emplace_back(p, [](void* q) { delete[] static_cast<T*>(q); });
    return owned.release();
}

char* PIMDBCommunicator::keepString(const std::string& text) {
    char* copy = nullptr;
    copyToNewCString(text, &copy);
    return keepArray(copy);
}

void PIMDBCommunicator::reportError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The va_list is forwarded to PIMSqlite::reportTo at error level.
    PIMSqlite::reportTo(logger, kLogError, format, args);
    va_end(args);
}

PIMStatus PIMDBCommunicator::failureStatus() const {
    PIMStatus status = mapSqliteResultToPIMStatus(connection.getLastErrorCode());
    // A statement that failed without a failing SQLite code (the connection was closed) must
    // still read as a failure.
    return status == kPIMSuccess ? kPIMGenericError : status;
}

PIMStatus PIMDBCommunicator::initialize(int create) {
    std::string path, failedFolder;
    // On failure getSpecialFolderPath names in failedFolder the folder it could not reach, which
    // may be empty.
    if (!getSpecialFolderPath(kFolderLocalApplicationSupport, path, failedFolder)) {
        // A folder that is not there is made below, as the database's own folders are; a look
        // that failed must never leave the path empty, which would put the database in the
        // working folder.
        const int error = errno != 0 ? errno : EINVAL;
        // Only an absence with a named folder carries on; any other failure records the folder (or
        // the fallback name) and returns 2 without opening.
        if (failedFolder.empty() || !platform::isAbsence(error)) {
            recordOpenFailure(failedFolder.empty() ? std::string("/Library/Application Support") : failedFolder, error);
            return kPIMGenericError;
        }
        path = failedFolder;
    }
    FileUtils::appendPathComponent(path, "Ombix");
    FileUtils::appendPathComponent(path, "caps");
    // The result of createDirectory is not checked; the open below still runs.
    if (!FileUtils::pathExists(path)) FileUtils::createDirectory(path, nullptr, false);
    FileUtils::appendPathComponent(path, "qzpim.db");
    // dbPath is refreshed on every call, even when the connection is already open.
    dbPath = path;
    // A second initialize keeps the open connection rather than reopening it, whatever `create`
    // asks now.
    if (connection.isOpen()) return kPIMSuccess;
    // Mode 2 goes to initEmpty; any other nonzero value opens read-write, and 0 read-only.
    const bool opened = create == kPIMOpenEmptyInMemory ? connection.initEmpty(dbPath.c_str())
                                                        : connection.initWithDBPath(dbPath.c_str(), create != 0);
    if (opened) return kPIMSuccess;
    return failureStatus();
}

PIMStatus PIMDBCommunicator::close() { return connection.closeDB() ? kPIMSuccess : kPIMCloseFailed; }

// Example: sapCode "X", version null and family 1 give two entries, SAPCode and ProcessorFamily; a
// referencing family of 3 adds no referencing column.
void PIMDBCommunicator::makeConditionMap(PIMSqlite::ColumnMap& conditions, const char* sapCode, const char* version,
                                         PIMProcessorFamily family, const char* packageName, const char* packageVersion,
                                         const char* key, const char* referencingSapCode,
                                         const char* referencingVersion, PIMProcessorFamily referencingFamily) {
    if (sapCode) conditions["SAPCode"] = sapCode;
    if (version) conditions["ProductVersion"] = version;
    if (familyIsValid(family)) conditions["ProcessorFamily"] = processorFamilyText(family);
    if (packageName) conditions["PackageName"] = packageName;
    if (packageVersion) conditions["PackageVersion"] = packageVersion;
    if (key) conditions["Key"] = key;
    if (referencingSapCode) conditions["ReferencingSAPCode"] = referencingSapCode;
    if (referencingVersion) conditions["ReferencingProductVersion"] = referencingVersion;
    if (familyIsValid(referencingFamily))
        conditions["ReferencingProcessorFamily"] = processorFamilyText(referencingFamily);
}

void PIMDBCommunicator::refillConditionMap(PIMSqlite::ColumnMap& conditions, const char* sapCode, const char* version,
                                           PIMProcessorFamily family, const char* packageName,
                                           const char* packageVersion, const char* key) {
    struct Column {
        std::string_view name;
        const char* value;  // null when not given
    };
    // The columns in the map's own (byte) order.
    const Column columns[] = {
        {"Key", key},
        {"PackageName", packageName},
        {"PackageVersion", packageVersion},
        {"ProcessorFamily", familyIsValid(family) ? processorFamilyText(family) : nullptr},
        {"ProductVersion", version},
        {"SAPCode", sapCode},
    };
    // Walks the given columns in step with the map's entries; the first name that differs, or a
    // map that runs out, means the shape changed.
    auto entry = conditions.begin();
    bool same = true;
    for (const Column& column : columns) {
        if (!column.value) continue;
        if (entry == conditions.end() || std::string_view(entry->first) != column.name) {
            same = false;
            break;
        }
        ++entry;
    }
    // The map must also hold no extra entries; then values are assigned in place, keeping the
    // nodes and the strings' capacity.
    if (same && entry == conditions.end()) {
        entry = conditions.begin();
        for (const Column& column : columns) {
            if (column.value) (entry++)->second.assign(column.value);
        }
        return;
    }
    conditions.clear();
    // Rebuild otherwise. Example: productConditions left with SAPCode, ProcessorFamily,
    // ProductVersion by getProductInstallStatus, then getInstalledPackageList with family 3:
    // ProductVersion meets "ProcessorFamily" first, so the map is cleared and rebuilt with two
    // entries.
    makeConditionMap(conditions, sapCode, version, family, packageName, packageVersion, key, nullptr, nullptr, 3);
}

PIMStatus PIMDBCommunicator::getProductInstallStatus(const char* sapCode, const char* version,
                                                     PIMProcessorFamily family, int* state) {
    if (!sapCode || !version || !familyIsValid(family)) return kPIMInvalidArgument;
    refillConditionMap(productConditions, sapCode, version, family, nullptr, nullptr, nullptr);
    // One column, Status; only row 0 is read.
    PIMRecordSet rows({"Status"});
    if (!connection.selectRecordsFromTableUnordered(productConditions, kOp, kJoiner, "product_installation_info",
                                                    rows)) {
        PIMStatus status = failureStatus();
        reportError("Error in getting product install status for sapCode='%s' and version='%s'. Error Code: %d",
                    sapCode, version, status);
        return status;
    }
    std::string text;
    // With no row, getValue fails and `text` stays empty, so the status is 10 and the state
    // written below is 3.
    PIMStatus status = rows.getValue(0, 0, text) ? kPIMSuccess : kPIMNotFound;
    if (state) *state = stateFromText(text);
    return status;
}

PIMStatus PIMDBCommunicator::getProductMetaValueByKeyId(const char* sapCode, const char* version,
                                                        PIMProcessorFamily family, PIMMetaKeyId keyId,
                                                        std::string& value) {
    // The key id is turned into its key name, then the lookup is the same as by name.
    const std::string key = metaKeyName(keyId);
    return getProductMetaValue(sapCode, version, family, key.c_str(), value);
}

PIMStatus PIMDBCommunicator::getMetaValue(const char* table, const char* sapCode, const char* version,
                                          PIMProcessorFamily family, const char* packageName,
                                          const char* packageVersion, const char* key, std::string& value) {
    if (!sapCode || !version || !familyIsValid(family)) return kPIMInvalidArgument;
    refillConditionMap(metaConditions, sapCode, version, family, packageName, packageVersion, key);
    PIMRecordSet rows({"Value"});
    if (!connection.selectRecordsFromTableUnordered(metaConditions, kOp, kJoiner, table, rows)) {
        PIMStatus status = failureStatus();
        reportError("Error in getting product install status for sapCode='%s' and version='%s'. Error Code: %d",
                    sapCode, version, status);
        return status;
    }
    // Only the first row returned is read when several rows match.
    return rows.getValue(0, 0, value) ? kPIMSuccess : kPIMNotFound;
}

PIMStatus PIMDBCommunicator::getProductMetaValue(const char* sapCode, const char* version, PIMProcessorFamily family,
                                                 const char* key, std::string& value) {
    return getMetaValue("product_installation_meta_info", sapCode, version, family, nullptr, nullptr, key, value);
}

PIMStatus PIMDBCommunicator::getPackageMetaValue(const char* sapCode, const char* version, PIMProcessorFamily family,
                                                 const char* packageName, const char* packageVersion, const char* key,
                                                 std::string& value) {
    return getMetaValue("package_installation_meta_info", sapCode, version, family, packageName, packageVersion, key,
                        value);
}

PIMStatus PIMDBCommunicator::getInstalledProductVersions(const char* sapCode, PIMProcessorFamily family,
                                                         const char* language, std::string& versions) {
    if (!sapCode || !familyIsValid(family)) return kPIMInvalidArgument;
    PIMSqlite::ColumnMap conditions;
    // A map of its own, since version is left out and every version of the code and family must
    // match.
    makeConditionMap(conditions, sapCode, nullptr, family, nullptr, nullptr, nullptr, nullptr, nullptr, 3);
    PIMRecordSet rows({"ProductVersion"});
    if (!connection.selectRecordsFromTableUnordered(conditions, kOp, kJoiner, "product_installation_info", rows)) {
        PIMStatus status = failureStatus();
        reportError("Error in getting installed product versions for sapcode='%s'. Error Code: %d", sapCode, status);
        return status;
    }
    // No rows returns 10 and leaves `versions` untouched.
    if (rows.getRowCount() == 0) return kPIMNotFound;
    const bool anyLanguage = !language || !*language;
    for (int i = 0; i < rows.getRowCount(); ++i) {
        std::string version;
        rows.getValue(i, 0, version);
        std::string installLanguages;
        // The status is ignored: a product with no InstallLang value has empty languages and is
        // kept only when any language is asked for. Each call refills metaConditions, which keeps
        // its shape from row to row.
        getProductMetaValue(sapCode, version.c_str(), family, "InstallLang", installLanguages);
        // find is a substring test: language "en" matches an InstallLang of "en_US,fr_FR".
        if (anyLanguage || installLanguages.find(language) != std::string::npos) versions += version + ",";
    }
    // Drops the trailing comma, "1.0,2.0," becoming "1.0,2.0"; when nothing matched, `versions`
    // stays empty and 0 is still returned.
    if (!versions.empty()) versions.pop_back();
    return kPIMSuccess;
}

// Columns are read by position, 0 to 3, into code, version, family and Status whatever their
// names, so a referencing list carries the Type column in Status. The out-parameters are written
// only after every record is built.
PIMStatus PIMDBCommunicator::fillProductRecords(const PIMRecordSet& rows, const std::vector<int>& rowIndexes,
                                                PIMProductRecord*** records, int** count) {
    int* countOut = keep(new int(static_cast<int>(rowIndexes.size())));
    PIMProductRecord** array = keepArray(new PIMProductRecord*[rowIndexes.size()]);
    for (size_t i = 0; i < rowIndexes.size(); ++i) {
        std::string sap, version, family, status;
        rows.getValue(rowIndexes[i], 0, sap);
        rows.getValue(rowIndexes[i], 1, version);
        rows.getValue(rowIndexes[i], 2, family);
        rows.getValue(rowIndexes[i], 3, status);
        PIMProductRecord* record = keep(new PIMProductRecord());
        record->SAPCode = keepString(sap);
        record->ProductVersion = keepString(version);
        record->processorFamily = processorFamilyFromString(family);
        record->Status = keepString(status);
        array[i] = record;
    }
    *count = countOut;
    *records = array;
    return kPIMSuccess;
}

PIMStatus PIMDBCommunicator::getInstalledProductList(PIMProductRecord*** records, int** count) {
    if (!records || !count) return kPIMInvalidArgument;
    PIMRecordSet rows({"SAPCode", "ProductVersion", "ProcessorFamily", "Status"});
    // An empty condition map selects every row of the table.
    if (!connection.selectRecordsFromTableUnordered({}, kOp, kJoiner, "product_installation_info", rows)) {
        PIMStatus status = failureStatus();
        reportError("Error in getting installed product list. Error Code: %d", status);
        return status;
    }
    if (rows.getRowCount() == 0) return kPIMNotFound;
    std::vector<int> all(rows.getRowCount());
    for (int i = 0; i < rows.getRowCount(); ++i) all[i] = i;
    return fillProductRecords(rows, all, records, count);
}

PIMStatus PIMDBCommunicator::getInstalledPackageList(const char* sapCode, const char* version,
                                                     PIMProcessorFamily family, PIMPackageList** list) {
    // The list copies the code and version, so neither may be missing.
    if (!sapCode || !version || !list) return kPIMInvalidArgument;
    // The family is not checked here: above 2 it adds no condition, so packages of every family
    // match, and that family is stored in the list as given.
    refillConditionMap(productConditions, sapCode, version, family, nullptr, nullptr, nullptr);
    PIMRecordSet rows({"PackageName", "PackageVersion"});
    if (!connection.selectRecordsFromTableUnordered(productConditions, kOp, kJoiner, "package_installation_info",
                                                    rows)) {
        PIMStatus status = failureStatus();
        reportError(
            "Error in getting installed product list for sapCode='%s' and version='%s and processor "
            "family='%s''. Error Code: %d",
            sapCode, version, processorFamilyToString(family).c_str(), status);
        return status;
    }
    if (rows.getRowCount() == 0) return kPIMNotFound;
    PIMPackageList* packages = keep(new PIMPackageList());
    packages->SAPCode = keepString(sapCode);
    packages->ProductVersion = keepString(version);
    packages->processorFamily = family;
    // count is the row count and matches the length of items.
    packages->count = rows.getRowCount();
    PIMPackageRecord** items = keepArray(new PIMPackageRecord*[rows.getRowCount()]);
    for (int i = 0; i < rows.getRowCount(); ++i) {
        std::string name, packageVersion;
        rows.getValue(i, 0, name);
        rows.getValue(i, 1, packageVersion);
        PIMPackageRecord* record = keep(new PIMPackageRecord());
        record->PackageName = keepString(name);
        record->PackageVersion = keepString(packageVersion);
        items[i] = record;
    }
    packages->items = items;
    *list = packages;
    return kPIMSuccess;
}

PIMStatus PIMDBCommunicator::getReferencingProductList(const char* sapCode, const char* version,
                                                       PIMProcessorFamily family, PIMProductRecord*** records,
                                                       int** count) {
    // The referenced product is the condition; the rows returned are the products that reference
    // it.
    if (!sapCode || !version || !familyIsValid(family) || !records || !count) return kPIMInvalidArgument;
    refillConditionMap(productConditions, sapCode, version, family, nullptr, nullptr, nullptr);
    PIMRecordSet rows({"ReferencingSAPCode", "ReferencingProductVersion", "ReferencingProcessorFamily", "Type"});
    if (!connection.selectRecordsFromTableUnordered(productConditions, kOp, kJoiner, "product_reference_info", rows)) {
        PIMStatus status = failureStatus();
        reportError(
            "Error in getting product reference product list for product='%s' and version='%s'. Error "
            "Code: %d",
            sapCode, version, status);
        return status;
    }
    if (rows.getRowCount() == 0) return kPIMNotFound;
    std::vector<int> all(rows.getRowCount());
    for (int i = 0; i < rows.getRowCount(); ++i) all[i] = i;
    return fillProductRecords(rows, all, records, count);
}

PIMStatus PIMDBCommunicator::getTopLevelProductList(PIMProductRecord*** records, int** count) {
    if (!records || !count) return kPIMInvalidArgument;
    PIMRecordSet rows({"SAPCode", "ProductVersion", "ProcessorFamily", "Status"});
    if (!connection.selectRecordsFromTableUnordered({}, kOp, kJoiner, "product_installation_info", rows)) {
        PIMStatus status = failureStatus();
        reportError("Error in getting installed product list. Error Code: ?%d", status);
        return status;
    }
    if (rows.getRowCount() == 0) return kPIMNotFound;
    // A product is top level when no reference row names it; one query per installed product.
    std::vector<int> topLevel;
    for (int i = 0; i < rows.getRowCount(); ++i) {
        std::string sap, version, family;
        rows.getValue(i, 0, sap);
        rows.getValue(i, 1, version);
        rows.getValue(i, 2, family);
        PIMProductRecord** referencing = nullptr;
        int* referencingCount = nullptr;
        // Each call refills productConditions with the same columns, and its records stay in
        // handedOut until destruction even though they are not returned.
        const PIMStatus references = getReferencingProductList(
            sap.c_str(), version.c_str(), processorFamilyFromString(family), &referencing, &referencingCount);
        // Success means another product references this one, so it is left out; 1 comes from a
        // family text that reads outside 0 to 2, and that row is left out too.
        if (references == kPIMNotFound) topLevel.push_back(i);
        // A failed lookup is not a product that others reference.
        else if (references != kPIMSuccess && references != kPIMInvalidArgument)
            return references;
    }
    // Every product being referenced returns 10, as an empty table does.
    if (topLevel.empty()) return kPIMNotFound;
    return fillProductRecords(rows, topLevel, records, count);
}

PIMStatus PIMDBCommunicator::beginInstallTransaction(const char* name) {
    if (!name) return kPIMInvalidArgument;
    // The name is passed to the connection; on failure the error is logged, then mapped from
    // SQLite's code.
    if (connection.beginTransaction(name)) return kPIMSuccess;
    reportError("error in beginning transaction Install");
    return failureStatus();
}

PIMStatus PIMDBCommunicator::commitInstallTransaction(const char* name) {
    if (!name) return kPIMInvalidArgument;
    // Ends the transaction begun under this name; failure is logged and mapped as in
    // beginInstallTransaction.
    if (connection.endTransaction(name)) return kPIMSuccess;
    reportError("error in committing transaction Install");
    return failureStatus();
}

}  // namespace PIMWrapper
