// The files a log's roll-over makes and prunes: the size limit by threshold, backup names
// ("<base> %Y-%m-%d %H-%M-%S.<ext>" beside the log), the keep marker and the pruning of old
// backups. Only files named exactly like a backup of the log are ever deleted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace orlo {

// The mode of a log file and of its backups, made by this process, once they belong to the
// owner of their folder: the console user's own tools write their log too. One that stays
// root's (in root's home) is kept from everyone else's writing (platform::giveToFolderOwner).
constexpr mode_t kLogFileMode = 0666;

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
// most 9 bytes read from its start); false when it is missing, unreadable or no regular file.
bool keepLogsRequested(const std::string& logPath);
// The same for the marker in the opened log folder `dirFd`.
bool keepLogsRequestedAt(int dirFd);

// Deletes the backups of `logPath` in its folder that are not from the last `days` local
// calendar days before `now` (today included), then the oldest of those left so that at
// most days + 1 files remain with the log itself. Returns the number of files deleted;
// deletions that fail are ignored.
int pruneBackups(const std::string& logPath, int days, time_t now);
// The same in the opened log folder `dirFd` for the log file named `logName`: entries are
// listed and deleted relative to that folder only.
int pruneBackupsAt(int dirFd, const std::string& logName, int days, time_t now);

// How far past its size limit a log is copied into its backup. Of a log grown further (or a
// sparse file claiming to be huge) only the newest part is kept, from the first whole line
// within that bound, and the backup opens with a line that says how much was left out.
constexpr uint64_t kBackupOverrunBytes = 8ULL * 1024 * 1024;

// The first offset at or after `from` and before `end` where a line of the open file `fd`
// begins (`from` itself when it is 0 or follows a line break), or `end` when no line begins
// there. False when the file cannot be read.
bool lineStartAt(int fd, uint64_t from, uint64_t end, uint64_t& start);

// Copies the `length` bytes at `offset` of the open log `logFd` (read at offsets, so its own
// position is untouched) into a new backup `backupName` in the folder `dirFd`, after
// `heading`. The copy is written to a hidden working file made with O_EXCL (a stale one from
// an interrupted run of the log `logName` is removed first), forced to disk and only then linked under the
// backup's name, which must not exist yet: nothing is ever opened, followed or replaced at
// that name, and a failed or interrupted copy never leaves a partial backup. The backup
// belongs to the folder's owner, with kLogFileMode (or stays its maker's alone, 0600, when it
// cannot be given away). True when the backup is complete.
bool writeBackupAt(int logFd, uint64_t offset, uint64_t length, int dirFd, const std::string& logName,
                   const std::string& backupName, const std::string& heading);

}  // namespace orlo
