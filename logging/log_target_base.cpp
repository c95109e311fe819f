#include "logging/log_target_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "logging/orlo_utils.h"
#include "platform/console_user.h"
#include "platform/path_split.h"
#include "utils/tool_identity.h"

namespace orlo {

const char* logLevelName(int level) {
    switch (level) {
        case kLogTrace: return "TRACE";
        case kLogDebug: return "DEBUG";
        case kLogInfo: return "INFO";
        case kLogWarn: return "WARN";
        case kLogError: return "ERROR";
        case kLogFatal: return "FATAL";
        case kLogNone: return "NONE";
        default: return "ALL";
    }
}

namespace {

// Whether the opened folder holds no entries but those named in `allowed`.
bool folderHoldsOnly(int dirFd, const std::set<std::string>& allowed) {
    std::vector<std::string> names;
    if (!platform::listFolder(dirFd, names)) return false;
    for (const std::string& name : names)
        if (allowed.count(name) == 0) return false;
    return true;
}

// A folder this run made, as opened right after making it: ours, and holding nothing but
// what we put there. Anything else (a folder swapped in by someone) is never given away.
bool isOurNewFolder(int dirFd, const std::set<std::string>& allowed) {
    struct stat st;
    return fstat(dirFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && folderHoldsOnly(dirFd, allowed);
}

// Gives a folder to the console user, so that the user's own tools can log there too. Done
// on the descriptor the walk opened, so that a link swapped in is never followed.
void handToConsoleUser(int dirFd, const platform::ConsoleUser& user) {
    if (fchown(dirFd, user.uid, user.gid) != 0) {
        // Keep going: the mode still lets the user write.
    }
    fchmod(dirFd, 0777);
}

// Opens "Nimbara/NBX" in the console user's Logs folder `logsFd`, making what is missing;
// when NBX had to be made, the console user gets it and "Nimbara" (when made now as well,
// or already that user's). A root-owned folder that was there before is never given away.
platform::UniqueFd openDefaultLogFolder(int logsFd) {
    const platform::PathSplit names = platform::splitPath(ToolIdentity::kLogFolder);  // "Nimbara" and "NBX"
    const platform::WalkRules making = platform::noLinks().making(0777);
    platform::WalkResult nimbaraWalk;
    platform::UniqueFd nimbara = platform::openDirAt(logsFd, names.folder, making, &nimbaraWalk);
    if (!nimbara) return nimbara;
    platform::WalkResult nbxWalk;
    platform::UniqueFd nbx = platform::openDirAt(nimbara.get(), names.leaf, making, &nbxWalk);
    if (!nbx || !nbxWalk.madeLast) return nbx;
    platform::ConsoleUser user;
    if (!platform::consoleUser(user)) return nbx;
    struct stat st;
    bool nimbaraIsTheUsers = fstat(nimbara.get(), &st) == 0 && st.st_uid == user.uid;
    if ((nimbaraWalk.madeLast && isOurNewFolder(nimbara.get(), {names.leaf})) || nimbaraIsTheUsers) {
        handToConsoleUser(nimbara.get(), user);
    }
    if (isOurNewFolder(nbx.get(), {})) handToConsoleUser(nbx.get(), user);
    return nbx;
}

// A marker counts when it exists in the folder and is not a folder itself. The entry is
// judged as it stands, never through a link: what a link points at would tell the folder's
// owner, through the log's level, whether root can see a path they cannot.
bool markerExists(int dirFd, const std::string& name) {
    struct stat st;
    return platform::statAt(dirFd, name, st) && !S_ISDIR(st.st_mode);
}

}  // namespace

LogTargetBase::LogTargetBase() {
    pthread_mutex_init(&refMutex_, nullptr);
    initDefaults();
}

LogTargetBase::~LogTargetBase() {
    refCount_ = 0;
    pthread_mutex_destroy(&refMutex_);
}

void LogTargetBase::initDefaults() {
    separator_ = " | ";
    fileName_ = "Orlo.log";
    filePath_.clear();
    isValid_ = true;
    setLogLevel(kLogInfo);
    refCount_ = 0;
    opened_ = false;
}

bool LogTargetBase::setName(const char* name) {
    if (name == nullptr) return false;
    name_ = name;
    return true;
}

void LogTargetBase::setLogLevel(int level) {
    threshold_ = level;
    std::string folder;
    platform::UniqueFd logs = OrloUtils::openUserLogsFolder(folder);
    if (!logs) logs = OrloUtils::openConsoleUserLogsFolder(folder);
    if (!logs) return;

    std::string traceMarker = fileName_;
    if (!OrloUtils::replacePathExtension(traceMarker, "trace") || !OrloUtils::isBareFileName(traceMarker)) return;
    if (markerExists(logs.get(), traceMarker)) {
        threshold_ = kLogTrace;
        return;
    }
    std::string debugMarker = traceMarker;
    if (!OrloUtils::replacePathExtension(debugMarker, "debug")) return;
    if (markerExists(logs.get(), debugMarker)) {
        if (level > kLogDebug) threshold_ = kLogDebug;
        return;
    }
    if (markerExists(logs.get(), "osu.trace")) {
        threshold_ = kLogTrace;
        return;
    }
    if (markerExists(logs.get(), "osu.debug") && level > kLogDebug) threshold_ = kLogDebug;
}

bool LogTargetBase::initLogFile(const char* fileName, const char* folder) {
    if (folder != nullptr && *folder != '\0') {
        std::string path = folder;
        platform::UniqueFd dir = platform::openDir(path, platform::noLinks().acceptingRelative());
        return initLogFileIn(fileName, std::move(dir), path);
    }
    std::string logs;
    platform::UniqueFd logsFd = OrloUtils::openConsoleUserLogsFolder(logs);
    // Without the console user's Logs folder there is no sound place to guess at.
    if (!logsFd) {
        isValid_ = false;
        return false;
    }
    platform::UniqueFd dir = openDefaultLogFolder(logsFd.get());
    return initLogFileIn(fileName, std::move(dir), logs + "/" + ToolIdentity::kLogFolder);
}

bool LogTargetBase::initLogFileIn(const char* fileName, platform::UniqueFd folderFd, const std::string& folder) {
    bool givenName = fileName != nullptr && *fileName != '\0';
    std::string name = givenName ? std::string(fileName) : fileName_;
    std::string path = folder;

    if (givenName && !OrloUtils::isBareFileName(name)) {
        isValid_ = false;
        return false;
    }
    if (!OrloUtils::appendPathComponent(path, name)) {
        isValid_ = false;
        return false;
    }
    filePath_ = path;
    std::string base;
    if (OrloUtils::getBaseName(filePath_, base)) fileName_ = base;
    // A folder that could not be opened safely (missing, or a link on the way) leaves the
    // target invalid.
    folderFd_ = std::move(folderFd);
    if (!folderFd_) {
        if (opened_) stream_.close();
        isValid_ = false;
        return false;
    }

    if (opened_) {
        isValid_ = openStream(stream_);
    } else {
        LogStream scratch;
        isValid_ = openStream(scratch);
    }
    return isValid_;
}

int LogTargetBase::logFolder() {
    if (!folderFd_) {
        std::string leaf;
        folderFd_ = platform::openParent(filePath_, leaf, platform::noLinks());
    }
    return folderFd_.get();
}

std::string LogTargetBase::logLeaf() const { return platform::splitPath(filePath_).leaf; }

void LogTargetBase::addRef() {
    pthread_mutex_lock(&refMutex_);
    ++refCount_;
    pthread_mutex_unlock(&refMutex_);
}

int LogTargetBase::refCount() const {
    pthread_mutex_lock(&refMutex_);
    int count = refCount_;
    pthread_mutex_unlock(&refMutex_);
    return count;
}

}  // namespace orlo
