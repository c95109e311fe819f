#include "logging/log_backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "logging/orlo_utils.h"
#include "platform/path_split.h"
#include "platform/safe_dir.h"
#include "utils/abstract_logger.h"

namespace orlo {

namespace {

// The log's name cut into what comes before and after its extension's dot. The extension is
// looked for in the file name only, so a dot in a folder name never counts.
struct LogName {
    std::string folder;  // as platform::splitPath gives it: empty for a bare name
    std::string base;    // file name without extension
    std::string ext;     // without the dot; empty when the name has none
};

LogName splitLogPath(const std::string& logPath) {
    LogName name;
    platform::PathSplit parts = platform::splitPath(logPath);
    name.folder = parts.folder;
    const std::string& file = parts.leaf;
    size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.base = file.substr(0, dot);
        name.ext = file.substr(dot + 1);
    } else {
        name.base = file;
    }
    return name;
}

std::string withExtension(const std::string& stem, const std::string& ext) {
    return ext.empty() ? stem : stem + "." + ext;
}

// "%Y-%m-%d %H-%M-%S": 19 characters, digits except at the fixed separators.
bool isStamp(const std::string& text) {
    static const char kShape[] = "dddd-dd-dd dd-dd-dd";
    if (text.size() != sizeof kShape - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] == 'd') {
            if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
        } else if (text[i] != kShape[i]) {
            return false;
        }
    }
    return true;
}

bool isBackupOf(const LogName& log, const std::string& entryName) {
    const std::string tail = log.ext.empty() ? std::string() : "." + log.ext;
    const size_t stampLength = 19;
    if (entryName.size() != log.base.size() + 1 + stampLength + tail.size()) return false;
    if (entryName.compare(0, log.base.size(), log.base) != 0 || entryName[log.base.size()] != ' ') return false;
    if (entryName.compare(entryName.size() - tail.size(), tail.size(), tail) != 0) return false;
    return isStamp(entryName.substr(log.base.size() + 1, stampLength));
}

// A folder is never deleted by pruning, even when it carries a backup's name. True only when
// the backup is gone because of this call.
bool removeNonFolder(int dirFd, const std::string& name) {
    struct stat st;
    if (!platform::statAt(dirFd, name, st) || S_ISDIR(st.st_mode)) return false;
    return unlinkat(dirFd, name.c_str(), 0) == 0;
}

std::string folderOf(const std::string& logPath) {
    std::string folder = platform::splitPath(logPath).folder;
    return folder.empty() ? std::string(".") : folder;
}

std::string leafOf(const std::string& logPath) { return platform::splitPath(logPath).leaf; }

// The log's folder walked without links; a relative path's folder is the working folder.
platform::UniqueFd openLogFolder(const std::string& logPath) {
    return platform::openDir(folderOf(logPath), platform::noLinks().acceptingRelative());
}

// The working file of a backup being written: hidden, and one per log, so that whatever an
// interrupted run left is found and removed by the next.
std::string workingNameFor(const std::string& logName) { return "." + logName + ".backup"; }

// Copies the first `length` bytes of `logFd` (fewer when it is shorter by now) to the start of
// `outFd`, then the end of `outFd` is where the copy ends. Only the log's data is written:
// its holes stay holes, so a sparse log costs the disk no more in its backup than in itself.
bool copyKeepingHoles(int logFd, uint64_t from, uint64_t length, int outFd) {
    struct stat st;
    if (fstat(logFd, &st) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t total = std::max<uint64_t>(from, std::min<uint64_t>(from + length, size));
    // Where the copy starts in the backup (after its heading).
    const off_t base = lseek(outFd, 0, SEEK_CUR);
    if (base < 0) return false;
    // The log is written in append mode, so moving its offset to find holes never moves a
    // writer; it is put back all the same.
    const off_t offset = lseek(logFd, 0, SEEK_CUR);
    bool ok = true;
    char chunk[4096];
    uint64_t done = from;  // everything before it is copied, or a hole
    while (ok && done < total) {
        uint64_t end = total;
        platform::nextDataRun(logFd, done, total, done, end);
        if (done < end && lseek(outFd, base + static_cast<off_t>(done - from), SEEK_SET) < 0) ok = false;
        while (ok && done < end) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, end - done));
            ssize_t n = pread(logFd, chunk, want, static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
            } else if (n == 0) {  // the log is shorter than it was: what there is, is copied
                total = done;
            } else {
                ok = platform::writeAll(outFd, chunk, static_cast<size_t>(n));
                done += static_cast<uint64_t>(n);
            }
            if (n == 0) break;
        }
    }
    if (offset >= 0) lseek(logFd, offset, SEEK_SET);
    // A hole at the end is kept by the length alone; what follows is written after it.
    const off_t copied = base + static_cast<off_t>(total - from);
    if (ok) ok = ftruncate(outFd, copied) == 0;
    if (ok) ok = lseek(outFd, copied, SEEK_SET) >= 0;
    return ok;
}

}  // namespace

uint64_t rollOverSizeLimit(int threshold) {
    switch (threshold) {
        case kLogTrace: return 52428800ULL;
        case kLogDebug: return 20971520ULL;
        default: return 10485760ULL;
    }
}

