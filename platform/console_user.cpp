#include "platform/console_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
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

namespace {

// The most supplementary groups a process may hold. On a Mac that is 16 (NGROUPS): setgroups
// takes no more, and a process that called it no longer has its membership resolved by the
// system beyond the groups it set, so a user in more than 16 groups acts, while switched, with
// only the first 16 of the list (the primary group, then the group database's order).
size_t groupLimit() {
    const long limit = sysconf(_SC_NGROUPS_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 16;
}

int setGroupList(const std::vector<gid_t>& groups) {
#if defined(__APPLE__)
    return setgroups(static_cast<int>(groups.size()), groups.data());
#else
    return setgroups(groups.size(), groups.data());
#endif
}

// The primary group and every group the group database lists `name` in, primary first.
bool groupListOf(const std::string& name, gid_t primary, std::vector<gid_t>& out) {
#if defined(__APPLE__)
    using GroupId = int;  // the Mac's getgrouplist takes and gives ints
#else
    using GroupId = gid_t;
#endif
    // A list that does not fit tells how many it needs (glibc) or fills what fits (the Mac):
    // grown until it fits, within a bound no group database reaches.
    std::vector<GroupId> list(32);
    for (;;) {
        int count = static_cast<int>(list.size());
        errno = 0;
        if (getgrouplist(name.c_str(), static_cast<GroupId>(primary), list.data(), &count) >= 0) {
            list.resize(static_cast<size_t>(std::max(count, 0)));
            break;
        }
        const size_t wanted = std::max(static_cast<size_t>(std::max(count, 0)), list.size() * 2);
        if (wanted > 65536) {
            if (errno == 0) errno = EOVERFLOW;
            return false;
        }
        list.resize(wanted);
    }
    out.clear();
    out.push_back(primary);
    for (GroupId group : list) {
        const gid_t id = static_cast<gid_t>(group);
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
    if (out.size() > groupLimit()) out.resize(groupLimit());
    return true;
}

}  // namespace

bool currentIdentity(ActingIdentity& out) {
    // The number of groups can change between the two calls only by this process's own doing,
    // which this one thread is not at; a second round covers it all the same.
    for (int round = 0; round < 2; ++round) {
        const int count = getgroups(0, nullptr);
        if (count < 0) return false;
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = getgroups(count, groups.data());
        if (got < 0 && errno == EINVAL) continue;
        if (got < 0) return false;
        groups.resize(static_cast<size_t>(got));
        out.uid = geteuid();
        out.gid = getegid();
        out.groups = std::move(groups);
        return true;
    }
    errno = EAGAIN;
    return false;
}

bool loginIdentity(const ConsoleUser& user, ActingIdentity& out) {
    std::vector<gid_t> groups;
    if (!groupListOf(user.name, user.gid, groups)) return false;
    out.uid = user.uid;
    out.gid = user.gid;
    out.groups = std::move(groups);
    return true;
}

IdentitySwitch actAs(const ActingIdentity& user, const ActingIdentity& saved, const char*& failedCall) {
    failedCall = nullptr;
    int steps = 0;  // the calls that took effect, in order: groups, group, user
    if (setGroupList(user.groups) == 0) {
        ++steps;
        if (setegid(user.gid) == 0) {
            ++steps;
            if (seteuid(user.uid) == 0) return IdentitySwitch::kDone;
            failedCall = "seteuid";
        } else {
            failedCall = "setegid";
        }
    } else {
        failedCall = "setgroups";
    }
    const int error = errno;
    // Back to root's group and groups, newest first; the effective user is still root's.
    if (steps >= 2 && setegid(saved.gid) != 0) {
        failedCall = "setegid";
        return IdentitySwitch::kStuck;
    }
    if (steps >= 1 && setGroupList(saved.groups) != 0) {
        failedCall = "setgroups";
        return IdentitySwitch::kStuck;
    }
    errno = error;
    return IdentitySwitch::kRefused;
}

bool actAgainAs(const ActingIdentity& saved, const char*& failedCall) {
    failedCall = nullptr;
    if (seteuid(saved.uid) != 0) {
        failedCall = "seteuid";
    } else if (setegid(saved.gid) != 0) {
        failedCall = "setegid";
    } else if (setGroupList(saved.groups) != 0) {
        failedCall = "setgroups";
    }
    return failedCall == nullptr;
}

}  // namespace platform
