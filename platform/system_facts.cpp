#include "platform/system_facts.h"

#include "platform/info_plist.h"
#include "platform/path_split.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#if !defined(__APPLE__)
#include <sys/random.h>
#endif
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>
#if defined(__APPLE__)
#include <sys/param.h>
#include <sys/proc.h>
#include <sys/sysctl.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace platform {

namespace {

const char kSystemVersionPlist[] = "/System/Library/CoreServices/SystemVersion.plist";

// Reads one decimal number at `pos`; false when there is none.
bool readNumber(const std::string& text, size_t& pos, int64_t& value) {
    if (pos >= text.size() || !isdigit(static_cast<unsigned char>(text[pos]))) return false;
    int64_t v = 0;
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
        if (v < (INT64_MAX - 9) / 10) v = v * 10 + (text[pos] - '0');
        ++pos;
    }
    value = v;
    return true;
}

}  // namespace

bool plistStringValue(const std::string& path, const std::string& key, std::string& out, int* error) {
    PlistQuery query;
    query.keys.push_back(key);
    PlistFacts facts;
    int readError = 0;
    const PlistRead read = loadPropertyList(path, query, facts, readError);
    if (error != nullptr) *error = read == PlistRead::kFailed ? readError : 0;
    if (read != PlistRead::kRead || !facts.values[0].found) return false;
    out = std::move(facts.values[0].text);
    return true;
}

bool osProductVersion(int64_t& major, int64_t& minor, int64_t& patch) {
    std::string text;
    if (!plistStringValue(kSystemVersionPlist, "ProductVersion", text)) return false;
    int64_t parts[3] = {0, 0, 0};
    size_t pos = 0;
    if (!readNumber(text, pos, parts[0])) return false;
    for (int i = 1; i < 3 && pos < text.size() && text[pos] == '.'; ++i) {
        ++pos;
        if (!readNumber(text, pos, parts[i])) break;
    }
    major = parts[0];
    minor = parts[1];
    patch = parts[2];
    return true;
}

bool machineName(std::string& out) {
    struct utsname info;
    if (uname(&info) != 0) return false;
    out = info.machine;
    return true;
}

// The running program's own path, with every link in it resolved.
bool executablePath(std::string& out) {
#if defined(__APPLE__)
    // dyld's path is the one the program was started by, links and all, and tells how long a
    // buffer it needs when the first is too short.
    uint32_t size = PATH_MAX;
    std::vector<char> started(size);
    if (_NSGetExecutablePath(started.data(), &size) != 0) {
        started.resize(size);
        if (_NSGetExecutablePath(started.data(), &size) != 0) return false;
    }
    char real[PATH_MAX];
    if (realpath(started.data(), real) == nullptr) return false;
    out = real;
    return true;
#else
    // Linux stand-in: the kernel's link to the running program, already free of links.
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
#endif
}

bool ProcessIdentity::isNamed(const std::string& programName) const {
    return !programName.empty() && name == programName.substr(0, kProcessNameLength);
}

#if defined(__APPLE__)

const size_t kProcessNameLength = MAXCOMLEN;

