#include "platform/system_facts.h"

#include "platform/info_plist.h"
#include "platform/path_split.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#if !defined(__APPLE__)
#include <sys/random.h>
#endif
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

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
    InfoPlist plist;
    int readError = 0;
    const PlistRead read = loadPropertyList(path, plist, readError);
    if (error != nullptr) *error = read == PlistRead::kFailed ? readError : 0;
    if (read != PlistRead::kRead) return false;
    auto found = plist.strings.find(key);
    if (found == plist.strings.end()) return false;
    out = found->second;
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

// Linux stand-in: the kernel's link to the running program. The Mac asks
// _NSGetExecutablePath (and realpath for the links in it) instead.
bool executablePath(std::string& out) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

// A Mac has no /proc: there sysctl {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid} fills a
// kinfo_proc whose kp_eproc.e_ucred.cr_uid is the effective user.
bool processEffectiveUser(pid_t pid, uid_t& out) {
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/status", static_cast<long>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) errno = ESRCH;
        return false;
    }
    std::string status;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) status.append(buf, static_cast<size_t>(n));
    const int error = errno;
    close(fd);
    if (n < 0) {
        errno = error;
        return false;
    }
    // "Uid:" is followed by the real, effective, saved and file-system user ids.
    const size_t line = status.find("\nUid:");
    unsigned long real = 0, effective = 0;
    if (line == std::string::npos || sscanf(status.c_str() + line + 5, "%lu %lu", &real, &effective) != 2) {
        errno = EINVAL;
        return false;
    }
    out = static_cast<uid_t>(effective);
    return true;
}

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

// Linux stand-in: glibc's gettid(). The Mac's id of a thread comes from
// pthread_threadid_np(nullptr, &id).
int32_t threadId() { return static_cast<int32_t>(gettid()); }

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
