#include "pimdb/sqlite_open_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pimdb {

namespace {

using OpenCall = int (*)(const char*, int, int);
using FchownCall = int (*)(int, uid_t, gid_t);
using FchmodCall = int (*)(int, mode_t);

OpenCall systemOpen = nullptr;
FchownCall systemFchown = nullptr;
FchmodCall systemFchmod = nullptr;

// Everything below is plain data with no destructor: nothing is registered to run at thread or
// process exit (a registration that can fail for want of memory, and then aborts), and the
// state is shared by the threads that may open through SQLite, under `stateMutex`.
pthread_mutex_t stateMutex = PTHREAD_MUTEX_INITIALIZER;
// Held by a SqliteMainFileHandoff for its whole life: one handoff at a time in the process.
pthread_mutex_t handoffMutex = PTHREAD_MUTEX_INITIALIZER;

struct StateLock {
    StateLock() { pthread_mutex_lock(&stateMutex); }
    ~StateLock() { pthread_mutex_unlock(&stateMutex); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
};

// The main database file's descriptor, waiting for SQLite's open on the thread that armed it.
struct Handoff {
    bool armed;
    bool taken;
    pthread_t owner;
    int fd;
    bool leafFits;
    char leaf[NAME_MAX + 1];
};
Handoff handoff;

// The descriptors SQLite holds on files this process made through the guard, by the file they
// were opened on. Only those may have their owner or mode changed: SQLite, run by root, hands
// a journal or a WAL file to the database's owner and sets the mode of an empty file, which on
// a file found in the folder would give away or open up whatever a user put there.
struct MadeFile {
    bool used;
    int fd;
    dev_t dev;
    ino_t ino;
};
const int kMadeFiles = 64;
MadeFile madeFiles[kMadeFiles];

BeforeSqliteOpenHook beforeOpenHook = nullptr;

const char* lastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

void closeKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// Whatever SQLite gets now under `fd` is what was just opened: an entry of an earlier file that
// had the same number goes, and a file made here is noted.
void noteOpened(int fd, const struct stat& st, bool made) {
    StateLock lock;
    MadeFile* freeSlot = nullptr;
    for (MadeFile& entry : madeFiles) {
        if (entry.used && entry.fd == fd) entry.used = false;
        if (!entry.used && freeSlot == nullptr) freeSlot = &entry;
    }
    // With every slot taken the file is simply not noted: its owner and mode then stay as made.
    if (made && freeSlot != nullptr) *freeSlot = MadeFile{true, fd, st.st_dev, st.st_ino};
}

bool madeHere(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return false;
    StateLock lock;
    for (const MadeFile& entry : madeFiles) {
        if (entry.used && entry.fd == fd) return entry.dev == st.st_dev && entry.ino == st.st_ino;
    }
    return false;
}

// What SQLite may use of an opened descriptor: a regular file with no other name (writing to a
// file that has another name would change that one too, whoever it belongs to; one whose name
// was taken away since has none), or a folder
// opened for reading (the one SQLite syncs after making or removing a file in it). Anything
// else is closed and refused. Never 0, 1 or 2 either: SQLite refuses those and would open
// something else in their place.
int keepIfUsable(int fd, int flags, bool made) {
    if (fd < 0) return fd;
    if (fd < 3) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        closeKeepingErrno(fd);
        if (moved < 0) return -1;
        fd = moved;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    const bool folderToSync = S_ISDIR(st.st_mode) && (flags & O_ACCMODE) == O_RDONLY && !made;
    if (!folderToSync && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        close(fd);
        errno = S_ISREG(st.st_mode) ? EMLINK : EINVAL;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0) {
        int current = fcntl(fd, F_GETFL);
        if (current >= 0) fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    }
    noteOpened(fd, st, made);
    return fd;
}

// Whether a handoff waits for this open (this thread's, of the main file, not creating it);
// `result` is then the descriptor handed over, or -1 with errno.
bool takeHandoff(const char* path, int flags, int& result) {
    StateLock lock;
    if (!handoff.armed || !pthread_equal(handoff.owner, pthread_self()) || (flags & O_CREAT) != 0 ||
        !handoff.leafFits || std::strcmp(handoff.leaf, lastComponent(path)) != 0)
        return false;
    handoff.armed = false;
    handoff.taken = true;
    if (handoff.fd < 0) {
        errno = ENOENT;
        result = -1;
        return true;
    }
    result = fcntl(handoff.fd, F_DUPFD_CLOEXEC, 3);
    return true;
}

// Opens `path`; `made` tells whether this very call made the file. A file asked to be created
// is made exclusively, or else opened as found, so that the two are never confused.
int openTellingMade(const char* path, int flags, int mode, bool& made) {
    made = false;
    const int base = flags | O_NOFOLLOW | O_NONBLOCK;
    if ((flags & O_CREAT) == 0) return systemOpen(path, base, mode);
    if ((flags & O_EXCL) != 0) {
        const int fd = systemOpen(path, base, mode);
        made = fd >= 0;
        return fd;
    }
    // The name may come and go between the two opens (its folder may be a user's); a few rounds
    // settle an honest race, and a name that keeps changing fails the open.
    for (int round = 0; round < 4; ++round) {
        int fd = systemOpen(path, base | O_EXCL, mode);
        if (fd >= 0) {
            made = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = systemOpen(path, base & ~O_CREAT, mode);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    errno = EAGAIN;
    return -1;
}

// SQLite's unix layer calls this for every file it opens (database, journals, WAL and shared
// memory files, temporary files, the folder it syncs).
int guardedOpen(const char* path, int flags, int mode) {
    int handedOver = -1;
    if (takeHandoff(path, flags, handedOver)) return keepIfUsable(handedOver, flags, false);
    bool made = false;
    const int fd = openTellingMade(path, flags, mode, made);
    return keepIfUsable(fd, flags, made);
}

int guardedFchown(int fd, uid_t owner, gid_t group) {
    if (!madeHere(fd)) {
        errno = EPERM;
        return -1;
    }
    return systemFchown(fd, owner, group);
}

int guardedFchmod(int fd, mode_t mode) {
    if (!madeHere(fd)) {
        errno = EPERM;
        return -1;
    }
    return systemFchmod(fd, mode);
}

// Puts `guard` in place of the system call `name`; `original` receives what was there. A call
// the layer has no function for is one it never makes, and is left as it is.
template <typename Call>
bool replace(sqlite3_vfs* vfs, const char* name, Call& original, Call guard) {
    sqlite3_syscall_ptr current = vfs->xGetSystemCall(vfs, name);
    if (current == nullptr) return true;
    original = reinterpret_cast<Call>(current);
    return vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(guard)) == SQLITE_OK;
}

bool install() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr || vfs->xSetSystemCall == nullptr)
        return false;
    // Without an open of its own the layer cannot be guarded at all.
    if (vfs->xGetSystemCall(vfs, "open") == nullptr) return false;
    return replace(vfs, "open", systemOpen, guardedOpen) && replace(vfs, "fchown", systemFchown, guardedFchown) &&
           replace(vfs, "fchmod", systemFchmod, guardedFchmod);
}

}  // namespace