bool processIdentity(pid_t pid, ProcessIdentity& out) {
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    int request[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    struct kinfo_proc info;
    std::memset(&info, 0, sizeof info);
    size_t size = sizeof info;
    if (sysctl(request, 4, &info, &size, nullptr, 0) != 0) return false;
    // No such process: the call succeeds and fills nothing.
    if (size < sizeof info || info.kp_proc.p_pid != pid || info.kp_proc.p_stat == SZOMB) {
        errno = ESRCH;
        return false;
    }
    out.name.assign(info.kp_proc.p_comm, strnlen(info.kp_proc.p_comm, sizeof info.kp_proc.p_comm));
    out.realUser = info.kp_eproc.e_pcred.p_ruid;
    out.effectiveUser = info.kp_eproc.e_ucred.cr_uid;
    return true;
}

#else

// The kernel keeps 16 bytes of a name, its terminating zero included.
const size_t kProcessNameLength = 15;

namespace {

// The text after "\n<key>:" up to the end of its line, leading blanks and tabs skipped.
bool statusField(const std::string& status, const char* key, std::string& value) {
    const std::string marker = std::string("\n") + key + ":";
    size_t at = ("\n" + status).find(marker);
    if (at == std::string::npos) return false;
    at += marker.size() - 1;
    while (at < status.size() && (status[at] == '\t' || status[at] == ' ')) ++at;
    const size_t end = status.find('\n', at);
    if (end == std::string::npos) return false;
    value = status.substr(at, end - at);
    return true;
}

}  // namespace

// The kernel's status text of the process: its name, state and users come before anything of
// variable length, so the first page holds them.
bool processIdentity(pid_t pid, ProcessIdentity& out) {
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/status", static_cast<long>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) errno = ESRCH;
        return false;
    }
    char buf[4096];
    size_t filled = 0;
    ssize_t n = 0;
    while (filled < sizeof buf) {
        n = read(fd, buf + filled, sizeof buf - filled);
        if (n > 0)
            filled += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    const int error = errno;
    close(fd);
    // ESRCH: it ended while it was read.
    if (n < 0) {
        errno = error;
        return false;
    }
    const std::string status(buf, filled);
    std::string name, state, users;
    unsigned long real = 0, effective = 0;
    if (!statusField(status, "Name", name) || !statusField(status, "State", state) ||
        !statusField(status, "Uid", users) || sscanf(users.c_str(), "%lu %lu", &real, &effective) != 2) {
        errno = EINVAL;
        return false;
    }
    // Ended, waiting to be reaped: "Z (zombie)" or "X (dead)".
    if (!state.empty() && (state[0] == 'Z' || state[0] == 'X')) {
        errno = ESRCH;
        return false;
    }
    out.name = name;
    out.realUser = static_cast<uid_t>(real);
    out.effectiveUser = static_cast<uid_t>(effective);
    return true;
}

#endif

bool mainBundlePath(std::string& out) {
    std::string exe;
    if (!executablePath(exe)) return false;
    std::string folder = splitPath(exe).folder;
    if (folder.empty()) folder = "/";
    const std::string tail = ".app/Contents/MacOS";
    if (folder.size() > tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0) {
        out = folder.substr(0, folder.size() - (tail.size() - 4));
    } else {
        out = folder;
    }
    return true;
}

// The kernel's number of the calling thread, as log lines show it.
int32_t threadId() {
#if defined(__APPLE__)
    uint64_t id = 0;
    if (pthread_threadid_np(nullptr, &id) != 0) return 0;
    return static_cast<int32_t>(id);
#else
    // Linux stand-in: glibc's gettid().
    return static_cast<int32_t>(gettid());
#endif
}

namespace {

// Random bytes for GUIDs, drawn from the system a block at a time: libuuid would ask the system
// (and set itself up) again for each one, several calls per GUID where a listing makes one GUID
// per database handle. The block is dropped in a forked child, which must not repeat the
// parent's GUIDs.
class GuidBytes {
public:
    static GuidBytes& instance() {
        static GuidBytes bytes;
        return bytes;
    }

    void take(unsigned char (&out)[16]) {
        std::lock_guard<std::mutex> hold(lock);
        if (left < sizeof out) refill();
        std::memcpy(out, block + sizeof block - left, sizeof out);
        // Bytes handed out are not kept.
        std::memset(block + sizeof block - left, 0, sizeof out);
        left -= sizeof out;
    }

private:
    GuidBytes() {
        // Held across a fork, so that the child's copy is never caught half taken.
        pthread_atfork([] { instance().lock.lock(); }, [] { instance().lock.unlock(); },
                       [] {
                           instance().left = 0;
                           instance().lock.unlock();
                       });
    }

    void refill() {
#if defined(__APPLE__)
        arc4random_buf(block, sizeof block);
#else
        // Linux stand-in for the Mac's arc4random_buf: getrandom never fails for a request
        // this small once the pool is ready, short of an interrupting signal.
        size_t filled = 0;
        while (filled < sizeof block) {
            const ssize_t n = getrandom(block + filled, sizeof block - filled, 0);
            if (n > 0) {
                filled += static_cast<size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                // No source of randomness at all: libuuid's own fallback still gives one.
                uuid_t id;
                for (size_t at = filled; at < sizeof block; at += sizeof id) {
                    uuid_generate_random(id);
                    std::memcpy(block + at, id, std::min(sizeof id, sizeof block - at));
                }
                filled = sizeof block;
            }
        }
#endif
        left = sizeof block;
    }

    std::mutex lock;
    unsigned char block[4096];
    size_t left = 0;
};

}  // namespace

std::string newUuidString() {
    unsigned char bytes[16];
    GuidBytes::instance().take(bytes);
    uuid_t id;
    std::memcpy(id, bytes, sizeof id);
    // A random GUID (version 4, RFC 4122 variant), as uuid_generate_random makes.
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

}  // namespace platform
