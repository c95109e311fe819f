// The file target every log file uses: one line per record in the fixed line format, with
// credentials masked, written under the file's cross-process lock to a file that is never
// opened through a link, and rolled over by size into dated backups opened by a header.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_limits.h"
#include "logging/log_target_base.h"
#include "logging/log_target_lock.h"

namespace orlo {

// Project id of the per-file lock's key.
constexpr int kLogTargetLockProjectId = 11;

class LogTargetDefault : public LogTargetBase {
public:
    explicit LogTargetDefault(const char* name);
    ~LogTargetDefault() override;

    bool openStream(LogStream& out) override;
    // Opens the file (filePath, or Orlo.log in the console user's Logs folder when none was
    // given), attaches the lock and runs the first roll-over check. False when the target is
    // invalid or the file cannot be opened safely; a missing lock does not stop it.
    bool open() override;
    // Closes the file and detaches the lock. Always true.
    bool close() override;
    // Writes the record when its level reaches the threshold. Always returns 1; a record that
    // cannot be written is dropped.
    int logMessage(int level, const char* c1, const char* c2, const char* c3, const char* c4, const char* c5,
                   const char* c6, const char* format, va_list* args, int64_t timestampMs, bool lock) override;
    void writeHeader(int level, const char* c1, const char* c2, const char* c3, const char* c4, const LogHeader* header,
                     bool lock) override;
    // Writes `text` and a line break to the file at once.
    virtual void writeLine(const char* text);

    // The full line for a record whose message is already formatted (no trailing newline);
    // sets lastWriteTime to the record's seconds.
    std::string formatLine(int level, const char* const columns[6], const std::string& message, int64_t timestampMs);

    // Turns a log path into its backup path for the target's clock; always true.
    bool makeBackupFileName(std::string& path);
    // Empties the log file in place (writers appending to it go on at its new end) and
    // closes the stream; false when the file has a second link or cannot be emptied.
    bool reopenTruncated();
    // Deletes old backups of the log, keeping `days` days; always 0.
    int pruneOldLogs(int days);
    // `out` becomes `message` with the content of the credential elements masked.
    void maskSensitiveXml(const char* message, std::string& out) const;

    // The wall clock used for backup names and pruning (seconds since the epoch); tests fix it.
    using Clock = std::function<time_t()>;
    void setClock(Clock clock);

    void setLogThreadId(bool on) { logThreadId_ = on; }
    const LogHeader& storedHeader() const { return header_; }
    bool isHeaderPending() const { return headerPending_; }
    LogTargetLock* fileLock() const { return lock_.get(); }
    // How long the target waits for its file's lock before it goes on without it; a few
    // seconds unless a test shortens it. Takes effect at the next open.
    void setLockWaitLimit(const timespec& limit) { lockWaitLimit_ = limit; }
    // Whether the target gave up its lock for the rest of the run.
    bool writesUnlocked() const { return unlocked_; }
    const std::vector<std::string>& maskedKeys() const { return maskedKeys_; }

protected:
    // The size check and roll-over, run under the file's lock; true when the check could be
    // made (and, after a roll-over, the file reopened).
    virtual bool rollOverIfNeeded();
    // The message as it goes into the line: credentials masked.
    virtual std::string maskMessage(const std::string& message);
    // The size at which the file rolls over (by threshold).
    virtual uint64_t rollOverLimit() const;
    void initMaskedKeys();
    void buildEnvironmentHeader();

    std::unique_ptr<LogTargetLock> lock_;
    // The lock could not be taken once: the rest of the run writes without it, and says so
    // once in the log.
    bool unlocked_ = false;
    bool unlockedNotePending_ = false;
    timespec lockWaitLimit_ = SemaphoreSet::kDefaultWait;
    LogHeader header_;
    bool headerPending_ = false;
    bool logThreadId_ = true;
    int64_t lastRollCheck_ = 0;
    int64_t lastWriteTime_ = 0;
    std::vector<std::string> maskedKeys_;

private:
    bool buildDefaultLogPath();
    // The line that opens a backup cut short: the `leftOut` oldest bytes of the log were not copied.
    std::string cutNotice(uint64_t leftOut);
    time_t now() const;
    void goUnlocked();

    Clock clock_;
};

}  // namespace orlo
