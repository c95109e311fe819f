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
#include "platform/safe_dir.h"
#include "platform/system_facts.h"

namespace orlo {

namespace {

constexpr size_t kMessageBufferSize = kMaxMessageLength + 2;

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

// Empties the open log in place, unless someone gave it a second name: a file that is also
// reachable elsewhere is never cut.
bool emptyOpenFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && ftruncate(fd, 0) == 0;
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
    // Everything happens in the folder the walk opened: a linked folder on the way was
    // refused there, and a link at the file's own name is removed, never followed.
    const int dir = logFolder();
    if (dir < 0) return false;
    const std::string leaf = logLeaf();
    struct stat st;
    if (platform::statAt(dir, leaf, st) && S_ISLNK(st.st_mode) && unlinkat(dir, leaf.c_str(), 0) != 0) return false;
    bool created = false;
    if (!out.openAppendAt(dir, leaf, created)) return false;
    // A log the console user's own tools write too, so theirs, in their folder; root's own
    // (in root's home, nobody at the console) only root may write.
    if (created && !platform::giveToFolderOwner(dir, out.fd(), kLogFileMode)) {
        fprintf(stderr, "\n Error Set File permissions. errno = %s", strerror(errno));
    }
    return true;
}

bool LogTargetDefault::buildDefaultLogPath() {
    std::string folder;
    platform::UniqueFd logs = OrloUtils::openConsoleUserLogsFolder(folder);
    if (!logs) return false;
    filePath_ = folder + "/" + fileName_;
    folderFd_ = std::move(logs);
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
                                 const char* c5, const char* c6, const char* format, va_list* args, int64_t timestampMs,
                                 bool lock) {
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
    if (logThreadId_) line += std::to_string(platform::threadId());
    line += separator_;
    line += std::to_string(static_cast<unsigned long>(geteuid()));
    line += separator_;
    line += text;
    return line;
}

uint64_t LogTargetDefault::rollOverLimit() const { return rollOverSizeLimit(getLogLevel()); }

bool LogTargetDefault::rollOverIfNeeded() {
    // The size and the copy are those of the file this target opened, never of whatever the
    // name may point at by now.
    struct stat st;
    if (!stream_.isOpen() || fstat(stream_.fd(), &st) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t limit = rollOverLimit();
    if (size < limit) return true;

    headerPending_ = true;
    const int dir = logFolder();
    const std::string leaf = logLeaf();
    std::string backup = leaf;
    makeBackupFileName(backup);
    // A log grown far past its limit (or a sparse one claiming gigabytes) is cut: the backup
    // never takes more than a fixed amount past the limit. It keeps the newest lines, which
    // hold what was just logged, from the first whole line on, and opens with a line of its own
    // that says how much older text was left out.
    const uint64_t bound = limit + kBackupOverrunBytes;
    uint64_t from = 0;
    const bool cutFound = size <= bound || lineStartAt(stream_.fd(), size - bound, size, from);
    std::string heading;
    if (from > 0) heading = cutNotice(from) + "\n";
    // Emptied only once the backup is known to hold the copied part, on disk: a log is never
    // lost to a failed or partial copy. A failed copy (a backup of that name already there,
    // from a second roll-over in the same second or planted) leaves the log growing until a
    // later check succeeds.
    // A log that grew meanwhile (a writer that could not take the lock) is not emptied: its
    // new lines are in no backup yet.
    if (dir >= 0 && cutFound && writeBackupAt(stream_.fd(), from, size - from, dir, leaf, backup, heading) &&
        fstat(stream_.fd(), &st) == 0 && static_cast<uint64_t>(st.st_size) == size) {
        emptyOpenFile(stream_.fd());
    }
    stream_.close();
    bool reopened = openStream(stream_);
    if (dir >= 0 && !keepLogsRequestedAt(dir)) pruneOldLogs(kBackupDaysKept);
    return reopened;
}

std::string LogTargetDefault::cutNotice(uint64_t leftOut) {
    const int64_t savedWriteTime = lastWriteTime_;
    const char* const columns[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::string line = formatLine(
        kLogWarn, columns, "Log backup cut: " + std::to_string(leftOut) + " bytes before this point were left out.",
        static_cast<int64_t>(now()) * 1000);
    lastWriteTime_ = savedWriteTime;
    return line;
}

bool LogTargetDefault::makeBackupFileName(std::string& path) { return orlo::makeBackupFileName(path, now()); }

bool LogTargetDefault::reopenTruncated() {
    // The open log itself is emptied when there is one; else the file of that name in the
    // log's folder, opened as a regular file without following a link.
    if (stream_.isOpen()) {
        bool ok = emptyOpenFile(stream_.fd());
        stream_.close();
        return ok;
    }
    const int dir = logFolder();
    if (dir < 0) return false;
    platform::UniqueFd fd = platform::openFileAt(dir, logLeaf(), O_WRONLY);
    // Nothing there: the reopen makes a fresh file with its mode.
    if (!fd) return errno == ENOENT;
    return emptyOpenFile(fd.get());
}

int LogTargetDefault::pruneOldLogs(int days) {
    const int dir = logFolder();
    if (dir >= 0) pruneBackupsAt(dir, logLeaf(), days, now());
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
