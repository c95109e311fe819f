#include "pimdb/install_location.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "pimdb/pim_api.h"
#include "pimdb/pim_handle_registry.h"
#include "platform/file_references.h"
#include "platform/safe_dir.h"
#include "utils/file_utils.h"
#include "utils/string_utils.h"
#include "utils/system_info.h"

namespace {

const PIMMetaKeyId kAppLaunchKeyId = 0;

bool resolveStoredTarget(const std::string& base64Text, std::string& path, int& error);

// One stored location: alias data, else bookmark data, resolved to a current path.
struct StoredLocation {
    bool resolved = false;
    bool dataPresent = false;
    std::string path;
    // A read that failed for another reason than "nothing stored": the location is unknown.
    PIMStatus failure = kPIMSuccess;
};

// Whether something is at `path`. Nothing usable there (missing, a loop of links, a name too
// long: platform::isNoUsableFile) means not there. A look that failed otherwise is noted in the
// handle's context and answered kPIMUnreadableFile: it says nothing about the product, which
// must then be neither listed nor left out.
PIMStatus lookAt(const char* handle, const std::string& path, bool& exists) {
    const int error = FileUtils::pathLookupError(path);
    exists = error == 0;
    if (error == 0 || path.empty() || platform::isNoUsableFile(error)) return kPIMSuccess;
    if (PIMHandleContext* context = PIMGetHandleContext(handle)) context->noteUnreadable(path, error);
    return kPIMUnreadableFile;
}

// Whether the resolved or plain `path` is a place of the product: outside the Trash and there.
PIMStatus lookAtPlace(const char* handle, const std::string& path, bool& usable) {
    usable = false;
    if (isPathInTrash(path)) return kPIMSuccess;
    return lookAt(handle, path, usable);
}

bool isReadFailure(PIMStatus status) {
    return status != kPIMSuccess && status != kPIMNotFound && status != kPIMInvalidArgument;
}

StoredLocation readLocationPair(const char* handle, const char* sapCode, const char* version, PIMProcessorFamily family,
                                const char* aliasKey, const char* bookmarkKey) {
    StoredLocation location;
    char* text = nullptr;
    PIMStatus status = PIMGetProductMetaValue(handle, sapCode, version, family, aliasKey, &text);
    const bool useAlias = status == kPIMSuccess;
    if (!useAlias && !isReadFailure(status)) {
        text = nullptr;
        status = PIMGetProductMetaValue(handle, sapCode, version, family, bookmarkKey, &text);
    }
    if (isReadFailure(status)) {
        location.failure = status;
        return location;
    }
    const std::string data = text ? text : "";
    int error = 0;
    if (useAlias)
        location.resolved = resolveStoredTarget(data, location.path, error) && !location.path.empty();
    else if (!data.empty())
        location.resolved = resolveStoredTarget(data, location.path, error);
    if (error != 0) {
        if (PIMHandleContext* context = PIMGetHandleContext(handle)) context->noteUnreadable(location.path, error);
        location.failure = kPIMUnreadableFile;
    }
    location.dataPresent = !data.empty();
    return location;
}

// The product's plain launch path. A handle that keeps this read answers the product's later
// reads with its first answer; a failed read is never kept, so the next one tries again.
PIMStatus readAppLaunch(const char* handle, const char* sapCode, const char* version, PIMProcessorFamily family,
                        char** out) {
    PIMHandleContext* context = PIMGetHandleContext(handle);
    PIMHandleContext::LaunchPathRead* kept = context && sapCode && version ? context->launchPathRead() : nullptr;
    if (kept && kept->held && kept->sapCode == sapCode && kept->version == version && kept->family == family) {
        *out = kept->value;
        return kept->status;
    }
    const PIMStatus status = PIMGetProductMetaValueByKeyId(handle, sapCode, version, family, kAppLaunchKeyId, out);
    if (kept && (status == kPIMSuccess || status == kPIMNotFound)) {
        kept->held = true;
        kept->sapCode = sapCode;
        kept->version = version;
        kept->family = family;
        kept->status = status;
        kept->value = *out;
    }
    return status;
}

// A launch path recorded as a plain path obeys the Trash rule as much as a resolved one does.
// Returns the failed read's status, else 0 with `inTrash` set.
PIMStatus plainLaunchPathInTrash(const char* handle, const char* sapCode, const char* version,
                                 PIMProcessorFamily family, bool& inTrash) {
    char* text = nullptr;
    const PIMStatus status = readAppLaunch(handle, sapCode, version, family, &text);
    inTrash = status == kPIMSuccess && text && isPathInTrash(text);
    return isReadFailure(status) ? status : kPIMSuccess;
}

bool decodeBase64(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text.empty()) return false;
    uint8_t* decoded = nullptr;
    uint32_t length = 0;
    if (!utilDecodeBase64Data(text.c_str(), static_cast<int>(text.size()), &decoded, &length, nullptr)) return false;
    std::unique_ptr<uint8_t[]> owner(decoded);
    if (length == 0 || !decoded) return false;
    bytes.assign(decoded, decoded + length);
    return true;
}

