#include "pimdb/qz_pimdb_helper.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "pimdb/c_exception.h"
#include "pimdb/install_location.h"
#include "pimdb/pim_api.h"
#include "pimdb/pim_handle_registry.h"
#include "pimdb/pim_sqlite.h"
#include "pimdb/sqlite_open_guard.h"
#include "utils/log_sinks.h"
#include "utils/string_utils.h"

namespace {

const char* const kTransactionName = "QZPIMDLL-transaction";
const char* const kModule = "OKD";
const char* const kComponent = "QZPIMDBHelper";
const PIMMetaKeyId kPlatformKeyId = 4;

// The application fills the utilities' hook with its own log hook at start-up, so this reaches
// the application's log without the database layer depending on the application.
void logRecord(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logRecord(int level, const char* format, ...) {
    if (!utilLogHook) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    utilLogHook(level, kModule, kComponent, "", "", "%s", text);
}

std::string copyOut(const char* text) { return text ? std::string(text) : std::string(); }

// "Nothing stored" and a question that could not be asked (an unknown processor family) are
// answers; anything else is the database failing, and reading on would describe a smaller
// machine than the one installed.
bool isDatabaseFailure(int status) {
    return status != kPIMSuccess && status != kPIMNotFound && status != kPIMInvalidArgument;
}

[[noreturn]] void throwLookFailed(const std::string& path, int error) {
    logRecord(kLogFatal, "Failed to look at %s: %s.", path.c_str(), std::strerror(error));
    throw unreadableFile(path, error);
}

// Where a read or a lock failed, or a file beside the database is needed, the database is not
// to blame: that is what the failure says, and what the run reports.
void throwIfNotTheDatabase(const PIMOpenFailure& failure) {
    if (failure.error != 0) throwLookFailed(failure.path, failure.error);
    if (!failure.detail.empty()) {
        logRecord(kLogFatal, "Failed to read %s: it %s.", failure.path.c_str(), failure.detail.c_str());
        throw CException(failure.path + " " + failure.detail, CException::kUnreadableFile);
    }
}

// Whether `note` is said for the first time this run: the database opens once per product, and
// what it found is the same each time.
bool firstTime(std::string& said, const std::string& note) {
    if (note.empty() || said == note) return false;
    said = note;
    return true;
}

// What the opens left alone or read past is said once: files beside the database that are not
// its own, a file at its name that is not root's, and root's change never finished.
void logPassedOverFiles() {
    for (const pimdb::PassedOverSideFile& file : pimdb::takePassedOverSideFiles())
        logRecord(kLogWarn, "Left %s alone and read the database without it: %s.", file.path.c_str(), file.why.c_str());
    const PIMOpenFailure& open = lastOpenFailure();
    static std::string saidPassedOver;
    if (!open.passedOver.empty() && firstTime(saidPassedOver, open.path + '\n' + open.passedOver))
        logRecord(kLogWarn, "Left %s alone and read no installation database: %s.", open.path.c_str(),
                  open.passedOver.c_str());
    static std::string saidReadPast;
    if (firstTime(saidReadPast, open.readPast))
        logRecord(kLogWarn,
                  "Read %s as of its last commit: the change recorded in %s was never finished, and both "
                  "were left as they are.",
                  open.path.c_str(), open.readPast.c_str());
}

}  // namespace

void QZPIMDBHelper::throwOnDatabaseFailure(int status) {
    if (!isDatabaseFailure(status)) return;
    logPassedOverFiles();
    if (status == kPIMUnreadableFile) {
        const PIMHandleContext* context = PIMGetHandleContext(handle);
        throwLookFailed(context ? context->unreadablePath() : std::string(),
                        context ? context->unreadableError() : EIO);
    }
    throwIfNotTheDatabase(lastOpenFailure());
    logRecord(kLogFatal, "Failed to read PIM database with error %d.", status);
    throw CException(std::to_string(status), CException::kDatabaseFailure);
}

QZPIMDBHelper::QZPIMDBHelper(int mode, bool retryWithCreate) : mode(mode) {
    bool opened = open(mode);
    logPassedOverFiles();
    // Creating is for a database that is not there: a reader's is an empty one in memory for the
    // length of the call. One that is there is only ever read, whatever it holds or has beside it.
    if (!opened && retryWithCreate && (mode == 1 || lastOpenFailure().missing)) {
        opened = open(mode == 1 ? 1 : kPIMOpenEmptyInMemory);
        logPassedOverFiles();
    }
    if (!opened) {
        // A folder or file that could not be looked at, a read or a lock that failed, or a file
        // beside the database that it needs, is no damaged database: say which, and why.
        throwIfNotTheDatabase(lastOpenFailure());
        logRecord(kLogFatal, "Failed to open PIM database with error %d.", lastStatus);
        throw CException(std::to_string(lastStatus), CException::kDatabaseFailure);
    }
}

bool QZPIMDBHelper::open(int create) {
    char* opened = nullptr;
    lastStatus = PIMOpenDatabase(&opened, create);
    if (lastStatus != kPIMSuccess || !opened) return false;
    handle = opened;
    if (mode == 1) lastStatus = PIMBeginTransaction(handle, kTransactionName);
    return true;
}

QZPIMDBHelper::~QZPIMDBHelper() {
    if (!handle) return;
    if (mode == 1) lastStatus = PIMCommitTransaction(handle, kTransactionName);
    lastStatus = PIMCloseDatabase(handle);
}

void QZPIMDBHelper::readLaunchPathOnce() {
    if (PIMHandleContext* context = PIMGetHandleContext(handle)) context->keepLaunchPathReads();
}

namespace {

// True when `text` upper-cased (ASCII letters only, as StringUtils::toUpper does) is `upper`;
// every query asks this of its platform, so nothing is copied.
bool equalsUpperCased(const std::string& text, const char* upper) {
    const size_t length = std::strlen(upper);
    if (text.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

}  // namespace

PIMProcessorFamily QZPIMDBHelper::getProcessorFamily(const std::string& platform) {
    if (equalsUpperCased(platform, "WIN32") || equalsUpperCased(platform, "OSX10") || equalsUpperCased(platform, "OSX"))
        return kPIMFamily32Bit;
    if (equalsUpperCased(platform, "WINARM64")) return kPIMFamilyArm64Bit;
    return kPIMFamily64Bit;
}

int QZPIMDBHelper::getProductStatus(const std::string& sap, const std::string& version, const std::string& platform,
                                    bool dbOnly) {
    int state = 3;
    const PIMProcessorFamily family = getProcessorFamily(platform);
    if (dbOnly)
        lastStatus = PIMGetProductInstallStatus(handle, sap.c_str(), version.c_str(), family, &state);
    else
        lastStatus = PIMGetProductInstallStatusChecked(handle, sap.c_str(), version.c_str(), family, &state);
    throwOnDatabaseFailure(lastStatus);
    if (lastStatus != kPIMSuccess) state = 3;
    if (state < 0 || state > 2) state = 3;
    return state;
}

void QZPIMDBHelper::getInstalledVersions(const std::string& sap, const std::string& platform,
                                         const std::string& language, std::string& out) {
    out.clear();
    char* versions = nullptr;
    lastStatus =
        PIMGetInstalledProductVersions(handle, sap.c_str(), getProcessorFamily(platform), language.c_str(), &versions);
    throwOnDatabaseFailure(lastStatus);
    if (lastStatus == kPIMSuccess && versions) out = versions;
}

bool QZPIMDBHelper::getProductProperty(const std::string& sap, const std::string& version, const std::string& platform,
                                       PIMMetaKeyId keyId, std::string& out, bool throwIfMissing) {
    out.clear();
    char* value = nullptr;
    lastStatus = PIMGetProductMetaValueByKeyId(handle, sap.c_str(), version.c_str(), getProcessorFamily(platform),
                                               keyId, &value);
    if (lastStatus == kPIMNotFound && throwIfMissing)
        throw CException(std::to_string(lastStatus), CException::kDatabaseFailure);
    throwOnDatabaseFailure(lastStatus);
    if (lastStatus != kPIMSuccess || !value) return false;
    out = value;
    return true;
}

bool QZPIMDBHelper::getProductPropertyByName(const std::string& sap, const std::string& version,
                                             const std::string& platform, const std::string& key, std::string& out,
                                             bool throwIfMissing) {
    out.clear();
    char* value = nullptr;
    lastStatus =
        PIMGetProductMetaValue(handle, sap.c_str(), version.c_str(), getProcessorFamily(platform), key.c_str(), &value);
    if (lastStatus == kPIMNotFound && throwIfMissing)
        throw CException(std::to_string(lastStatus), CException::kDatabaseFailure);
    throwOnDatabaseFailure(lastStatus);
    if (lastStatus != kPIMSuccess || !value) return false;
    out = value;
    return true;
}

bool QZPIMDBHelper::getInstallDir(const std::string& sap, const std::string& version, const std::string& platform,
                                  std::string& out) {
    out.clear();
    char* path = nullptr;
    lastStatus = getProductInstallDir(handle, sap.c_str(), version.c_str(), getProcessorFamily(platform), &path);
    throwOnDatabaseFailure(lastStatus);
    out = copyOut(path);
    logRecord(kLogInfo, "Install Directory received from the DB(DBHelper) is %s", out.c_str());
    return path != nullptr;
}

bool QZPIMDBHelper::getLaunchPath(const std::string& sap, const std::string& version, const std::string& platform,
                                  std::string& out) {
    out.clear();
    char* path = nullptr;
    lastStatus = getProductLaunchPath(handle, sap.c_str(), version.c_str(), getProcessorFamily(platform), &path);
    throwOnDatabaseFailure(lastStatus);
    out = copyOut(path);
    return path != nullptr;
}

void QZPIMDBHelper::getInstalledPackages(const std::string& sap, const std::string& version,
                                         const std::string& platform, std::vector<PackageEntry>& out) {
    out.clear();
    PIMPackageList* list = nullptr;
    lastStatus = PIMGetInstalledPackageList(handle, sap.c_str(), version.c_str(), getProcessorFamily(platform), &list);
    throwOnDatabaseFailure(lastStatus);
    if (!list || list->count < 1 || !list->items) return;
    for (int i = 0; i < list->count; ++i) {
        const PIMPackageRecord* item = list->items[i];
        if (!item) continue;
        out.emplace_back(copyOut(item->PackageName), copyOut(item->PackageVersion));
    }
}

void QZPIMDBHelper::getPackageProperty(const std::string& sap, const std::string& version, const std::string& platform,
                                       const std::string& packageName, const std::string& packageVersion,
                                       const std::string& key, std::string& out) {
    out.clear();
    char* value = nullptr;
    lastStatus = PIMGetPackageMetaValue(handle, sap.c_str(), version.c_str(), getProcessorFamily(platform),
                                        packageName.c_str(), packageVersion.c_str(), key.c_str(), &value);
    throwOnDatabaseFailure(lastStatus);
    if (lastStatus == kPIMSuccess && value) out = value;
}

void QZPIMDBHelper::getDependentProducts(const std::string& sap, const std::string& version,
                                         const std::string& platform, std::vector<ProductKey>& out) {
    out.clear();
    PIMProductRecord** records = nullptr;
    int* count = nullptr;
    lastStatus = PIMGetReferencingProductList(handle, sap.c_str(), version.c_str(), getProcessorFamily(platform),
                                              &records, &count);
    throwOnDatabaseFailure(lastStatus);
    fillProductList(records, count, out);
}

void QZPIMDBHelper::getProductList(std::vector<ProductKey>& out, bool topLevelOnly) {
    out.clear();
    PIMProductRecord** records = nullptr;
    int* count = nullptr;
    if (topLevelOnly)
        lastStatus = PIMGetTopLevelProductList(handle, &records, &count);
    else
        lastStatus = PIMGetInstalledProductList(handle, &records, &count);
    if (lastStatus != kPIMSuccess) {
        logRecord(kLogDebug, "failed to get product list from db with status %d", lastStatus);
        throwOnDatabaseFailure(lastStatus);
        return;
    }
    fillProductList(records, count, out);
}

void QZPIMDBHelper::fillProductList(PIMProductRecord** records, int* count, std::vector<ProductKey>& out) {
    if (!records || !count || *count < 1) return;
    for (int i = 0; i < *count; ++i) {
        const PIMProductRecord* record = records[i];
        if (!record) continue;
        ProductKey key;
        key.sapCode = copyOut(record->SAPCode);
        key.version = copyOut(record->ProductVersion);
        key.platform = record->processorFamily != kPIMFamily32Bit ? "osx10-64" : "osx10";
        char* platform = nullptr;
        // Not recorded in lastStatus: the caller cares about the listing, not this detail.
        const PIMStatus status = PIMGetProductMetaValueByKeyId(handle, key.sapCode.c_str(), key.version.c_str(),
                                                               record->processorFamily, kPlatformKeyId, &platform);
        throwOnDatabaseFailure(status);
        if (status == kPIMSuccess && platform) key.platform = platform;
        out.push_back(key);
    }
}
