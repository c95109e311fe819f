#include "logging/log_target_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <cerrno>

namespace orlo {

namespace {

constexpr unsigned short kUsers = 0;
constexpr unsigned short kMutex = 1;

// A set that another process removes while we make or attach to it is made again; the
// number of rounds only bounds a pathological storm of removals.
constexpr int kAttachRounds = 16;

int semopRetrying(int semid, sembuf* ops, size_t count) {
    int rc;
    do {
        rc = semop(semid, ops, count);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

LogTargetLock::~LogTargetLock() {
    if (semid_ != -1) close();
}

bool LogTargetLock::open(const char* path, int projectId) {
    if (semid_ != -1) return true;
    if (path == nullptr) return false;
    key_t key = ftok(path, projectId);
    if (key == static_cast<key_t>(-1)) return false;

    for (int round = 0; round < kAttachRounds; ++round) {
        int id = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
        if (id >= 0) {
            // Only the creator frees the mutex; until it does, others wait in their attach.
            sembuf free{kMutex, 1, 0};
            if (semopRetrying(id, &free, 1) != 0) {
                semctl(id, 0, IPC_RMID);
                return false;
            }
        } else if (errno == EEXIST) {
            id = semget(key, 2, 0);
            if (id < 0) {
                if (errno == ENOENT) continue;  // removed since: make it again
                return false;
            }
        } else {
            return false;
        }
        // Attach only while the mutex is free, in one atomic step: the last user detaches and
        // removes the set while holding the mutex, so nobody can attach to a set on its way
        // out. The count carries SEM_UNDO, so a process that dies attached is counted out.
        sembuf attach[3] = {{kMutex, -1, 0}, {kUsers, 1, SEM_UNDO}, {kMutex, 1, 0}};
        if (semopRetrying(id, attach, 3) == 0) {
            semid_ = id;
            return true;
        }
        if (errno != EIDRM && errno != EINVAL) return false;
    }
    return false;
}

bool LogTargetLock::acquire() {
    if (semid_ == -1) return false;
    // SEM_UNDO: a writer killed while holding the mutex does not block the others.
    sembuf op{kMutex, -1, SEM_UNDO};
    return semopRetrying(semid_, &op, 1) == 0;
}

bool LogTargetLock::release() {
    if (semid_ == -1) return false;
    sembuf op{kMutex, 1, SEM_UNDO};
    return semopRetrying(semid_, &op, 1) == 0;
}

bool LogTargetLock::close() {
    if (semid_ == -1) return true;
    int id = semid_;
    semid_ = -1;
    sembuf detach{kUsers, -1, IPC_NOWAIT | SEM_UNDO};
    sembuf take{kMutex, -1, SEM_UNDO};
    if (semopRetrying(id, &take, 1) != 0) {
        // Without the mutex we can still be counted out; removal is left to a later user.
        return semopRetrying(id, &detach, 1) == 0;
    }
    bool ok = semopRetrying(id, &detach, 1) == 0;
    if (ok && semctl(id, kUsers, GETVAL) == 0) {
        // Removal wakes anyone waiting to attach, who then makes a fresh set.
        return semctl(id, 0, IPC_RMID) == 0;
    }
    sembuf give{kMutex, 1, SEM_UNDO};
    semopRetrying(id, &give, 1);
    return ok;
}

}  // namespace orlo
