#include "logging/log_target_default.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "logging/environment_header.h"
#include "logging/log_backups.h"
#include "logging/log_masking.h"
#include "logging/orlo_utils.h"
#include "utils/file_utils.h"

namespace orlo {

namespace {

constexpr size_t kMessageBufferSize = 4096;

const char kUnlockedNote[] =
    "The lock of this log file is held by another process or cannot be used: this process writes the log "
    "without it.";

int64_t nowSeconds() {
    timeval tv;
    if (OrloUtils::getTimeOfDay(tv) != 0) return static_cast<int64_t>(time(nullptr));
    return static_cast<int64_t>(tv.tv_sec);
}

// Holds the file's lock for one record, also when building the line throws.
class HeldLock {
public:
    explicit HeldLock(LogTargetLock* lock) : lock_(lock != nullptr && lock->acquire() ? lock : nullptr) {}
    ~HeldLock() {
        if (lock_ != nullptr) lock_->release();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return lock_ != nullptr; }

private:
    LogTargetLock* lock_;
};

// Forces a finished copy to disk before the original is emptied.
bool syncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

LogTargetDefault::LogTargetDefault(const char* name) {
    setName(name);
    uint32_t major = 0, minor = 0, patch = 0;
    OrloUtils::getOSVersion(major, minor, patch);
    logThreadId_ = !(major <= 10 && minor <= 5);
    initMaskedKeys();
    buildEnvironmentHeader();
    headerPending_ = false;
}

void LogTargetDefault::initMaskedKeys() {
    const std::vector<std::string>& names = credentialElementNames();
    maskedKeys_.insert(maskedKeys_.end(), names.begin(), names.end());
}

void LogTargetDefault::buildEnvironmentHeader() { header_ = buildEnvironmentHeaderBlock(); }

void LogTargetDefault::setClock(Clock clock) { clock_ = std::move(clock); }

time_t LogTargetDefault::now() const { return clock_ ? clock_() : time(nullptr); }

LogTargetDefault::~LogTargetDefault() {
    if (lock_) lock_->close();
    lock_.reset();
    stream_.close();
}

bool LogTargetDefault::openStream(LogStream& out) {
    int links = FileUtils::checkPathLinks(filePath_, true, true);
    if (links == FileUtils::kPathIsSymlink) {
        if (!FileUtils::removeFile(filePath_)) return false;
    } else if (links != FileUtils::kNoLink) {
        return false;
    }
    bool created = false;
    if (!out.openAppend(filePath_, created)) return false;
    if (created && fchmod(out.fd(), 0666) != 0) {
        fprintf(stderr, "\n Error Set File permissions. errno = %s", strerror(errno));
    }
    return true;
}

bool LogTargetDefault::buildDefaultLogPath() {
    std::string folder;
    if (!OrloUtils::getConsoleUserLogsFolder(folder)) return false;
    filePath_ = folder + "/" + fileName_;
    return true;
}

bool LogTargetDefault::open() {
    if (!isValid_) return false;
    if (filePath_.empty() && !buildDefaultLogPath()) return false;
    if (!openStream(stream_)) return false;
    if (!lock_) {
        lock_.reset(new LogTargetLock);
        lock_->setWaitLimit(lockWaitLimit_);
        lock_->open(filePath_.c_str(), kLogTargetLockProjectId);
    }
    lastRollCheck_ = lastWriteTime_ = nowSeconds();
    {
        HeldLock held(unlocked_ ? nullptr : lock_.get());
        if (!held.held()) goUnlocked();
        rollOverIfNeeded();
    }
    opened_ = true;
    return true;
}

void LogTargetDefault::goUnlocked() {
    if (unlocked_) return;
    unlocked_ = true;
    unlockedNotePending_ = true;
}

bool LogTargetDefault::close() {
    stream_.close();
    if (lock_) lock_->close();
    lock_.reset();
    opened_ = false;
    return true;
}

int LogTargetDefault::logMessage(int level, const char* c1, const char* c2, const char* c3, const char* c4,
                                 const char* c5, const char* c6, const char* format, va_list* args,
                                 int64_t timestampMs, bool lock) {
    if (getLogLevel() > level || format == nullptr) return 1;

    // A file whose lock cannot be had (anyone of the console user's processes can hold it, or
    // make a set no lock can be taken in) is written unlocked for the rest of the run, and
    // still rolled over, so it never grows without bound.
    HeldLock held(lock && !unlocked_ ? lock_.get() : nullptr);
    if (lock && lock_ && !held.held()) goUnlocked();
    if ((held.held() || (lock && unlocked_)) && lastWriteTime_ - lastRollCheck_ >= kRollCheckIntervalSeconds &&
        rollOverIfNeeded()) {
        lastRollCheck_ = lastWriteTime_;
    }
    if (headerPending_) writeHeader(kLogInfo, c1, c2, c3, c4, nullptr, false);
    if (unlockedNotePending_) {
        unlockedNotePending_ = false;
        const char* const noteColumns[6] = {c1, c2, c3, c4, nullptr, c6};
        writeLine(formatLine(kLogWarn, noteColumns, kUnlockedNote, 0).c_str());
    }

    std::string message;
    if (args != nullptr) {
        char buffer[kMessageBufferSize];
        buffer[0] = '\0';
        if (OrloUtils::formatV(buffer, sizeof buffer, format, args) < 0) return 1;
        message = buffer;
    } else {
        message = format;
        if (message.size() > kMaxMessageLength) message.resize(kMaxMessageLength);
    }
    const char* const columns[6] = {c1, c2, c3, c4, c5, c6};
    writeLine(formatLine(level, columns, message, timestampMs).c_str());
    return 1;
}

void LogTargetDefault::writeHeader(int level, const char* c1, const char* c2, const char* c3, const char* c4,
                                   const LogHeader* header, bool lock) {
    headerPending_ = false;
    if (header != nullptr && header->store) {
        if (!header->title.empty()) header_.title = header->title;
        for (const auto& entry : header->lines) header_.lines[entry.first] = entry.second;
        if (!header->footer.empty()) header_.footer = header->footer;
    }
    const LogHeader block = header != nullptr && !header->store ? *header : header_;
    if (!block.title.empty()) {
        logMessage(level, c1, c2, c3, c4, nullptr, nullptr, block.title.c_str(), nullptr, 0, lock);
    }
    for (const auto& entry : block.lines) {
        std::string text = entry.first + entry.second;
        logMessage(level, c1, c2, c3, c4, nullptr, nullptr, text.c_str(), nullptr, 0, lock);
    }
    if (!block.footer.empty()) {
        logMessage(level, c1, c2, c3, c4, nullptr, nullptr, block.footer.c_str(), nullptr, 0, lock);
    }
}

void LogTargetDefault::writeLine(const char* text) {
    if (text == nullptr) return;
    std::string line(text);
    line.push_back('\n');
    stream_.write(line);
}

std::string LogTargetDefault::formatLine(int level, const char* const columns[6], const std::string& message,
                                         int64_t timestampMs) {
    int64_t seconds;
    int64_t micros;
    if (timestampMs != 0) {
        seconds = timestampMs / 1000;
        micros = (timestampMs % 1000) * 1000;
    } else {
        timeval tv{};
        OrloUtils::getTimeOfDay(tv);
        seconds = tv.tv_sec;
        micros = tv.tv_usec;
    }
    lastWriteTime_ = seconds;

    // The process never sets a locale, so "%x %X" reads mm/dd/yy HH:MM:SS.
    char when[256] = "";
    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&t, &local) != nullptr) strftime(when, sizeof when, "%x %X", &local);
    char stamp[300];
    snprintf(stamp, sizeof stamp, "%s:%.3d", when, static_cast<int>(micros / 1000));

