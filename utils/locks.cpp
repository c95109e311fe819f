#include "utils/locks.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>

#include <cerrno>
#include <vector>

#include "utils/log_sinks.h"
#include "utils/semaphore_set.h"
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
const char kModule[] = "ODBSemaphoreLock";
// Only root runs the tool: nobody else needs to change the set, and nobody else may.
const int kSetMode = 0644;

// How long an opener waits for the creator of a new set to put the slot count in. The creator
// does it in the very next system call, so this only runs out when the creator died between
// the two; the opener then initialises the set itself.
const int kInitWaitRounds = 2000;
const long kInitWaitNanos = 1000000;  // 1 ms

bool isGone(int error) { return error == EIDRM || error == EINVAL; }

// 1 when the set's creator has filled it, 0 when it never did (the creator died between
// creating and filling it), -1 with errno when the set cannot be read.
int waitForInitialisation(int semid) {
    for (int round = 0;; ++round) {
        struct semid_ds info;
        union semun arg;
        arg.buf = &info;
        if (semctl(semid, 0, IPC_STAT, arg) != 0) return -1;
        if (info.sem_otime != 0) return 1;
        if (round == kInitWaitRounds) return 0;
        struct timespec pause = {0, kInitWaitNanos};
        nanosleep(&pause, nullptr);
    }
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
        getSpecialFolderPath(kFolderHome, folder);
    }
    if (folder.empty() || maxHolders <= 0 || maxHolders > kMaxSemaphoreValue) return;
    key_t key = ftok(folder.c_str(), projId);
    if (key == -1) return;

    // One atomic operation fills the slots and attaches the creator; it also stamps
    // sem_otime, which tells openers the set is ready.
    const std::vector<sembuf> init = {
        {kFreeSlots, static_cast<short>(maxHolders), 0},
        {kAttached, 1, SEM_UNDO},
    };
    // A set can vanish between opening it and attaching to it, when its last user detaches
    // and removes it just then; the next round finds no set and creates a new one.
    for (int round = 0; round < 4; ++round) {
        // Every user can make a set at this key, take its slot and leave: only a set that root
        // (or we) made and nobody else may change is believed. Users cannot change ours.
        SemaphoreSet::Opened opened =
            SemaphoreSet::openOrCreate(key, 2, kSetMode, SemaphoreSet::Trust::RootOrSelf, init);
        if (opened.replaced > 0) {
            utilReport(nullptr, kLogWarn, kModule,
                       "Removed a semaphore set made by user %d at the single-instance key and made a new one.",
                       static_cast<int>(opened.replacedCreator));
        }
        int id = opened.id;
        if (id == -1) return;
        if (opened.created) {
            semid = id;
            return;
        }
        int state = waitForInitialisation(id);
        if (state < 0) {
            if (isGone(errno)) continue;
            return;
        }
        if (state == 0) {
            union semun arg;
            arg.val = maxHolders;
            if (semctl(id, kFreeSlots, SETVAL, arg) != 0) {
                if (isGone(errno)) continue;
                return;
            }
        }
        struct sembuf attach = {kAttached, 1, SEM_UNDO};
        if (semop(id, &attach, 1) == 0) {
            semid = id;
            return;
        }
        if (!isGone(errno)) return;
    }
}

ODBSemaphoreLock::~ODBSemaphoreLock() {
    if (semid == -1) return;
    struct sembuf detach = {kAttached, -1, SEM_UNDO | IPC_NOWAIT};
    if (semop(semid, &detach, 1) == 0 && semctl(semid, kAttached, GETVAL) == 0) {
        semctl(semid, 0, IPC_RMID);
    }
    semid = -1;
}

LockAttempt ODBSemaphoreLock::acquire() {
    if (semid == -1) return {LockAttempt::kFailed};
    struct sembuf take = {kFreeSlots, -1, SEM_UNDO | IPC_NOWAIT};
    if (semop(semid, &take, 1) != 0) return {errno == EAGAIN ? LockAttempt::kNoFreeSlot : LockAttempt::kFailed};
    held = true;
    return {LockAttempt::kTaken};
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
