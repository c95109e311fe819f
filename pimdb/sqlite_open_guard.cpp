#include "pimdb/sqlite_open_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pimdb/database_files.h"

namespace pimdb {

namespace {

using OpenCall = int (*)(const char*, int, int);
using FchownCall = int (*)(int, uid_t, gid_t);
using FchmodCall = int (*)(int, mode_t);
using StatCall = int (*)(const char*, struct stat*);
using UnlinkCall = int (*)(const char*);
using FcntlCall = int (*)(int, int, ...);
using PreadCall = ssize_t (*)(int, void*, size_t, off_t);
using ReadCall = ssize_t (*)(int, void*, size_t);
using FstatCall = int (*)(int, struct stat*);

OpenCall systemOpen = nullptr;
FchownCall systemFchown = nullptr;
FchmodCall systemFchmod = nullptr;
StatCall systemStat = nullptr;
UnlinkCall systemUnlink = nullptr;
FcntlCall systemFcntl = nullptr;
PreadCall systemPread = nullptr;
PreadCall systemPread64 = nullptr;
ReadCall systemRead = nullptr;
FstatCall systemFstat = nullptr;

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

// The byte SQLite's writers lock while they fill a journal (its unix layer's RESERVED_BYTE).
const off_t kReservedByte = 0x40000001;

// The main database files handed over, by the path SQLite opened them under, with their status:
// a rollback journal, a WAL or a shared-memory file beside one is the database's only when
// SQLite could have made it for that database (sideFileRefusal). Anything else (a user may add
// files to the folder) could carry pages that SQLite would take for the database's own, so to
// SQLite it is not there at all. Beside a database opened only for reading nothing is made.
struct MainFacts {
    bool readOnly;
    struct stat st;
};
struct MainFile {
    bool used;
    size_t length;  // of `path`
    MainFacts facts;
    char path[PATH_MAX];
};
const int kMainFiles = 8;
MainFile mainFiles[kMainFiles];
int nextMainFile = 0;

// SQLite asks after the journal and the WAL at every read it starts: that question is answered
// without a lock or a copy for every name that cannot be a side file.
struct Suffix {
    const char* text;
    size_t length;
};
const Suffix kSideSuffixes[] = {{"-journal", 8}, {"-wal", 4}, {"-shm", 4}};

// Side files passed over, each once in the process's life (a run opens the database once per
// product), `taken` once handed out; and the last one passed over since it was forgotten.
struct PassedOver {
    bool used;
    bool taken;
    char path[PATH_MAX];
    char why[128];
};
const int kPassedOver = 8;
PassedOver passedOver[kPassedOver];
PassedOver lastPassedOver;
// How many of them wait to be handed out: a run opens the database once per product, and almost
// never is anything passed over.
int untakenPassedOver = 0;

// The first side file since forgetLastSystemErrors that could not even be looked at, and why:
// SQLite takes any failed look for "no such file", so the read that follows is told failed.
// The path is written under stateMutex before the error is set.
std::atomic<int> sideFileErrno{0};
char sideFileErrorPath[PATH_MAX];

// The error of the last lock SQLite asked for that failed for another reason than another
// process holding it (SQLite reports those as "busy" as well), and of the last read or status
// of a file that failed (SQLite reports some of those as a damaged database). Asked after and
// forgotten at every statement, so they are read without a lock.
std::atomic<int> lastLockErrno{0};
std::atomic<int> lastIoErrno{0};

void noteIoError(int error) {
    lastIoErrno = error;
    errno = error;
}

void noteSideFileError(const char* path, int error) {
    {
        StateLock lock;
        if (sideFileErrno == 0 && std::strlen(path) < PATH_MAX) {
            std::memcpy(sideFileErrorPath, path, std::strlen(path) + 1);
            sideFileErrno = error;
        }
    }
    errno = error;
}

void noteMain(const char* path, const struct stat& st, bool readOnly) {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return;
    StateLock lock;
    MainFile* slot = nullptr;
    for (MainFile& entry : mainFiles)
        if (entry.used && entry.length == length && std::memcmp(entry.path, path, length) == 0) slot = &entry;
    if (slot == nullptr) {
        slot = &mainFiles[nextMainFile];
        nextMainFile = (nextMainFile + 1) % kMainFiles;
    }
    slot->used = true;
    slot->length = length;
    slot->facts.readOnly = readOnly;
    slot->facts.st = st;
    std::memcpy(slot->path, path, length + 1);
}

// A main database file noted is opened again by its name, by a writer of this process that hands
// nothing over (the tool has none; the tests' fixtures write so): from now on its side files are
// judged against what was opened, and made as that open may make them.
void noteMainOpenedByName(const char* path, int fd, int flags) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return;
    const size_t length = std::strlen(path);
    StateLock lock;
    for (MainFile& entry : mainFiles) {
        if (!entry.used || entry.length != length || std::memcmp(entry.path, path, length) != 0) continue;
        entry.facts.st = st;
        entry.facts.readOnly = (flags & O_ACCMODE) == O_RDONLY;
    }
}

// A side file and the main database file it is beside.
struct SideOf {
    MainFacts main;
    bool journal;  // the rollback journal, as against the WAL or the shared-memory file
    // Whether a second name leaves it the database's: only what is read. Nothing but the bytes
    // is used, and only root can have written those; writing through a name that another file
    // shares would change that one. A read-only connection opens a WAL and its shared memory
    // for writing, so only the journal of a database that is only read may have another name.
    bool anotherNameAllowed() const { return journal && main.readOnly; }
};

// Whether `path` names a side file of a main database file handed over; `side` then says which.
bool sideFileOf(const char* path, SideOf& side) {
    const size_t length = std::strlen(path);
    size_t mainLength = 0;
    for (const Suffix& suffix : kSideSuffixes) {
        if (length > suffix.length && std::memcmp(path + length - suffix.length, suffix.text, suffix.length) == 0) {
            mainLength = length - suffix.length;
            side.journal = &suffix == &kSideSuffixes[0];
            break;
        }
    }
    if (mainLength == 0) return false;
    StateLock lock;
    for (const MainFile& entry : mainFiles) {
        if (entry.used && entry.length == mainLength && std::memcmp(path, entry.path, mainLength) == 0) {
            side.main = entry.facts;
            return true;
        }
    }
    return false;
}

void notePassedOver(const char* path, const char* why) {
    if (std::strlen(path) >= PATH_MAX) return;
    StateLock lock;
    lastPassedOver.used = true;
    std::memcpy(lastPassedOver.path, path, std::strlen(path) + 1);
    std::snprintf(lastPassedOver.why, sizeof lastPassedOver.why, "%s", why);
    lastPassedOver.taken = false;
    PassedOver* slot = nullptr;
    for (PassedOver& entry : passedOver) {
        if (entry.used && std::strcmp(entry.path, path) == 0) return;
        if (!entry.used && slot == nullptr) slot = &entry;
    }
    if (slot == nullptr) return;
    *slot = lastPassedOver;
    ++untakenPassedOver;
}

void closeKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// Why the side file open at `fd`, seen as `st`, is not the database's, or null when it is; 0, or
// the errno of a look that failed (its access control list could not be read).
int notTheDatabases(int fd, const struct stat& st, const SideOf& side, const char*& why, char* buffer, size_t size) {
    why = sideFileRefusal(st, side.main.st, side.anotherNameAllowed(), buffer, size);
    if (why != nullptr) return 0;
    return sideFileListRefusal(fd, why, buffer, size);
}

enum class SideFile { kNone, kAbsent, kTheDatabases, kNotTheDatabases, kLookFailed };

// What holds the side file `path` (`side` says whose), judged by one look (`st`, not following
// a link; `looked` its errno, or 0) and, `withList`, its access control list through a
// descriptor of the very file looked at: nothing there (errno of the look), the database's own,
// not the database's (noted, errno ENOENT) or a look that failed (noted, errno set). A failed
// look is never made again, where a second could answer "not there" for a file that could not
// be looked at.
SideFile judgeLookedAt(const char* path, const SideOf& side, struct stat& st, int looked, bool withList) {
    if (looked != 0) {
        if (looked == ENOENT || looked == ENOTDIR || looked == ENAMETOOLONG) {
            errno = looked;
            return SideFile::kAbsent;
        }
        noteSideFileError(path, looked);
        return SideFile::kLookFailed;
    }
    char buffer[128];
    const char* why = sideFileRefusal(st, side.main.st, side.anotherNameAllowed(), buffer, sizeof buffer);
    if (why == nullptr && withList) {
        const int fd = systemOpen(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        struct stat opened;
        int error = fd < 0 ? errno : (fstat(fd, &opened) != 0 ? errno : 0);
        if (error == 0 && !(opened.st_dev == st.st_dev && opened.st_ino == st.st_ino))
            why = "it changed while it was looked at";
        if (error == 0 && why == nullptr) error = notTheDatabases(fd, opened, side, why, buffer, sizeof buffer);
        if (fd >= 0) closeKeepingErrno(fd);
        if (error == ENOENT) return SideFile::kAbsent;
        if (error != 0) {
            noteSideFileError(path, error);
            return SideFile::kLookFailed;
        }
    }
    if (why == nullptr) return SideFile::kTheDatabases;
    notePassedOver(path, why);
    errno = ENOENT;
    return SideFile::kNotTheDatabases;
}

int lookAt(const char* path, struct stat& st) { return lstat(path, &st) == 0 ? 0 : errno; }

const char* lastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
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

// What SQLite may use of an opened descriptor: a regular file, with no other name when it may be
// written (writing to a file that has another name would change that one too, whoever it belongs
// to; one whose name was taken away since has none), or a folder opened for reading (the one
// SQLite syncs after making or removing a file in it). Anything else is closed and refused.
// Never 0, 1 or 2 either: SQLite refuses those and would open something else in their place.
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
    const bool readOnly = (flags & O_ACCMODE) == O_RDONLY;
    if (!folderToSync && (!S_ISREG(st.st_mode) || (st.st_nlink > 1 && !readOnly))) {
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
    if (takeHandoff(path, flags, handedOver)) {
        const int fd = keepIfUsable(handedOver, flags, false);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0) noteMain(path, st, (flags & O_ACCMODE) == O_RDONLY);
        return fd;
    }
    SideOf side;
    const bool isSide = sideFileOf(path, side);
    if (isSide) {
        // What is at the name is judged before it is opened (a device is never opened), its
        // access control list once it is open.
        struct stat seen;
        const SideFile judged = judgeLookedAt(path, side, seen, lookAt(path, seen), false);
        if (judged == SideFile::kNotTheDatabases || judged == SideFile::kLookFailed) return -1;
        // Nothing is made beside a database that is only read.
        if (side.main.readOnly) flags &= ~(O_CREAT | O_EXCL);
    }
    bool made = false;
    const int opened = openTellingMade(path, flags, mode, made);
    const int fd = keepIfUsable(opened, flags, made);
    if (!isSide) noteMainOpenedByName(path, fd, flags);
    // The name may have changed hands since it was judged: what was opened is judged again.
    struct stat st;
    if (fd >= 0 && !made && isSide) {
        char buffer[128];
        const char* why = nullptr;
        const int error = fstat(fd, &st) == 0 ? notTheDatabases(fd, st, side, why, buffer, sizeof buffer) : errno;
        if (error != 0) {
            close(fd);
            noteSideFileError(path, error);
            return -1;
        }
        if (why != nullptr) {
            notePassedOver(path, why);
            close(fd);
            errno = ENOENT;
            return -1;
        }
    }
    return fd;
}

// SQLite asks whether a journal or a WAL is there by this call (the file's status, following
// links): one that is not the database's is not there.
int guardedStat(const char* path, struct stat* st) {
    struct stat seen;
    // Nothing at the name is the answer for any name, a side file's or not, and SQLite asks after
    // a journal and a WAL that are not there at every read it starts: that costs one look.
    const int looked = lookAt(path, seen);
    if (looked == ENOENT || looked == ENOTDIR) {
        errno = looked;
        return -1;
    }
    SideOf side;
    if (!sideFileOf(path, side)) return systemStat(path, st);
    switch (judgeLookedAt(path, side, seen, looked, true)) {
        case SideFile::kTheDatabases:
            // The one look judged is the answer: a second could find another file.
            *st = seen;
            return 0;
        default: return -1;
    }
}

// SQLite removes a WAL beside an empty database; what is not the database's is left alone.
int guardedUnlink(const char* path) {
    SideOf side;
    if (sideFileOf(path, side)) {
        struct stat seen;
        const SideFile judged = judgeLookedAt(path, side, seen, lookAt(path, seen), true);
        if (judged == SideFile::kNotTheDatabases || judged == SideFile::kLookFailed) return -1;
    }
    return systemUnlink(path);
}

// Locks SQLite cannot take because another process holds them fail with EAGAIN or EACCES; SQLite
// reports any other failure (ENOLCK, EINTR) as "busy" too, so the error is kept here to be told.
// SQLite asks whether a writer holds the reserved byte before it takes a journal for a change
// never finished; a writer's lock there is a write lock, which only those who may write the file
// can take, so a read lock (anyone who may read the file can take one) is no writer's.
int guardedFcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (command == F_GETLK && argument != nullptr) {
        auto* asked = static_cast<struct flock*>(argument);
        if (asked->l_type == F_WRLCK && asked->l_whence == SEEK_SET && asked->l_start == kReservedByte &&
            asked->l_len == 1) {
            asked->l_type = F_RDLCK;
            const int result = systemFcntl(fd, command, argument);
            if (result == 0 && asked->l_type != F_WRLCK) asked->l_type = F_UNLCK;
            return result;
        }
    }
    const int result = systemFcntl(fd, command, argument);
    if (result < 0 && (command == F_SETLK || command == F_SETLKW) && errno != EAGAIN && errno != EACCES) {
        lastLockErrno = errno;
    }
    return result;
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

ssize_t guardedPread(int fd, void* buffer, size_t size, off_t offset) {
    const ssize_t result = systemPread(fd, buffer, size, offset);
    if (result < 0) noteIoError(errno);
    return result;
}

ssize_t guardedPread64(int fd, void* buffer, size_t size, off_t offset) {
    const ssize_t result = systemPread64(fd, buffer, size, offset);
    if (result < 0) noteIoError(errno);
    return result;
}

ssize_t guardedRead(int fd, void* buffer, size_t size) {
    const ssize_t result = systemRead(fd, buffer, size);
    if (result < 0) noteIoError(errno);
    return result;
}

int guardedFstat(int fd, struct stat* st) {
    const int result = systemFstat(fd, st);
    if (result < 0) noteIoError(errno);
    return result;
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
           replace(vfs, "fchmod", systemFchmod, guardedFchmod) && replace(vfs, "stat", systemStat, guardedStat) &&
           replace(vfs, "unlink", systemUnlink, guardedUnlink) && replace(vfs, "fcntl", systemFcntl, guardedFcntl) &&
           replace(vfs, "pread", systemPread, guardedPread) && replace(vfs, "pread64", systemPread64, guardedPread64) &&
           replace(vfs, "read", systemRead, guardedRead) && replace(vfs, "fstat", systemFstat, guardedFstat);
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

void notePassedOverSideFile(const char* path, const char* why) { notePassedOver(path, why); }

bool passedOverSideFilesWaiting() {
    StateLock lock;
    return untakenPassedOver > 0;
}

std::vector<PassedOverSideFile> takePassedOverSideFiles() {
    std::vector<PassedOverSideFile> notes;
    if (!passedOverSideFilesWaiting()) return notes;
    // Copied out under the lock one at a time, and allocated outside it.
    for (int i = 0; i < kPassedOver; ++i) {
        PassedOver entry;
        {
            StateLock lock;
            if (!passedOver[i].used || passedOver[i].taken) continue;
            entry = passedOver[i];
        }
        notes.push_back(PassedOverSideFile{entry.path, entry.why});
        StateLock lock;
        if (!passedOver[i].taken) --untakenPassedOver;
        passedOver[i].taken = true;
    }
    return notes;
}

std::string lastPassedOverSideFile() {
    char path[PATH_MAX] = "";
    {
        StateLock lock;
        if (lastPassedOver.used) std::memcpy(path, lastPassedOver.path, sizeof path);
    }
    return path;
}

void forgetLastPassedOverSideFile() {
    StateLock lock;
    lastPassedOver.used = false;
}

int lastLockError() { return lastLockErrno; }

int lastIoError() { return lastIoErrno; }

int lastSideFileError(std::string& path) {
    if (sideFileErrno == 0) return 0;
    char copy[PATH_MAX];
    int error = 0;
    {
        StateLock lock;
        error = sideFileErrno;
        if (error != 0) std::memcpy(copy, sideFileErrorPath, sizeof copy);
    }
    if (error != 0) path = copy;
    return error;
}

void forgetLastSystemErrors() {
    lastLockErrno = 0;
    lastIoErrno = 0;
    sideFileErrno = 0;
}

void setBeforeSqliteOpenHook(BeforeSqliteOpenHook hook) { beforeOpenHook = hook; }

BeforeSqliteOpenHook beforeSqliteOpenHook() { return beforeOpenHook; }

}  // namespace pimdb
