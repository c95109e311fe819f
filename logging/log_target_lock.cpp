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

bool setIsGone(int error) { return error == EIDRM || error == EINVAL; }

}  // namespace

LogTargetLock::~LogTargetLock() {
    if (semid_ != -1) close();
}

bool LogTargetLock::open(const char* path, int projectId) {
    if (semid_ != -1) return true;
    if (path == nullptr) return false;
    path_ = path;
    projectId_ = projectId;
    return attach();
}

bool LogTargetLock::attach() {
    key_t key = ftok(path_.c_str(), projectId_);
    if (key == static_cast<key_t>(-1)) return false;

    for (int round = 0; round < kAttachRounds; ++round) {
        // Exclusive creation, so that only the creator frees the mutex: two processes that
        // find no set at once cannot both reset a mutex that one of them already holds.
        int id = semget(key, 2, IPC_CREAT | IPC_EXCL | 0666);
        if (id >= 0) {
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
        // SEM_UNDO on the count: a process that ends without detaching is counted out by the
        // kernel, so years of killed runs never exhaust or pin the set.
        sembuf attachOp{kUsers, 1, IPC_NOWAIT | SEM_UNDO};
        if (semopRetrying(id, &attachOp, 1) == 0) {
            semid_ = id;
            return true;
        }
        if (!setIsGone(errno)) return false;
    }
    return false;
}

bool LogTargetLock::acquire() {
    if (semid_ == -1) return false;
    // SEM_UNDO: a writer killed while holding the mutex does not block the others.
    sembuf op{kMutex, -1, SEM_UNDO};
    if (semopRetrying(semid_, &op, 1) == 0) return true;
    if (!setIsGone(errno)) return false;
    // The last other user removed the set just as we attached to it.
    semid_ = -1;
    if (!attach()) return false;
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
    if (semopRetrying(id, &detach, 1) != 0) return false;
    int users = semctl(id, kUsers, GETVAL);
    if (users == 0) return semctl(id, 0, IPC_RMID) == 0;
    return true;
}

}  // namespace orlo
