#include "logging/log_backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "logging/orlo_utils.h"

namespace orlo {

namespace {

// The log's name cut into what comes before and after its extension's dot. The extension is
// looked for in the file name only, so a dot in a folder name never counts.
struct LogName {
    std::string folder;  // without the final "/"; empty for a bare name
    std::string base;    // file name without extension
    std::string ext;     // without the dot; empty when the name has none
};

LogName splitLogPath(const std::string& logPath) {
    LogName name;
    size_t slash = logPath.rfind('/');
    std::string file = slash == std::string::npos ? logPath : logPath.substr(slash + 1);
    if (slash != std::string::npos) name.folder = logPath.substr(0, slash);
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

// A folder is never deleted by pruning, even when it carries a backup's name.
void removeNonFolder(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    unlink(path.c_str());
}

}  // namespace

uint64_t rollOverSizeLimit(int threshold) {
    switch (threshold) {
        case 10: return 52428800ULL;
        case 20: return 20971520ULL;
        default: return 10485760ULL;
    }
}

bool makeBackupFileName(std::string& path, time_t now) {
    LogName log = splitLogPath(path);
    std::string stamp;
    if (!OrloUtils::getDateTimeStringAt(stamp, now)) stamp.clear();
    size_t slash = path.rfind('/');
    std::string stem = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + log.base;
    path = withExtension(stem + " " + stamp, log.ext);
    return true;
}

bool isBackupName(const std::string& logName, const std::string& entryName) {
    return isBackupOf(splitLogPath(logName), entryName);
}

bool keepLogsRequested(const std::string& logPath) {
    size_t slash = logPath.rfind('/');
    std::string marker = (slash == std::string::npos ? logPath : logPath.substr(0, slash)) + "//osu.trace";
    // Non-blocking, so that a FIFO planted under the marker's name cannot stall the writer.
    int fd = open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024] = {};
    ssize_t n = read(fd, buffer, 9);
    close(fd);
    return n >= 0 && strcmp(buffer, "keeplogs") == 0;
}

int pruneBackups(const std::string& logPath, int days, time_t now) {
    if (days < 1) return 0;
    LogName log = splitLogPath(logPath);
    const std::string folder = log.folder.empty() ? std::string(".") : log.folder;
    const size_t slash = logPath.rfind('/');
    const std::string currentName = slash == std::string::npos ? logPath : logPath.substr(slash + 1);

    std::vector<std::string> keepPrefixes;
    for (int d = 0; d < days; ++d) {
        std::string date;
        if (OrloUtils::getDateStringAt(date, -d, now)) keepPrefixes.push_back(log.base + " " + date);
    }

    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> backups;
    std::vector<std::string> stale;
    bool hasCurrent = false;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == currentName) {
            hasCurrent = true;
            continue;
        }
        if (!isBackupOf(log, name)) continue;
        bool recent = std::any_of(keepPrefixes.begin(), keepPrefixes.end(), [&name](const std::string& prefix) {
            return name.compare(0, prefix.size(), prefix) == 0;
        });
        (recent ? backups : stale).push_back(folder + "/" + name);
    }
    closedir(dir);

    int deleted = 0;
    for (const std::string& path : stale) {
        removeNonFolder(path);
        ++deleted;
    }
    // Names sort by their stamps; the log itself counts as one of the files kept.
    std::sort(backups.begin(), backups.end());
    const size_t kept = static_cast<size_t>(days) + 1 - (hasCurrent ? 1 : 0);
    if (backups.size() > kept) {
        for (size_t i = 0; i < backups.size() - kept; ++i) {
            removeNonFolder(backups[i]);
            ++deleted;
        }
    }
    return deleted;
}

}  // namespace orlo