// Alias handles on current systems may hold bookmark data as well as classic alias records,
// and the reader tells the kinds apart by their headers, so both keys accept every kind. The
// target must exist now (links followed). False when it does not (or nothing usable is there);
// false with `error` and the target in `path` when it could not be looked at.
bool resolveStoredTarget(const std::string& base64Text, std::string& path, int& error) {
    error = 0;
    std::vector<uint8_t> bytes;
    if (!decodeBase64(base64Text, bytes)) return false;
    std::string target;
    if (!platform::fileReferenceTargetPath(bytes, target)) return false;
    const int lookError = FileUtils::pathLookupError(target);
    if (lookError != 0) {
        if (!target.empty() && !platform::isNoUsableFile(lookError)) {
            error = lookError;
            path = target;
        }
        return false;
    }
    path = target;
    return true;
}

bool resolveStoredReference(const std::string& base64Text, std::string& path) {
    std::string resolved;
    int error = 0;
    if (!resolveStoredTarget(base64Text, resolved, error)) return false;
    path = resolved;
    return true;
}

}  // namespace

bool resolveAliasData(const std::string& base64Text, std::string& path) {
    std::string resolved;
    if (!resolveStoredReference(base64Text, resolved) || resolved.empty()) return false;
    path = resolved;
    return true;
}

bool resolveBookmarkData(const std::string& base64Text, std::string& path) {
    return resolveStoredReference(base64Text, path);
}

PIMStatus getProductInstallDir(const char* handle, const char* sapCode, const char* version,
                               PIMProcessorFamily processorFamily, char** out) {
    if (!out) return kPIMInvalidArgument;
    const StoredLocation installDir =
        readLocationPair(handle, sapCode, version, processorFamily, "installDirAliasData", "installDirBookmarkData");
    if (installDir.failure != kPIMSuccess) return installDir.failure;
    bool launchInTrash = false;
    if (!installDir.resolved) {
        if (installDir.dataPresent) return kPIMNotFound;
        PIMStatus status = PIMGetProductMetaValue(handle, sapCode, version, processorFamily, "InstallDir", out);
        if (status != kPIMSuccess) return status;
        status = plainLaunchPathInTrash(handle, sapCode, version, processorFamily, launchInTrash);
        if (status != kPIMSuccess) return status;
        // A plain path obeys the Trash rule as much as a resolved one does.
        bool usable = false;
        status = lookAtPlace(handle, *out ? *out : "", usable);
        if (status != kPIMSuccess) return status;
        return usable && !launchInTrash ? kPIMSuccess : kPIMNotFound;
    }
    bool usable = false;
    PIMStatus status = lookAtPlace(handle, installDir.path, usable);
    if (status != kPIMSuccess) return status;
    if (!usable) return kPIMNotFound;

    const StoredLocation launchPath =
        readLocationPair(handle, sapCode, version, processorFamily, "launchPathAliasData", "launchPathBookmarkData");
    if (launchPath.failure != kPIMSuccess) return launchPath.failure;
    if (launchPath.resolved) {
        status = lookAtPlace(handle, launchPath.path, usable);
        if (status != kPIMSuccess) return status;
        if (!usable) return kPIMNotFound;
    } else if (launchPath.dataPresent) {
        return kPIMNotFound;
    } else {
        const PIMStatus status = plainLaunchPathInTrash(handle, sapCode, version, processorFamily, launchInTrash);
        if (status != kPIMSuccess) return status;
        if (launchInTrash) return kPIMNotFound;
    }
    PIMHandleContext* context = PIMGetHandleContext(handle);
    if (!context) return kPIMUnknownHandle;
    context->copyOutString(installDir.path, out);
    return kPIMSuccess;
}

PIMStatus getProductLaunchPath(const char* handle, const char* sapCode, const char* version,
                               PIMProcessorFamily processorFamily, char** out) {
    if (!out) return kPIMInvalidArgument;
    const StoredLocation launchPath =
        readLocationPair(handle, sapCode, version, processorFamily, "launchPathAliasData", "launchPathBookmarkData");
    if (launchPath.failure != kPIMSuccess) return launchPath.failure;
    if (launchPath.resolved) {
        if (isPathInTrash(launchPath.path)) return kPIMNotFound;
        PIMHandleContext* context = PIMGetHandleContext(handle);
        if (!context) return kPIMUnknownHandle;
        context->copyOutString(launchPath.path, out);
        return kPIMSuccess;
    }
    PIMStatus status = readAppLaunch(handle, sapCode, version, processorFamily, out);
    if (status == kPIMSuccess && *out && isPathInTrash(*out)) {
        *out = nullptr;
        return kPIMNotFound;
    }
    return status;
}
