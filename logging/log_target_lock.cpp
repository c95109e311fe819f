#include "logging/log_target_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <cerrno>
#include <set>
#include <utility>

namespace orlo {

namespace {

constexpr unsigned short kUsers = 0;
constexpr unsigned short kMutex = 1;

// The sets (key and identifier) whose mutex this process gave up waiting for.
std::set<std::pair<key_t, int>>& stuckSets() {
    static std::set<std::pair<key_t, int>> sets;
    return sets;
}

}  // namespace

SemaphoreSet::Shape LogTargetLock::shape() {
    SemaphoreSet::Shape shape;
    shape.count = 2;
    shape.users = kUsers;
    // Shared with the console user's processes by design, so anyone may have made it; a set
    // of another shape is no log lock and is made anew.
    shape.mode = 0666;
    shape.trust = SemaphoreSet::Trust::Anyone;
    // Only the creator frees the mutex (in the same step that makes the set ready), so two
    // processes that find no set at once cannot both reset a mutex one of them already holds.
    shape.initial = {{kMutex, 1}};
    return shape;
}

LogTargetLock::~LogTargetLock() {
    if (set_.attached()) close();
}

bool LogTargetLock::open(const char* path, int projectId) {
    if (set_.attached()) return true;
    if (path == nullptr) return false;
    key_t key = ftok(path, projectId);
    if (key == static_cast<key_t>(-1)) return false;
    key_ = key;
    return set_.attach(key);
}

bool LogTargetLock::acquire() {
    if (!set_.attached()) return false;
    if (stuckSets().count({key_, set_.id()}) != 0) return false;
    for (int round = 0; round < 2; ++round) {
        switch (SemaphoreSet::waitForMutex(set_.id(), kMutex, waitLimit_)) {
            case SemaphoreSet::Wait::Taken: return true;
            case SemaphoreSet::Wait::TimedOut:
                // Held for longer than any record takes: someone keeps it (or raised it past 1).
                // Nobody in this process waits for it again.
                stuckSets().insert({key_, set_.id()});
                return false;
            case SemaphoreSet::Wait::Failed:
                if (!set_.reattachIfGone(errno)) return false;
                break;
        }
    }
    return false;
}

bool LogTargetLock::release() {
    if (!set_.attached()) return false;
    return SemaphoreSet::releaseMutex(set_.id(), kMutex);
}

bool LogTargetLock::close() { return set_.detach(); }

}  // namespace orlo
