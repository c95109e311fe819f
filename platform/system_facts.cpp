#include "platform/system_facts.h"

#include "platform/info_plist.h"
#include "platform/path_split.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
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

std::string newUuidString() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

}  // namespace platform
