#include "platform/console_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// getpwuid_r/getpwnam_r with a buffer that grows until the entry fits. Only an answer without
// an entry means there is no such user (errno 0); any error (the user database failing to be
// read, memory running out inside the look-up) is a look that failed, with errno set to it.
bool lookupUser(bool byName, uid_t uid, const std::string& name, struct passwd& entry, std::vector<char>& buffer) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.assign(hint > 0 ? static_cast<size_t>(hint) : 4096, '\0');
    for (;;) {
        struct passwd* found = nullptr;
        int rc = byName ? getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)
                        : getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        errno = rc;
        return rc == 0 && found != nullptr;
    }
}

bool homeOf(bool byName, uid_t uid, const std::string& name, std::string& out) {
    struct passwd entry;
    std::vector<char> buffer;
    if (!lookupUser(byName, uid, name, entry, buffer)) return false;
    if (entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
        errno = 0;
        return false;
    }
    out = entry.pw_dir;
    return true;
}

}  // namespace

bool consoleUser(ConsoleUser& out) {
    struct stat st;
    if (stat("/dev/console", &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) errno = 0;
        return false;
    }
    // A Mac gives the console to root while nobody is logged in at the login window.
    errno = 0;
    if (st.st_uid == 0) return false;
    struct passwd entry;
    std::vector<char> buffer;
    if (!lookupUser(false, st.st_uid, std::string(), entry, buffer)) return false;
    if (entry.pw_name == nullptr || entry.pw_name[0] == '\0') {
        errno = 0;
        return false;
    }
    out.name = entry.pw_name;
    out.uid = entry.pw_uid;
    out.gid = entry.pw_gid;
    return true;
}

bool homeFolder(std::string& out) { return homeOf(false, geteuid(), std::string(), out); }

bool homeFolderForUser(const std::string& name, std::string& out) {
    if (name.empty()) {
        errno = 0;
        return false;
    }
    return homeOf(true, 0, name, out);
}

}  // namespace platform
