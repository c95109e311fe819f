// The files a log's roll-over makes and prunes: the size limit by threshold, backup names
// ("<base> %Y-%m-%d %H-%M-%S.<ext>" beside the log), the keep marker and the pruning of old
// backups. Only files named exactly like a backup of the log are ever deleted.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace orlo {

// Seconds between two roll-over checks, in log time.
constexpr int64_t kRollCheckIntervalSeconds = 900;
// Days of backups pruning keeps (today and yesterday).
constexpr int kBackupDaysKept = 2;

// The size in bytes at which a log with threshold `threshold` rolls over.
uint64_t rollOverSizeLimit(int threshold);

// Turns the log path `path` into its backup path for the local time `now`; always true.
bool makeBackupFileName(std::string& path, time_t now);

// Whether `entryName` (a bare file name) is a backup of the log file `logName`: the log's
// name without extension, a blank, a "%Y-%m-%d %H-%M-%S" stamp and the log's extension.
bool isBackupName(const std::string& logName, const std::string& entryName);

// Whether "osu.trace" in the folder of `logPath` holds exactly "keeplogs" (a C string of at
// most 9 bytes read from its start); false when it is missing or unreadable.
bool keepLogsRequested(const std::string& logPath);

// Deletes the backups of `logPath` in its folder that are not from the last `days` local
// calendar days before `now` (today included), then the oldest of those left so that at
// most days + 1 files remain with the log itself. Returns the number of files deleted;
// deletions that fail are ignored.
int pruneBackups(const std::string& logPath, int days, time_t now);

}  // namespace orlo
