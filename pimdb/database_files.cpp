#include "pimdb/database_files.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "pimdb/sqlite_open_guard.h"
#include "platform/access_control.h"
#include "platform/path_split.h"
#include "platform/safe_dir.h"

namespace pimdb {

namespace {

// SQLite's locks on a database file (its unix layer's bytes): a reader takes the shared range
// after a read lock on the pending byte; a writer holds the reserved byte while it fills its
// journal. Only a process that may write the file can take a write lock on any of them.
const off_t kPendingByte = 0x40000000;
const off_t kReservedByte = kPendingByte + 1;
const off_t kSharedFirst = kPendingByte + 2;
const off_t kSharedSize = 510;

const long kLockPollMs = 10;
// A WAL rewritten under the reader (a checkpoint and a new first frame) is read again this often.
const int kWalRounds = 5;

const size_t kHeaderBytes = 100;
const size_t kWalHeaderBytes = 32;
// What a rollback journal begins with; a file at its name that does not is no change to play back.
const char kJournalMagic[] = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";

const char* shapeOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
    if (S_ISSOCK(st.st_mode)) return "it is a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
    return "it is not a plain file";
}

// What the entry `name` of `dirFd` is, for a file that could not be opened as a regular one.
std::string describeRefused(int dirFd, const std::string& name, int error) {
    struct stat st;
    if (platform::statAt(dirFd, name, st) && !S_ISREG(st.st_mode)) return shapeOf(st);
    return std::string("it cannot be opened as a file (") + std::strerror(error) + ")";
}

// The whole file, from its start, whatever was read of it before.
bool readWhole(int fd, std::string& out) {
    return lseek(fd, 0, SEEK_SET) == 0 && platform::readAll(fd, out, static_cast<size_t>(-1));
}

bool readPrefix(int fd, size_t size, std::string& out) {
    out.assign(size, '\0');
    size_t have = 0;
    while (have < size) {
        const ssize_t got = pread(fd, &out[have], size - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    out.resize(have);
    return true;
}

int lockRange(int fd, short type, off_t start, off_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return fcntl(fd, F_SETLK, &lock);
}

void sleepMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

// SQLite's shared lock on the file, taken as its readers take it. Read locks of anyone else never
// stand in the way; a writer's lock is waited for, never without end. 0, or EBUSY when a writer
// held on past the wait, or the errno of a lock the system refused.
int takeSharedLock(int fd, long waitMs) {
    for (long waited = 0;; waited += kLockPollMs) {
        if (lockRange(fd, F_RDLCK, kPendingByte, 1) == 0) {
            const int shared = lockRange(fd, F_RDLCK, kSharedFirst, kSharedSize);
            const int error = errno;
            lockRange(fd, F_UNLCK, kPendingByte, 1);
            if (shared == 0) return 0;
            errno = error;
        }
        if (errno != EAGAIN && errno != EACCES) return errno;
        if (waited >= waitMs) return EBUSY;
        sleepMs(kLockPollMs);
    }
}

// Whether a writer holds the reserved lock: a write lock there, which only a process that may
// write the file can take. A user's read lock on that byte is no writer's.
bool writerHoldsReserved(int fd, bool& held) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;  // asks only about write locks: the one kind a writer's is
    lock.l_whence = SEEK_SET;
    lock.l_start = kReservedByte;
    lock.l_len = 1;
    if (fcntl(fd, F_GETLK, &lock) != 0) return false;
    held = lock.l_type == F_WRLCK;
    return true;
}

struct SharedLock {
    explicit SharedLock(int fd) : fd(fd) {}
    ~SharedLock() { lockRange(fd, F_UNLCK, kSharedFirst, kSharedSize); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;
    int fd;
};

enum class Side { kNone, kTaken, kFailed };

const size_t kJournalHeaderBytes = 28;

// The identity of the judged file and of what stands at its side file's name, under the lock.
bool lookAtSources(const JudgedDatabase& judged, CopyIdentity& identity, CopyReading& reading) {
    const int fd = judged.fd.get();
    identity = CopyIdentity();
    struct stat st;
    if (fstat(fd, &st) != 0 || !readPrefix(fd, kHeaderBytes, identity.header)) {
        reading.error = errno;
        reading.path = judged.reachedPath;
        return false;
    }
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.times = platform::changeTimes(st);
    if (!judged.walMode && !writerHoldsReserved(fd, identity.writing)) {
        reading.error = errno;
        reading.path = judged.reachedPath;
        return false;
    }
    const std::string name = judged.leaf + (judged.walMode ? "-wal" : "-journal");
    platform::UniqueFd side =
        platform::openFileAt(judged.folderFd.get(), name, O_RDONLY, 0, 0, platform::HardLinks::kAny);
    struct stat sideStat;
    if (!side) {
        identity.sideLook = errno;
        if (!platform::isNoUsableFile(identity.sideLook)) {
            reading.error = identity.sideLook;
            reading.path = platform::joinPath(platform::splitPath(judged.reachedPath).folder, name);
            return false;
        }
    } else if (fstat(side.get(), &sideStat) != 0 ||
               !readPrefix(side.get(), judged.walMode ? kWalHeaderBytes : kJournalHeaderBytes, identity.sideHeader)) {
        reading.error = errno;
        reading.path = platform::joinPath(platform::splitPath(judged.reachedPath).folder, name);
        return false;
    } else {
        identity.sideDevice = sideStat.st_dev;
        identity.sideInode = sideStat.st_ino;
        identity.sideSize = sideStat.st_size;
        identity.sideMode = sideStat.st_mode;
        identity.sideOwner = sideStat.st_uid;
        identity.sideLinks = sideStat.st_nlink;
        identity.sideTimes = platform::changeTimes(sideStat);
    }
    identity.known = true;
    return true;
}

// Root's own side file `suffix` of the judged database, read into `bytes`: kNone when nothing of
// root's is there (what a user left is noted and left alone), kFailed when a look or a read
// failed (`reading` says which).
Side readSideFile(const JudgedDatabase& judged, const char* suffix, std::string& bytes, CopyReading& reading) {
    const std::string name = judged.leaf + suffix;
    const std::string path = platform::joinPath(platform::splitPath(judged.reachedPath).folder, name);
    platform::UniqueFd fd =
        platform::openFileAt(judged.folderFd.get(), name, O_RDONLY, 0, 0, platform::HardLinks::kAny);
    if (!fd) {
        const int error = errno;
        if (platform::isAbsence(error)) return Side::kNone;
        if (platform::isRefusedShape(error)) {
            notePassedOverSideFile(path.c_str(), describeRefused(judged.folderFd.get(), name, error).c_str());
            return Side::kNone;
        }
        reading.error = error;
        reading.path = path;
        return Side::kFailed;
    }
    struct stat st;
    char buffer[96];
    const char* why = nullptr;
    int error = fstat(fd.get(), &st) == 0 ? 0 : errno;
    // The copy only reads it: a second name gives nobody else its bytes.
    if (error == 0) why = sideFileRefusal(st, judged.st, true, buffer, sizeof buffer);
    if (error == 0 && why == nullptr) error = sideFileListRefusal(fd.get(), why, buffer, sizeof buffer);
    if (error == 0 && why == nullptr && !readWhole(fd.get(), bytes)) error = errno;
    if (error != 0) {
        reading.error = error;
        reading.path = path;
        return Side::kFailed;
    }
    if (why != nullptr) {
        notePassedOverSideFile(path.c_str(), why);
        return Side::kNone;
    }
    return Side::kTaken;
}

}  // namespace

const char* sideFileRefusal(const struct stat& side, const struct stat& database, bool anotherNameAllowed, char* buffer,
                            size_t size) {
    if (!S_ISREG(side.st_mode)) return shapeOf(side);
    if (side.st_nlink > 1 && !anotherNameAllowed) return "it has another name";
    if (side.st_uid != database.st_uid) {
        std::snprintf(buffer, size, "it is owned by user %u, not by the database's owner",
                      static_cast<unsigned>(side.st_uid));
        return buffer;
    }
    if ((side.st_mode & S_IWOTH) != 0 && (database.st_mode & S_IWOTH) == 0)
        return "every user may write it, which the database does not let them";
    if ((side.st_mode & S_IWGRP) != 0 && ((database.st_mode & S_IWGRP) == 0 || side.st_gid != database.st_gid)) {
        std::snprintf(buffer, size, "group %u may write it, which the database does not let it",
                      static_cast<unsigned>(side.st_gid));
        return buffer;
    }
    return nullptr;
}

int sideFileListRefusal(int fd, const char*& why, char* buffer, size_t size) noexcept {
    why = nullptr;
    try {
        std::string changer;
        if (!platform::aclChangerOtherThanRoot(fd, platform::kJudgedWalkGroups, changer))
            return errno != 0 ? errno : EIO;
        if (changer.empty()) return 0;
        std::snprintf(buffer, size, "%s may change it through its access control list", changer.c_str());
        why = buffer;
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

// What a look on the way to the database that failed with `error` makes of it: nothing there, a
// thing that is no database of root's (`why`), or a failed look at `where`.
void judgeFailedLook(int error, const std::string& why, const std::string& where, JudgedDatabase& out) {
    if (platform::isAbsence(error)) {
        out.verdict = JudgedDatabase::Verdict::kNone;
    } else if (platform::isRefusedShape(error)) {
        out.verdict = JudgedDatabase::Verdict::kNotRoots;
        out.why = why;
    } else {
        out.verdict = JudgedDatabase::Verdict::kLookFailed;
        out.error = error;
        out.path = where;
    }
}

void judgeDatabase(const std::string& path, JudgedDatabase& out) {
    out.path = path;
    platform::WalkResult walked;
    platform::UniqueFd folder =
        platform::openParent(path, out.leaf, platform::rootsLinks().acceptingRelative(), &walked);
    if (!folder) {
        const int error = errno;
        judgeFailedLook(error, walked.refusal.empty() ? std::strerror(error) : walked.refusal,
                        platform::splitPath(path).folder, out);
        return;
    }
    out.reachedPath = platform::joinPath(walked.reachedPath, out.leaf);
    platform::UniqueFd file = platform::openFileAt(folder.get(), out.leaf, O_RDONLY, 0, 0, platform::HardLinks::kAny);
    if (!file) {
        const int error = errno;
        judgeFailedLook(error, platform::isRefusedShape(error) ? describeRefused(folder.get(), out.leaf, error) : "",
                        path, out);
        out.folderFd = std::move(folder);
        return;
    }
    int error = fstat(file.get(), &out.st) == 0 ? 0 : errno;
    std::string writer;
    if (error == 0) writer = platform::writerOtherThanRoot(out.st);
    if (error == 0 && writer.empty()) {
        std::string changer;
        if (!platform::aclChangerOtherThanRoot(file.get(), platform::kJudgedWalkGroups, changer))
            error = errno != 0 ? errno : EIO;
        else if (!changer.empty())
            writer = "can be changed by " + changer + " through its access control list";
    }
    std::string header;
    if (error == 0 && writer.empty() && !readPrefix(file.get(), kHeaderBytes, header)) error = errno;
    out.folderFd = std::move(folder);
    if (error != 0) {
        out.verdict = JudgedDatabase::Verdict::kLookFailed;
        out.error = error;
        return;
    }
    if (!writer.empty()) {
        out.verdict = JudgedDatabase::Verdict::kNotRoots;
        out.why = "it " + writer;
        return;
    }
    // The file format's read and write versions: 2 is WAL.
    out.walMode = header.size() >= 20 && (header[18] == 2 || header[19] == 2);
    out.verdict = JudgedDatabase::Verdict::kRoots;
    out.fd = std::move(file);
}

bool CopyIdentity::operator==(const CopyIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode && size == other.size &&
           times == other.times && header == other.header && sideLook == other.sideLook &&
           sideDevice == other.sideDevice && sideInode == other.sideInode && sideSize == other.sideSize &&
           sideMode == other.sideMode && sideOwner == other.sideOwner && sideLinks == other.sideLinks &&
           sideTimes == other.sideTimes && sideHeader == other.sideHeader && writing == other.writing;
}

bool readPrivateCopy(const JudgedDatabase& judged, long lockWaitMs, const CopyIdentity& unchangedFrom,
                     PrivateCopyFiles& files, CopyIdentity& identity, bool& unchanged, CopyReading& reading) {
    files = PrivateCopyFiles();
    reading = CopyReading();
    unchanged = false;
    const int fd = judged.fd.get();
    const int locked = takeSharedLock(fd, lockWaitMs);
    if (locked != 0) {
        reading.busy = locked == EBUSY;
        if (!reading.busy) {
            reading.error = locked;
            reading.path = judged.reachedPath;
        }
        return false;
    }
    SharedLock shared(fd);
    if (!lookAtSources(judged, identity, reading)) return false;
    if (identity == unchangedFrom) {
        unchanged = true;
        return true;
    }
    auto readFailed = [&](const std::string& path) {
        reading.error = errno;
        reading.path = path;
        return false;
    };
    if (!judged.walMode) {
        if (!readWhole(fd, files.database)) return readFailed(judged.reachedPath);
        // A journal that a writer is still filling is its own business: what the file holds is
        // its last commit. One that nobody fills is a change never finished.
        if (identity.writing) return true;
        const Side journal = readSideFile(judged, "-journal", files.journal, reading);
        if (journal == Side::kFailed) return false;
        files.hasJournal = journal == Side::kTaken && !files.journal.empty() && files.journal[0] != '\0';
        reading.interruptedChange =
            files.hasJournal && files.journal.compare(0, sizeof kJournalMagic - 1, kJournalMagic) == 0;
        return true;
    }
    // A WAL's writers do not wait for readers of the file: a checkpoint may write the file while
    // it is read, and only a WAL begun anew meanwhile (another header) can leave the copy short.
    for (int round = 0; round < kWalRounds; ++round) {
        std::string before;
        Side wal = readSideFile(judged, "-wal", before, reading);
        if (wal == Side::kFailed) return false;
        if (!readWhole(fd, files.database)) return readFailed(judged.reachedPath);
        if (wal == Side::kNone) {
            wal = readSideFile(judged, "-wal", files.wal, reading);
            if (wal == Side::kFailed) return false;
            if (wal == Side::kNone) return true;
            continue;  // a WAL begun while the file was read: read both again
        }
        wal = readSideFile(judged, "-wal", files.wal, reading);
        if (wal == Side::kFailed) return false;
        if (wal == Side::kTaken && files.wal.compare(0, kWalHeaderBytes, before, 0, kWalHeaderBytes) == 0) {
            files.hasWal = true;
            return true;
        }
    }
    reading.changing = true;
    reading.path = judged.reachedPath + "-wal";
    return false;
}

}  // namespace pimdb