bool makeBackupFileName(std::string& path, time_t now) {
    LogName log = splitLogPath(path);
    std::string stamp;
    if (!OrloUtils::getDateTimeStringAt(stamp, now)) stamp.clear();
    path = withExtension(platform::joinPath(log.folder, log.base + " " + stamp), log.ext);
    return true;
}

bool isBackupName(const std::string& logName, const std::string& entryName) {
    return isBackupOf(splitLogPath(logName), entryName);
}

bool keepLogsRequested(const std::string& logPath) {
    platform::UniqueFd dir = openLogFolder(logPath);
    return dir && keepLogsRequestedAt(dir.get());
}

bool keepLogsRequestedAt(int dirFd) {
    // Opened as a regular file only: a FIFO planted under the marker's name cannot stall the
    // writer, and a link cannot make root read someone else's file.
    platform::UniqueFd fd = platform::openFileAt(dirFd, "osu.trace", O_RDONLY);
    if (!fd) return false;
    char buffer[1024] = {};
    ssize_t n = read(fd.get(), buffer, 9);
    return n >= 0 && strcmp(buffer, "keeplogs") == 0;
}

int pruneBackups(const std::string& logPath, int days, time_t now) {
    if (days < 1) return 0;
    platform::UniqueFd dir = openLogFolder(logPath);
    if (!dir) return 0;
    return pruneBackupsAt(dir.get(), leafOf(logPath), days, now);
}

int pruneBackupsAt(int dirFd, const std::string& logName, int days, time_t now) {
    if (days < 1) return 0;
    LogName log = splitLogPath(logName);
    const std::string& currentName = logName;

    std::vector<std::string> keepPrefixes;
    for (int d = 0; d < days; ++d) {
        std::string date;
        if (OrloUtils::getDateStringAt(date, -d, now)) keepPrefixes.push_back(log.base + " " + date);
    }

    std::vector<std::string> names;
    if (!platform::listFolder(dirFd, names)) return 0;
    std::vector<std::string> backups;
    std::vector<std::string> stale;
    bool hasCurrent = false;
    for (const std::string& name : names) {
        if (name == currentName) {
            hasCurrent = true;
            continue;
        }
        if (!isBackupOf(log, name)) continue;
        bool recent = std::any_of(keepPrefixes.begin(), keepPrefixes.end(), [&name](const std::string& prefix) {
            return name.compare(0, prefix.size(), prefix) == 0;
        });
        (recent ? backups : stale).push_back(name);
    }

    int deleted = 0;
    for (const std::string& name : stale) {
        if (removeNonFolder(dirFd, name)) ++deleted;
    }
    // Names sort by their stamps; the log itself counts as one of the files kept.
    std::sort(backups.begin(), backups.end());
    const size_t kept = static_cast<size_t>(days) + 1 - (hasCurrent ? 1 : 0);
    if (backups.size() > kept) {
        for (size_t i = 0; i < backups.size() - kept; ++i) {
            if (removeNonFolder(dirFd, backups[i])) ++deleted;
        }
    }
    return deleted;
}

bool lineStartAt(int fd, uint64_t from, uint64_t end, uint64_t& start) {
    if (from == 0 || from >= end) {
        start = std::min(from, end);
        return true;
    }
    char chunk[65536];
    // The byte before `from` tells whether a line begins right there.
    uint64_t at = from - 1;
    while (at < end) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, end - at));
        ssize_t n = pread(fd, chunk, want, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        const void* lineBreak = memchr(chunk, '\n', static_cast<size_t>(n));
        if (lineBreak != nullptr) {
            start = std::min(end, at + static_cast<uint64_t>(static_cast<const char*>(lineBreak) - chunk) + 1);
            return true;
        }
        at += static_cast<uint64_t>(n);
    }
    start = end;
    return true;
}

bool writeBackupAt(int logFd, uint64_t offset, uint64_t length, int dirFd, const std::string& logName,
                   const std::string& backupName, const std::string& heading) {
    const std::string working = workingNameFor(logName);
    struct stat existing;
    if (platform::statAt(dirFd, backupName, existing)) return false;
    // Whatever holds the working name is a leftover (or something planted): it goes, and the
    // exclusive create below refuses anything that comes back in its place.
    if (platform::statAt(dirFd, working, existing) && !S_ISDIR(existing.st_mode)) {
        unlinkat(dirFd, working.c_str(), 0);
    }
    platform::NewFile how;
    how.placement = platform::Placement::kLinkNew;
    how.workingName = working;
    // Made for its maker alone and given away only once it holds the whole copy. A backup that
    // cannot be given away stays so, which harms no one: the log is still rolled over.
    how.mode = 0600;
    return platform::writeNewFileAt(dirFd, backupName, how, [&](int out) {
        if (!(heading.empty() || platform::writeAll(out, heading)) || !copyKeepingHoles(logFd, offset, length, out))
            return false;
        platform::giveToFolderOwner(dirFd, out, kLogFileMode);
        return true;
    });
}

}  // namespace orlo
