/*
 * C entry points over open database handles. Each call turns its handle into a context through the
 * handle registry, answers kPIMUnknownHandle when the registry has no such handle, and otherwise
 * forwards to that context's communicator. String answers are copied out through the context. The
 * checked install status also requires an install folder that still resolves, and the version list
 * keeps only the versions that pass that check.
 */
#include "pimdb/pim_api.h"

#include <cstring>

#include "pimdb/install_location.h"
#include "pimdb/pim_db_communicator.h"
#include "pimdb/pim_handle_registry.h"

void copyToNewCString(const std::string& text, char** out) {
    if (!out) return;
    // The buffer is sized for the whole text, so the shorter copy below always fits; the caller
    // owns it and releases it with delete[]. For "ab\0cd" five bytes plus one are allocated, "ab"
    // is copied and the terminator lands at index 2.
    char* copy = new char[text.size() + 1];
    // A NUL inside the text ends the copy, as it would for any C string.
    size_t length = strnlen(text.c_str(), text.size());
    memcpy(copy, text.data(), length);
    copy[length] = '\0';
    *out = copy;
}

PIMWrapper::PIMDBCommunicator* PIMGetCommunicator(const char* handle) {
    PIMHandleContext* context = PIMGetHandleContext(handle);
    // A null or unknown handle yields null, which every caller reports as kPIMUnknownHandle.
    return context ? context->getCommunicator() : nullptr;
}

PIMHandleContext* PIMGetHandleContext(const char* handle) {
    if (!handle) return nullptr;
    return PIMHandleRegistry::getInstance().find(handle);
}

PIMStatus PIMOpenDatabase(char** handle, int create) {
    if (!handle) return kPIMInvalidArgument;
    return PIMHandleRegistry::getInstance().createHandle(create, handle);
}

PIMStatus PIMCloseDatabase(const char* handle) {
    if (!handle) return kPIMInvalidArgument;
    PIMHandleRegistry& registry = PIMHandleRegistry::getInstance();
    // Checking first lets an unknown handle be reported instead of being passed to remove.
    if (!registry.contains(handle)) return kPIMUnknownHandle;
    registry.remove(handle);
    return kPIMSuccess;
}

PIMStatus PIMGetProductInstallStatus(const char* handle, const char* sapCode, const char* version,
                                     PIMProcessorFamily family, int* state) {
    PIMWrapper::PIMDBCommunicator* communicator = PIMGetCommunicator(handle);
    if (!communicator) return kPIMUnknownHandle;
    PIMStatus status = communicator->getProductInstallStatus(sapCode, version, family, state);
    // A product the database does not know reads as state 3; any other failure leaves `state` as
    // the communicator left it.
    if (state && status == kPIMNotFound) *state = 3;
    return status;
}

PIMStatus PIMGetProductInstallStatusChecked(const char* handle, const char* sapCode, const char* version,
                                            PIMProcessorFamily family, int* state) {
    PIMWrapper::PIMDBCommunicator* communicator = PIMGetCommunicator(handle);
    if (!communicator) return kPIMUnknownHandle;
    PIMStatus status = communicator->getProductInstallStatus(sapCode, version, family, state);
    if (status == kPIMSuccess) {
        char* installDir = nullptr;
        // The folder string belongs to the handle, per its declaration, so it is not freed here;
        // only the status matters.
        status = getProductInstallDir(handle, sapCode, version, family, &installDir);
        // A folder that could not be checked is no more installed than one that is gone.
        if (state && status != kPIMSuccess) *state = 3;
    }
    // This also catches kPIMNotFound from the folder lookup, which the branch above has already
    // set to 3.
    if (state && status == kPIMNotFound) *state = 3;
    return status;
}

PIMStatus PIMGetProductMetaValueByKeyId(const char* handle, const char* sapCode, const char* version,
                                        PIMProcessorFamily family, PIMMetaKeyId keyId, char** value) {
    if (!sapCode || !version || !value) return kPIMInvalidArgument;
    PIMHandleContext* context = PIMGetHandleContext(handle);
    if (!context) return kPIMUnknownHandle;
    std::string text;
    PIMStatus status = context->getCommunicator()->getProductMetaValueByKeyId(sapCode, version, family, keyId, text);
    // On failure an empty string is still copied out, so `value` is always written once the handle
    // is known.
    context->copyOutString(status == kPIMSuccess ? text : std::string(), value);
    return status;
}

PIMStatus PIMGetProductMetaValue(const char* handle, const char* sapCode, const char* version,
                                 PIMProcessorFamily family, const char* key, char** value) {
    if (!sapCode || !version || !value) return kPIMInvalidArgument;
    PIMHandleContext* context = PIMGetHandleContext(handle);
    if (!context) return kPIMUnknownHandle;
    std::string text;
    PIMStatus status = context->getCommunicator()->getProductMetaValue(sapCode, version, family, key, text);
    context->copyOutString(status == kPIMSuccess ? text : std::string(), value);
    return status;
}

