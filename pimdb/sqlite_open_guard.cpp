#include "pimdb/sqlite_open_guard.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pimdb {

namespace {

using OpenCall = int (*)(const char*, int, int);

OpenCall systemOpen = nullptr;

// One open at a time per thread: SQLite calls the file layer on the thread that asked it.
struct Handoff {
    bool armed = false;
    bool taken = false;
    int fd = -1;
    std::string leaf;
};
thread_local Handoff handoff;

BeforeSqliteOpenHook beforeOpenHook = nullptr;

const char* lastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

int handOver() {
    handoff.armed = false;
    handoff.taken = true;
    if (handoff.fd < 0) {
        errno = ENOENT;
        return -1;
    }
    // Never 0, 1 or 2: SQLite refuses those descriptors and would open the name again.
    return fcntl(handoff.fd, F_DUPFD_CLOEXEC, 3);
}

// SQLite's unix layer calls this for every file it opens (database, journals, WAL and shared
// memory files, temporary files, the folder it syncs).
int guardedOpen(const char* path, int flags, int mode) {
    if (handoff.armed && (flags & O_CREAT) == 0 && handoff.leaf == lastComponent(path)) return handOver();
    int fd = systemOpen(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) return fd;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0) {
        int current = fcntl(fd, F_GETFL);
        if (current >= 0) fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    }
    return fd;
}

bool install() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr || vfs->xSetSystemCall == nullptr)
        return false;
    systemOpen = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
    if (systemOpen == nullptr) return false;
    return vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(guardedOpen)) == SQLITE_OK;
}

}  // namespace

bool installSqliteOpenGuard() {
    static const bool installed = install();
    return installed;
}

SqliteMainFileHandoff::SqliteMainFileHandoff(int fd, const std::string& leaf) {
    handoff.armed = true;
    handoff.taken = false;
    handoff.fd = fd;
    handoff.leaf = leaf;
}

SqliteMainFileHandoff::~SqliteMainFileHandoff() {
    handoff.armed = false;
    handoff.fd = -1;
    handoff.leaf.clear();
}

bool SqliteMainFileHandoff::taken() const { return handoff.taken; }

void setBeforeSqliteOpenHook(BeforeSqliteOpenHook hook) { beforeOpenHook = hook; }

BeforeSqliteOpenHook beforeSqliteOpenHook() { return beforeOpenHook; }

}  // namespace pimdb