bool installSqliteOpenGuard() {
    static const bool installed = install();
    return installed;
}

SqliteMainFileHandoff::SqliteMainFileHandoff(int fd, const std::string& leaf) {
    pthread_mutex_lock(&handoffMutex);
    StateLock lock;
    handoff.armed = true;
    handoff.taken = false;
    handoff.owner = pthread_self();
    handoff.fd = fd;
    // A longer name is none a folder can hold: the open of it fails by itself.
    handoff.leafFits = leaf.size() < sizeof handoff.leaf && leaf.find('\0') == std::string::npos;
    if (handoff.leafFits) std::memcpy(handoff.leaf, leaf.c_str(), leaf.size() + 1);
}

SqliteMainFileHandoff::~SqliteMainFileHandoff() {
    {
        StateLock lock;
        handoff.armed = false;
        handoff.fd = -1;
        handoff.leafFits = false;
        handoff.leaf[0] = '\0';
    }
    pthread_mutex_unlock(&handoffMutex);
}

bool SqliteMainFileHandoff::taken() const {
    StateLock lock;
    return handoff.taken;
}

void setBeforeSqliteOpenHook(BeforeSqliteOpenHook hook) { beforeOpenHook = hook; }

BeforeSqliteOpenHook beforeSqliteOpenHook() { return beforeOpenHook; }

}  // namespace pimdb
