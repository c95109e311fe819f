#include "logging/log_target_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "utils/semaphore_set.h"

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

// The sets (key and identifier) whose mutex this process gave up waiting for.
std::set<std::pair<key_t, int>>& stuckSets() {
    static std::set<std::pair<key_t, int>> sets;
    return sets;
}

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
    key_ = key;

    // Only the creator frees the mutex (in the same step that makes the set ready), so two
    // processes that find no set at once cannot both reset a mutex one of them already holds.
    const std::vector<sembuf> init = {{kMutex, 1, 0}};
    for (int round = 0; round < kAttachRounds; ++round) {
        // Shared with the console user's processes by design, so anyone may have made it;
        // a set of another shape is no log lock and is made anew.
        SemaphoreSet::Opened opened = SemaphoreSet::openOrCreate(key, 2, 0666, SemaphoreSet::Trust::Anyone, init);
        if (opened.id == -1) return false;
        // SEM_UNDO on the count: a process that ends without detaching is counted out by the
        // kernel, so years of killed runs never exhaust or pin the set.
        sembuf attachOp{kUsers, 1, IPC_NOWAIT | SEM_UNDO};
        if (semopRetrying(opened.id, &attachOp, 1) == 0) {
            semid_ = opened.id;
            return true;
        }
        if (!setIsGone(errno)) return false;
    }
    return false;
}

bool LogTargetLock::acquire() {
    if (semid_ == -1) return false;
    if (stuckSets().count({key_, semid_}) != 0) return false;
    for (int round = 0; round < 2; ++round) {
        switch (SemaphoreSet::waitForMutex(semid_, kMutex, waitLimit_)) {
            case SemaphoreSet::Wait::Taken: return true;
            case SemaphoreSet::Wait::TimedOut:
                // Held for longer than any record takes: someone keeps it (or raised it past 1).
                // Nobody in this process waits for it again.
                stuckSets().insert({key_, semid_});
                return false;
            case SemaphoreSet::Wait::Failed:
                if (!setIsGone(errno)) return false;
                // The last other user removed the set just as we attached to it.
                semid_ = -1;
                if (!attach()) return false;
                break;
        }
    }
    return false;
}

bool LogTargetLock::release() {
    if (semid_ == -1) return false;
    return SemaphoreSet::releaseMutex(semid_, kMutex);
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