    std::string text;
    int shownLevel = level;
    if (containsSignedToken(message)) {
        text = kTokenNotice;
        shownLevel = kLogWarn;
    } else {
        text = maskMessage(message);
    }

    std::string line;
    line.reserve(text.size() + 160);
    line += stamp;
    line += separator_;
    line += "[";
    line += logLevelName(shownLevel);
    line += "]";
    line += separator_;
    for (int i = 0; i < 6; ++i) {
        if (columns[i] != nullptr) line += columns[i];
        line += separator_;
    }
    if (logThreadId_) line += std::to_string(static_cast<int32_t>(gettid()));
    line += separator_;
    line += std::to_string(static_cast<unsigned long>(geteuid()));
    line += separator_;
    line += text;
    return line;
}

uint64_t LogTargetDefault::rollOverLimit() const { return rollOverSizeLimit(getLogLevel()); }

bool LogTargetDefault::rollOverIfNeeded() {
    uint64_t size = 0;
    if (!OrloUtils::getFileSize(filePath_, size)) return false;
    if (size < rollOverLimit()) return true;

    headerPending_ = true;
    stream_.close();
    std::string backup = filePath_;
    makeBackupFileName(backup);
    // Emptied only once the backup is known to hold the whole file, on disk: a log is never
    // lost to a failed or partial copy. A failed copy leaves the log growing until a later
    // check succeeds.
    // A second roll-over within the same second gets the same name: its lines are added to
    // that backup instead of replacing it, so the first backup's lines are kept.
    uint64_t before = 0;
    const bool backupExists = OrloUtils::getFileSize(backup, before);
    if (!backupExists) before = 0;
    uint64_t copied = 0;
    uint64_t logSize = 0;
    if (OrloUtils::copyFile(filePath_, backup, backupExists ? OrloUtils::kCopyAppend : 0) &&
        OrloUtils::getFileSize(backup, copied) && OrloUtils::getFileSize(filePath_, logSize) &&
        copied == before + logSize && syncFile(backup)) {
        reopenTruncated();
    }
    bool reopened = openStream(stream_);
    if (!keepLogsRequested(filePath_)) pruneOldLogs(kBackupDaysKept);
    return reopened;
}

bool LogTargetDefault::makeBackupFileName(std::string& path) { return orlo::makeBackupFileName(path, now()); }

bool LogTargetDefault::reopenTruncated() {
    stream_.close();
    int links = FileUtils::checkPathLinks(filePath_, true, true);
    if (links == FileUtils::kPathIsSymlink) {
        if (!FileUtils::removeFile(filePath_)) return false;
    } else if (links != FileUtils::kNoLink) {
        return false;
    }
    // Emptied in place, never replaced: the other writers' append descriptors then go on at
    // the start of the same file, not into a removed one. Checked on the descriptor so that
    // a link swapped in after the check is not truncated.
    int fd = ::open(filePath_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Nothing there (a link was just removed): the reopen makes a fresh file with its mode.
    if (fd < 0) return errno == ENOENT;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && ftruncate(fd, 0) == 0;
    ::close(fd);
    return ok;
}

int LogTargetDefault::pruneOldLogs(int days) {
    pruneBackups(filePath_, days, now());
    return 0;
}

void LogTargetDefault::maskSensitiveXml(const char* message, std::string& out) const {
    orlo::maskSensitiveXml(message != nullptr ? std::string(message) : std::string(), maskedKeys_, out);
}

std::string LogTargetDefault::maskMessage(const std::string& message) {
    std::string masked;
    orlo::maskSensitiveXml(message, maskedKeys_, masked);
    return masked;
}

}  // namespace orlo