PIMStatus PIMGetPackageMetaValue(const char* handle, const char* sapCode, const char* version,
                                 PIMProcessorFamily family, const char* packageName, const char* packageVersion,
                                 const char* key, char** value) {
    if (!sapCode || !version || !packageName || !packageVersion || !value) return kPIMInvalidArgument;
    PIMHandleContext* context = PIMGetHandleContext(handle);
    if (!context) return kPIMUnknownHandle;
    std::string text;
    PIMStatus status = context->getCommunicator()->getPackageMetaValue(sapCode, version, family, packageName,
                                                                       packageVersion, key, text);
    context->copyOutString(status == kPIMSuccess ? text : std::string(), value);
    return status;
}

// The function reads one comma-separated token into `token` and returns the position after its
// comma, or null when the text ended. Leading spaces and tabs are skipped, trailing ones are kept,
// and a backslash before a comma escapes it. Example: "a\,b, c" gives "a,b" and then "c". Two
// backslashes before a comma also yield a literal comma, because the first one is dropped.
const char* nextCommaToken(const char* p, std::string& token) {
    token.clear();
    if (!p) return nullptr;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p) {
        if (*p == '\\') {
            if (p[1] == '\\') {
                ++p;  // a run of backslashes acts as its last one
                continue;
            }
            if (p[1] == ',') {
                token += ',';
                p += 2;
                continue;
            }
            // A backslash before any other character is kept as written.
            token += '\\';
            ++p;
            continue;
        }
        if (*p == ',') return p + 1;
        token += *p++;
    }
    // Null tells the caller that `token` holds the last token. That token may be empty, as after a
    // trailing comma.
    return nullptr;
}

PIMStatus PIMGetInstalledProductVersions(const char* handle, const char* sapCode, PIMProcessorFamily family,
                                         const char* language, char** versions) {
    if (!sapCode || !versions) return kPIMInvalidArgument;
    PIMHandleContext* context = PIMGetHandleContext(handle);
    if (!context) return kPIMUnknownHandle;
    std::string list;
    PIMStatus status = context->getCommunicator()->getInstalledProductVersions(sapCode, family, language, list);
    // The database failing is not "no version"; a question it cannot answer (family 3) is.
    if (status != kPIMSuccess && status != kPIMNotFound && status != kPIMInvalidArgument) return status;
    // An empty list is kPIMNotFound even when the database call reported success.
    if (list.empty()) return kPIMNotFound;

    std::string kept;
    std::string token;
    const char* p = list.c_str();
    // Each version is checked with a null state, so only its status decides whether it is kept.
    // For "1.0,2.0" where only 2.0 still has its folder, `kept` becomes "2.0,".
    do {
        p = nextCommaToken(p, token);
        const PIMStatus checked = PIMGetProductInstallStatusChecked(handle, sapCode, token.c_str(), family, nullptr);
        if (checked == kPIMSuccess) kept += token + ",";
        // The database failing is not a version that has lost its folder.
        else if (checked != kPIMNotFound && checked != kPIMInvalidArgument)
            return checked;
    } while (p);
    list.clear();
    // This drops the trailing comma left by the loop, so "2.0," becomes "2.0".
    if (!kept.empty()) list = kept.substr(0, kept.size() - 1);
    // If every version lost its folder, the result is kPIMNotFound, and `versions` is not written.
    if (list.empty()) return kPIMNotFound;
    context->copyOutString(list, versions);
    // The database's own status is returned, not the status of the last check.
    return status;
}

PIMStatus PIMGetInstalledProductList(const char* handle, PIMProductRecord*** records, int** count) {
    PIMWrapper::PIMDBCommunicator* communicator = PIMGetCommunicator(handle);
    if (!communicator) return kPIMUnknownHandle;
    return communicator->getInstalledProductList(records, count);
}

PIMStatus PIMGetReferencingProductList(const char* handle, const char* sapCode, const char* version,
                                       PIMProcessorFamily family, PIMProductRecord*** records, int** count) {
    PIMWrapper::PIMDBCommunicator* communicator = PIMGetCommunicator(handle);
    if (!communicator) return kPIMUnknownHandle;
    return communicator->getReferencingProductList(sapCode, version, family, records, count);
}

PIMStatus PIMGetTopLevelProductList(const char* handle, PIMProductRecord*** records, int** count) {
    PIMWrapper::PIMDBCommunicator* communicator = PIMGetCommunicator(handle);
    if (!communicator) return kPIMUnknownHandle;
    return communicator->getTopLevelProductList(records, count);
}

PIMStatus PIMGetInstalledPackageList(const char* handle, const char* sapCode, const char* version,
                                     PIMProcessorFamily family, PIMPackageList** list) {
    PIMWrapper::PIMDBCommunicator* communicator = PIMGetCommunicator(handle);
    if (!communicator) return kPIMUnknownHandle;
    return communicator->getInstalledPackageList(sapCode, version, family, list);
}

PIMStatus PIMBeginTransaction(const char* handle, const char* name) {
    PIMWrapper::PIMDBCommunicator* communicator = PIMGetCommunicator(handle);
    if (!communicator) return kPIMUnknownHandle;
    // Transactions are named; each name is passed on unchanged, and nothing here pairs a begin
    // with a commit.
    return communicator->beginInstallTransaction(name);
}

PIMStatus PIMCommitTransaction(const char* handle, const char* name) {
    PIMWrapper::PIMDBCommunicator* communicator = PIMGetCommunicator(handle);
    if (!communicator) return kPIMUnknownHandle;
    return communicator->commitInstallTransaction(name);
}
