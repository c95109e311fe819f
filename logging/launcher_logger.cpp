#include "logging/launcher_logger.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "platform/safe_dir.h"
#include "utils/special_folders.h"
#include "utils/tool_identity.h"

namespace {

using ToolIdentity::kLogFileName;

const char* const kLoggerName = "OSU";
const int kHomeProjectId = 0x7fffff9b;

Logger* instance = nullptr;

int flagIndex(int level) {
    switch (level) {
        case kLogTrace: return 0;
        case kLogDebug: return 1;
        case kLogInfo: return 2;
        case kLogWarn: return 3;
        case kLogError: return 4;
        case kLogFatal: return 5;
        default: return -1;
    }
}

// Before the launcher's first record: make sure the Logs folder exists, and never let a log
// file there be a link through which root would write somewhere a user chose. The home is
// walked without links and everything below it is done relative to the folders opened.
void prepareLogsFolder() {
    std::string home;
    getSpecialFolderPath(kFolderHome, home);
    platform::UniqueFd folder = openLogsFolderIn(home).fd;
    if (!folder) return;

    struct stat st;
    if (!platform::statAt(folder.get(), kLogFileName, st) || !S_ISLNK(st.st_mode)) return;

    char stamp[64];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y-%b-%d-%H-%M-%S", &local);
    // "QRApp.log" goes aside as "QRApp-<stamp>.log".
    std::string aside = kLogFileName;
    aside.insert(aside.rfind('.'), std::string("-") + stamp);
    // The link itself is moved (or removed); neither call follows it.
    if (renameat(folder.get(), kLogFileName, folder.get(), aside.c_str()) != 0) {
        unlinkat(folder.get(), kLogFileName, 0);
    }
}

}  // namespace

SemaphoreSet::Shape LogFileMutex::shape() {
    SemaphoreSet::Shape shape;
    shape.count = 2;
    shape.users = 0;
    // Shared with every process of the home folder's user; only its creator frees the mutex,
    // so two processes racing here never both reset it.
    shape.mode = 0666;
    shape.trust = SemaphoreSet::Trust::Anyone;
    shape.initial = {{1, 1}};
    return shape;
}

bool LogFileMutex::init(const char* path, int projectId) {
    if (set_.attached()) return true;
    key_t key = ftok(path, projectId);
    if (key == -1) return false;
    return set_.attach(key);
}

bool LogFileMutex::initForHome() {
    std::string home;
    if (!getSpecialFolderPath(kFolderHome, home)) return false;
    return init(home.c_str(), kHomeProjectId);
}

bool LogFileMutex::lock() {
    if (!set_.attached() || gaveUp_) return false;
    // Anyone of that user may hold it for ever: the record is then dropped, never waited for
    // without end, and the mutex is not waited for again. A set its user removed is made anew.
    for (int round = 0; round < 2; ++round) {
        SemaphoreSet::Wait wait = SemaphoreSet::waitForMutex(set_.id(), 1, waitLimit_);
        if (wait == SemaphoreSet::Wait::Taken) {
            held_ = true;
            return true;
        }
        if (wait == SemaphoreSet::Wait::TimedOut) {
            gaveUp_ = true;
            return false;
        }
        if (!set_.reattachIfGone(errno)) return false;
    }
    return false;
}

bool LogFileMutex::unlock() {
    if (!held_) return true;
    if (!SemaphoreSet::releaseMutex(set_.id(), 1)) return false;
    held_ = false;
    return true;
}

Logger* Logger::getInstance() {
    if (instance) return instance;
    prepareLogsFolder();
    instance = new Logger();
    return instance;
}

Logger::Logger() : orlo::Logger(kLoggerName) {
    // Both are the logger's for the rest of the process once it is made; until then, memory
    // running out takes them back.
    std::unique_ptr<LogFileMutex> mutex(new LogFileMutex());
    mutex->initForHome();

    std::unique_ptr<orlo::LogTargetDefault> target(new orlo::LogTargetDefault(kLoggerName));
    target->setLogLevel(kLogInfo);
    target->initLogFile(kLogFileName, "");
    orlo::LogTargetRegistry::instance()->addTarget(target.get());
    // The registry may hold the target from here on.
    target_ = target.release();
    mutex_ = mutex.release();

    column2_ = kLoggerName;
}

void Logger::setLevelEnabled(int level, bool enabled) {
    int i = flagIndex(level);
    if (i >= 0) enabled_[i] = enabled;
}

bool Logger::isLevelEnabled(int level) const {
    int i = flagIndex(level);
    return i >= 0 && enabled_[i];
}

void Logger::writeLevel(int level, const char* module, const char* format, va_list args) {
    if (!isLevelEnabled(level) || !module || !format) return;
    char text[1024];
    vsnprintf(text, 1023, format, args);
    writeLocked(level, column1_.c_str(), column2_.c_str(), column3_.c_str(), module, "", "", text);
}

void Logger::traceModule(const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLevel(kLogTrace, module, format, args);
    va_end(args);
}

void Logger::debugModule(const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLevel(kLogDebug, module, format, args);
    va_end(args);
}

void Logger::infoModule(const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLevel(kLogInfo, module, format, args);
    va_end(args);
}

void Logger::errorInModule(const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLevel(kLogError, module, format, args);
    va_end(args);
}

bool Logger::writeLocked(int level, const char* c1, const char* c2, const char* c3, const char* c4, const char* tag1,
                         const char* tag2, const char* text) {
    if (!mutex_->lock()) return false;
    orlo::LogTargetRegistry::instance()->logTo(kLoggerName, level, c1, c2, c3, c4, tag1, tag2, text, 0);
    return mutex_->unlock();
}
