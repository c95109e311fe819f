#include "uninstaller/oamee_utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "logging/launcher_logger.h"
#include "platform/launch.h"
#include "platform/safe_dir.h"
#include "uninstaller/log_hook.h"
#include "utils/file_utils.h"
#include "utils/string_utils.h"

namespace {

const char* const kModule = "OAMEEUtilities";

void logFailure(const char* format, const std::string& path, const char* reason) {
    appLog(50, "", format, path.c_str(), reason);
}

// Whether a group may write to what the engines are made of: wheel and admin can act as
// root already.
bool isRootGroup(gid_t gid) { return gid == 0 || gid == 80; }

// Who other than root could change the file or folder `st` describes ("" when nobody).
std::string writerOtherThanRoot(const struct stat& st) {
    if (st.st_uid != 0) return "is owned by user " + std::to_string(st.st_uid);
    if (st.st_mode & S_IWOTH) return "can be written by every user";
    if ((st.st_mode & S_IWGRP) && !isRootGroup(st.st_gid))
        return "can be written by group " + std::to_string(st.st_gid);
    return std::string();
}

// The first folder on `path` whose name ends in ".app": the bundle the program belongs to
// (applications are found as bundles, never inside one); "" when it lies in none.
std::string outermostBundle(const std::string& path) {
    size_t pos = 0;
    while ((pos = path.find(".app/", pos)) != std::string::npos) {
        size_t start = path.rfind('/', pos);
        if (start != std::string::npos && pos > start + 1) return path.substr(0, pos + 4);
        pos += 5;
    }
    return std::string();
}

// Why `path` must not be started, or "" when it may be. The engines run as root, so one that
// anyone but root could have replaced, or whose folders from `trustedFrom` (its bundle, or
// its own folder when empty or not above it) down anyone but root could change, is never run. The folders are opened one
// by one without following links, so what is judged is what lies there.
std::string refusalReason(const std::string& path, const std::string& trustedFrom) {
    std::string top = trustedFrom;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    if (top.empty() || path.compare(0, top.size() + 1, top + "/") != 0) top = FileUtils::withoutLastComponent(path);

    platform::UniqueFd folder = platform::openDirNoFollow(top);
    if (!folder) {
        if (errno == ELOOP || errno == ENOTDIR) return "a folder on its way (" + top + ") is a link or no folder";
        return strerror(errno);
    }
    std::string current = top;
    std::vector<std::string> parts;
    size_t pos = top.size() + 1;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        if (next > pos) parts.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    if (parts.empty()) return "it is a folder";
    for (size_t i = 0;; ++i) {
        struct stat st;
        if (fstat(folder.get(), &st) != 0) return strerror(errno);
        std::string writer = writerOtherThanRoot(st);
        if (!writer.empty()) return "the folder " + current + " " + writer;
        if (i + 1 == parts.size()) break;
        if (parts[i] == "..") return "a folder on its way is \"..\"";
        platform::UniqueFd next(openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        current += "/" + parts[i];
        if (!next) {
            if (errno == ENOTDIR || errno == ELOOP) return "a folder on its way (" + current + ") is a link or no folder";
            return strerror(errno);
        }
        folder = std::move(next);
    }
    struct stat st;
    if (!platform::statAt(folder.get(), parts.back(), st)) return strerror(errno);
    if (S_ISLNK(st.st_mode)) return "it is a link";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_mode & S_IWOTH) return "it can be written by users other than its owner and group";
    std::string writer = writerOtherThanRoot(st);
    if (!writer.empty()) return "it " + writer;
    if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return "it is not executable";
    return std::string();
}

}  // namespace

namespace OAMEEUtilities {

bool createTempDirectory(std::string& out) {
    std::string guid;
    if (!StringUtils::createGUID(guid) || guid.empty()) return false;
    std::string path = "/tmp/" + guid;

    // "/tmp" is shared with every user: only a folder made right here, never one that was
    // already there (or a link planted under that name), may receive root's request file.
    if (mkdir(path.c_str(), 0700) != 0) return false;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && fchmod(fd, 0700) == 0;
    close(fd);
    if (!ok) {
        rmdir(path.c_str());
        return false;
    }
    out = path;
    return true;
}

bool makeUniqueSubPath(const std::string& folder, std::string& out) {
    if (!FileUtils::createDirectory(folder, nullptr, false)) return false;
    std::string guid;
    if (!StringUtils::createGUID(guid) || guid.empty()) return false;
    out = folder + "/" + guid;
    return true;
}

int launchProcess(const std::string& path, const std::vector<std::string>& arguments, int64_t* exitStatus,
                  const std::string& workingFolder, int* endSignal) {
    Logger* logger = Logger::getInstance();
    if (path.empty()) {
        logger->errorInModule(kModule, "CreateProcess failed. PathToProcess does not exist.\n");
        return 1;
    }
    if (!FileUtils::pathExists(path)) return 1;

    std::string folder = workingFolder;
    if (folder.empty()) {
        folder = path;
        FileUtils::dirName(folder);
    }

    logger->infoModule(kModule, "Launch Process at path %s", path.c_str());
    for (size_t i = 0; i < arguments.size(); ++i)
        logger->infoModule(kModule, "Launch Process With Arg %d : %s", static_cast<int>(i), arguments[i].c_str());
    logger->infoModule(kModule, "Launch Process With Task ");

    const std::string reason = refusalReason(path, outermostBundle(path));
    if (!reason.empty()) {
        logFailure("Refusing to launch %s: %s.", path, reason.c_str());
        return 1;
    }

    platform::LaunchResult result = platform::launch(path, arguments, folder);
    if (!result.started) {
        logFailure("Could not start %s: %s.", path, strerror(result.errorNumber));
        // Running out of processes or memory is "no process object"; anything else means the
        // program itself could not be started.
        return (result.errorNumber == EAGAIN || result.errorNumber == ENOMEM) ? 2 : 1;
    }
    if (result.signaled) {
        appLog(50, "", "%s was ended by signal %d (%s).", path.c_str(), result.status, strsignal(result.status));
    }
    if (exitStatus) *exitStatus = static_cast<int64_t>(result.status);
    if (endSignal) *endSignal = result.signaled ? result.status : 0;
    return 0;
}

}  // namespace OAMEEUtilities
