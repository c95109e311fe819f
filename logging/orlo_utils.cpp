#include "logging/orlo_utils.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/console_user.h"
#include "platform/path_split.h"
#include "platform/safe_dir.h"
#include "utils/special_folders.h"
#include "utils/system_info.h"

namespace OrloUtils {

namespace {

bool formatLocal(time_t when, const char* pattern, std::string& out) {
    struct tm local;
    if (localtime_r(&when, &local) == nullptr) return false;
    char buffer[256];
    size_t n = strftime(buffer, sizeof buffer, pattern, &local);
    if (n == 0) return false;
    out.assign(buffer, n);
    return true;
}

// Collapses runs of "/" and drops a trailing one (except for the root itself).
std::string standardizeSlashes(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string lastPathComponent(const std::string& path) {
    std::string s = standardizeSlashes(path);
    if (s == "/") return s;
    return platform::splitPath(s).leaf;
}

// The Logs folder of `home`, made as needed; `out` is its path, set only when it opened.
platform::UniqueFd logsFolderUnder(const std::string& home, std::string& out) {
    LogsFolder logs = openLogsFolderIn(home);
    if (logs.fd) out = logs.path;
    return std::move(logs.fd);
}

}  // namespace

int getTimeOfDay(timeval& tv) { return gettimeofday(&tv, nullptr); }

bool getDateStringAt(std::string& out, int dayOffset, time_t now) {
    struct tm day;
    if (localtime_r(&now, &day) == nullptr) return false;
    // Move on the calendar, at noon, so that a daylight-saving change can neither skip nor
    // repeat a day.
    day.tm_mday += dayOffset;
    day.tm_hour = 12;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    time_t moved = mktime(&day);
    if (moved == static_cast<time_t>(-1)) return false;
    return formatLocal(moved, "%Y-%m-%d", out);
}

bool getDateString(std::string& out, int dayOffset) { return getDateStringAt(out, dayOffset, time(nullptr)); }

bool getDateTimeStringAt(std::string& out, time_t now) { return formatLocal(now, "%Y-%m-%d %H-%M-%S", out); }

bool getDateTimeString(std::string& out) { return getDateTimeStringAt(out, time(nullptr)); }

int formatV(char* buffer, size_t size, const char* format, va_list* args) {
    if (args == nullptr || format == nullptr || buffer == nullptr || size < 2) return 0;
    va_list copy;
    va_copy(copy, *args);
    int n = vsnprintf(buffer, size - 1, format, copy);
    va_end(copy);
    return n;
}

std::string intToString(int value) { return std::to_string(value); }

std::string getProcessIdString() { return std::to_string(static_cast<long>(getpid())); }

bool getOSVersion(uint32_t& major, uint32_t& minor, uint32_t& patch) {
    OSVersion version;
    if (!::getOSVersion(version)) version = OSVersion();
    major = static_cast<uint32_t>(version.major);
    minor = static_cast<uint32_t>(version.minor);
    patch = static_cast<uint32_t>(version.patch);
    return true;
}

bool getConsoleUserHome(std::string& out) {
    // A refused switch would give the home of whoever the process is: not the console user's.
    // The switch back, like every one, ends the run when it is refused.
    SwitchToLoginUser asConsoleUser;
    if (asConsoleUser.failure().failed()) return false;
    return getSpecialFolderPath(kFolderHome, out);
}

platform::UniqueFd openConsoleUserLogsFolder(std::string& out) {
    std::string home;
    if (!getConsoleUserHome(home)) return platform::UniqueFd();
    return logsFolderUnder(home, out);
}

platform::UniqueFd openUserLogsFolder(std::string& out) {
    std::string home;
    if (!getSpecialFolderPath(kFolderConsoleUserHome, home)) return platform::UniqueFd();
    return logsFolderUnder(home, out);
}

bool getConsoleUserLogsFolder(std::string& out) { return openConsoleUserLogsFolder(out).valid(); }

bool getUserLogsFolder(std::string& out) { return openUserLogsFolder(out).valid(); }

bool appendPathComponent(std::string& path, const std::string& component) {
    if (path.empty()) {
        path = standardizeSlashes(component);
        return true;
    }
    path = standardizeSlashes(path + "/" + component);
    return true;
}

bool deleteLastPathComponent(std::string& path) {
    path = platform::splitPath(standardizeSlashes(path)).folder;
    return true;
}

bool deletePathExtension(std::string& path) {
    std::string s = standardizeSlashes(path);
    const std::string name = lastPathComponent(s);
    size_t dot = name.rfind('.');
    // A leading dot names a hidden file; it is no extension. The name ends `s`.
    if (dot != std::string::npos && dot > 0) s.erase(s.size() - name.size() + dot);
    path = s;
    return true;
}

bool appendPathExtension(std::string& path, const std::string& extension) {
    std::string s = standardizeSlashes(path);
    if (s.empty() || s == "/" || extension.find('/') != std::string::npos) return false;
    path = s + "." + extension;
    return true;
}

bool replacePathExtension(std::string& path, const std::string& extension) {
    std::string s = path;
    if (!deletePathExtension(s) || !appendPathExtension(s, extension)) return false;
    path = s;
    return true;
}

bool getPathExtension(const std::string& path, std::string& out) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    out = path.substr(dot + 1);
    return true;
}

bool getBaseName(const std::string& path, std::string& out) {
    out.clear();
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    const char* base = basename(copy.data());
    if (base == nullptr || *base == '\0') return false;
    out = base;
    return true;
}

bool isBareFileName(const std::string& path) { return path == lastPathComponent(path); }

bool createDirectory(const std::string& path) {
    if (path.empty()) return false;
    return platform::openDir(path, platform::noLinks().acceptingRelative().making(0777)).valid();
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool directoryExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool getFileSize(const std::string& path, uint64_t& size) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

namespace {

// Copies what is left of `in` to the end of `out` in 4096-byte chunks.
bool copyRest(int in, int out) {
    char chunk[4096];
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!platform::writeAll(out, chunk, static_cast<size_t>(n))) return false;
    }
}

// Adds `in` at the end of `out`; a failed copy cuts `out` back to what it held, so that what
// was there before stays whole and only the part of this copy goes.
bool appendCopy(int in, int out) {
    struct stat st;
    if (fstat(out, &st) != 0) return false;
    const off_t oldSize = st.st_size;
    bool ok = lseek(out, 0, SEEK_END) == oldSize && copyRest(in, out);
    if (!ok) {
        int saved = errno;
        bool restored = ftruncate(out, oldSize) == 0;
        static_cast<void>(restored);
        errno = saved;
    }
    return ok;
}

bool closeChecked(platform::UniqueFd& fd) { return close(fd.release()) == 0; }

}  // namespace

