#include "utils/locks.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>

#include <cerrno>

#include "utils/special_folders.h"

namespace {

// glibc leaves this union to the caller.
union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

const unsigned short kFreeSlots = 0;
const unsigned short kAttached = 1;
const int kMaxSemaphoreValue = 32767;  // SEMVMX

// How long an opener waits for the creator of a new set to put the slot count in. The creator
// does it in the very next system call, so this only runs out when the creator died between
// the two; the opener then initialises the set itself.
const int kInitWaitRounds = 2000;
const long kInitWaitNanos = 1000000;  // 1 ms

bool isInitialised(int semid) {
    struct semid_ds info;
    union semun arg;
    arg.buf = &info;
    return semctl(semid, 0, IPC_STAT, arg) == 0 && info.sem_otime != 0;
}

}  // namespace

NamedLock::NamedLock(const std::string& lockName) : usesMutex(lockName.empty()) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (!usesMutex) {
        name = lockName;
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    }
    pthread_mutex_init(&mutex, usesMutex ? nullptr : &attributes);
    pthread_mutexattr_destroy(&attributes);
}

NamedLock::~NamedLock() { pthread_mutex_destroy(&mutex); }

int NamedLock::lock() { return pthread_mutex_lock(&mutex); }

int NamedLock::unlock() { return pthread_mutex_unlock(&mutex); }

NamedLockGuard::NamedLockGuard(NamedLock* lock) : guarded(lock) {
    if (guarded != nullptr) guarded->lock();
}

NamedLockGuard::~NamedLockGuard() {
    if (guarded != nullptr) guarded->unlock();
}

ODBSemaphoreLock::ODBSemaphoreLock(int projIdArg, int maxHoldersArg, int useHomeFolder)
    : semid(-1), projId(projIdArg), held(false), maxHolders(maxHoldersArg) {
    std::string folder = "/tmp";
    if (useHomeFolder == 1) {
        folder.clear();
        getSpecialFolderPath(9, folder);
    }
    if (folder.empty() || maxHolders <= 0 || maxHolders > kMaxSemaphoreValue) return;
    key_t key = ftok(folder.c_str(), projId);
    if (key == -1) return;

    int id = -1;
    bool created = false;
    // Exclusive creation: of two processes starting together only one creates the set and
    // sets its slot count; the other opens it and never resets a slot someone holds.
    for (int attempt = 0; attempt < 3 && id == -1; ++attempt) {
        id = semget(key, 0, 0);
        if (id != -1) break;
        if (errno != ENOENT) return;
        id = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
        if (id != -1) {
            created = true;
        } else if (errno != EEXIST) {
            return;
        }
    }
    if (id == -1) return;

    if (created) {
        // One atomic operation fills the slots and attaches; it also stamps sem_otime, which
        // tells openers the set is ready.
        struct sembuf init[2] = {
            {kFreeSlots, static_cast<short>(maxHolders), 0},
            {kAttached, 1, SEM_UNDO},
        };
        if (semop(id, init, 2) != 0) return;
        semid = id;
        return;
    }

    for (int round = 0; round < kInitWaitRounds && !isInitialised(id); ++round) {
        struct timespec pause = {0, kInitWaitNanos};
        nanosleep(&pause, nullptr);
    }
    if (!isInitialised(id)) {
        union semun arg;
        arg.val = maxHolders;
        if (semctl(id, kFreeSlots, SETVAL, arg) != 0) return;
    }
    struct sembuf attach = {kAttached, 1, SEM_UNDO};
    if (semop(id, &attach, 1) != 0) return;
    semid = id;
}

ODBSemaphoreLock::~ODBSemaphoreLock() {
    if (semid == -1) return;
    struct sembuf detach = {kAttached, -1, SEM_UNDO | IPC_NOWAIT};
    if (semop(semid, &detach, 1) == 0 && semctl(semid, kAttached, GETVAL) == 0) {
        semctl(semid, 0, IPC_RMID);
    }
    semid = -1;
}

bool ODBSemaphoreLock::acquire() {
    if (semid == -1) return false;
    struct sembuf take = {kFreeSlots, -1, SEM_UNDO | IPC_NOWAIT};
    if (semop(semid, &take, 1) != 0) return false;
    held = true;
    return true;
}

bool ODBSemaphoreLock::isHeldByOther() {
    if (semid == -1) return false;
    int freeSlots = semctl(semid, kFreeSlots, GETVAL);
    // An unreadable count is a failure, not a holder: the caller's acquire then fails too.
    if (freeSlots < 0) return false;
    return freeSlots < maxHolders;
}

bool ODBSemaphoreLock::release() {
    if (!held) return true;
    if (semid == -1) return false;
    struct sembuf give = {kFreeSlots, 1, SEM_UNDO};
    if (semop(semid, &give, 1) != 0) return false;
    held = false;
    return true;
}
