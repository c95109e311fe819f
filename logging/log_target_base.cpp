#include "logging/log_target_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/orlo_utils.h"
#include "platform/console_user.h"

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

// Gives a folder we just made to the console user, so that the user's own tools can log
// there too. Done on a descriptor so that a link swapped in is never followed.
void handToConsoleUser(const std::string& folder, const platform::ConsoleUser& user) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (fchown(fd, user.uid, user.gid) != 0) {
        // Keep going: the mode still lets the user write.
    }
    fchmod(fd, 0777);
    ::close(fd);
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
    if (!OrloUtils::getUserLogsFolder(folder) && !OrloUtils::getConsoleUserLogsFolder(folder)) return;

    std::string marker = fileName_;
    if (!OrloUtils::replacePathExtension(marker, "trace")) return;
    std::string traceMarker = folder;
    if (!OrloUtils::appendPathComponent(traceMarker, marker)) return;
    if (OrloUtils::fileExists(traceMarker)) {
        threshold_ = kLogTrace;
        return;
    }
    std::string debugMarker = traceMarker;
    if (!OrloUtils::replacePathExtension(debugMarker, "debug")) return;
    if (OrloUtils::fileExists(debugMarker)) {
        if (level > kLogDebug) threshold_ = kLogDebug;
        return;
    }
    if (OrloUtils::fileExists(folder + "/osu.trace")) {
        threshold_ = kLogTrace;
        return;
    }
    if (OrloUtils::fileExists(folder + "/osu.debug") && level > kLogDebug) threshold_ = kLogDebug;
}

bool LogTargetBase::initLogFile(const char* fileName, const char* folder) {
    bool givenName = fileName != nullptr && *fileName != '\0';
    std::string name = givenName ? std::string(fileName) : fileName_;

    std::string path;
    if (folder != nullptr && *folder != '\0') {
        path = folder;
    } else {
        std::string logs;
        // Without the console user's Logs folder there is no sound place to guess at.
        if (!OrloUtils::getConsoleUserLogsFolder(logs)) {
            isValid_ = false;
            return false;
        }
        path = logs + "/Nimbara/NBX";
        if (!OrloUtils::directoryExists(path)) {
            OrloUtils::createDirectory(path);
            platform::ConsoleUser user;
            if (platform::consoleUser(user)) {
                handToConsoleUser(logs + "/Nimbara", user);
                handToConsoleUser(path, user);
            }
        }
    }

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

    if (opened_) {
        isValid_ = openStream(stream_);
    } else {
        LogStream scratch;
        isValid_ = openStream(scratch);
    }
    return isValid_;
}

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