bool copyFile(const std::string& from, const std::string& to, uint32_t flags) {
    bool guarded = (flags & kCopyFollowLinks) == 0;
    bool append = (flags & kCopyAppend) != 0;
    // Guarded, the destination's folder is walked without links and everything at the
    // destination is done relative to it: a link at its name is removed, never followed, and
    // a file of another shape or with another name is refused, never written.
    platform::UniqueFd dir;
    std::string leaf;
    struct stat existing;
    bool replaces = false;
    if (guarded) {
        dir = platform::openParent(to, leaf, platform::noLinks());
        if (!dir) return false;
        if (platform::statAt(dir.get(), leaf, existing)) {
            if (S_ISLNK(existing.st_mode)) {
                if (unlinkat(dir.get(), leaf.c_str(), 0) != 0) return false;
            } else if (!S_ISREG(existing.st_mode) || existing.st_nlink != 1) {
                return false;
            } else {
                replaces = true;
            }
        }
    }
    // Guarded, only a regular file is copied; unguarded, one the path leads to through links.
    // Neither open blocks, so a FIFO given as the source cannot stall the copy.
    platform::UniqueFd in = platform::openFile(from, platform::asNamed());
    if (!in) return false;

    if (guarded && !append) {
        // Written beside and renamed into place: a failed copy leaves an existing destination
        // as it was, and a missing one missing. The new file takes the place of the old one
        // with its owner and mode, as a copy into it would have kept them; a new one is made
        // for its maker alone and given to the folder's owner once it holds the copy (one that
        // cannot be given away stays its maker's alone).
        platform::NewFile how;
        how.placement = platform::Placement::kReplace;
        how.mode = 0600;
        return platform::writeNewFileAt(dir.get(), leaf, how, [&](int out) {
            if (!copyRest(in.get(), out)) return false;
            if (!replaces) {
                platform::giveToFolderOwner(dir.get(), out, 0666);
                return true;
            }
            // The owner first: a change of owner clears the set-id bits the mode may hold.
            return fchown(out, existing.st_uid, existing.st_gid) == 0 && fchmod(out, existing.st_mode & 07777) == 0;
        });
    }
    if (guarded) {
        platform::UniqueFd out =
            platform::openFileAt(dir.get(), leaf, O_WRONLY | O_CREAT | O_EXCL, 0600, 0, platform::HardLinks::kSingle);
        if (out) {
            platform::giveToFolderOwner(dir.get(), out.get(), 0666);
        } else if (errno == EEXIST) {
            out = platform::openFileAt(dir.get(), leaf, O_WRONLY, 0600, 0, platform::HardLinks::kSingle);
        }
        if (!out) return false;
        bool ok = appendCopy(in.get(), out.get());
        return closeChecked(out) && ok;
    }
    // Unguarded, the destination is written where its path leads, through links: a device
    // there is written as it is, so nothing can be put in its place.
    bool created = false;
    platform::UniqueFd out = platform::openNamedFileForWriting(to, 0644, created);
    if (!out) return false;
    struct stat made;
    if (created && fstat(out.get(), &made) != 0) created = false;
    bool ok = append ? appendCopy(in.get(), out.get()) : ftruncate(out.get(), 0) == 0 && copyRest(in.get(), out.get());
    if (!closeChecked(out)) ok = false;
    if (!ok && created) {
        // Only the file this call made goes, and only while it still is that file.
        platform::UniqueFd folder = platform::openParent(to, leaf, platform::asNamed());
        if (folder) platform::removeIfSame(folder.get(), leaf, made);
    }
    return ok;
}

}  // namespace OrloUtils
