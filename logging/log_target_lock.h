// The lock that serialises the writers of one log file across processes: a SysV semaphore
// set keyed on the file's path, which also counts the processes attached to it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>

#include "utils/semaphore_set.h"

namespace orlo {

class LogTargetLock {
public:
    LogTargetLock() = default;
    ~LogTargetLock();
    LogTargetLock(const LogTargetLock&) = delete;
    LogTargetLock& operator=(const LogTargetLock&) = delete;

    // Attaches to the set keyed on `path` (which must exist) and `projectId`, creating it when
    // no process has one. True when attached, also when it already was.
    bool open(const char* path, int projectId);
    // Waits for the mutex, at most waitLimit(); false when not attached, when the wait fails
    // or when it runs out. A mutex this process once waited for in vain is not waited for
    // again (false at once). A set removed under us (its last other user left as we
    // attached) is made again once.
    bool acquire();
    // Frees the mutex; false when the operation fails.
    bool release();
    // Detaches, removing the set when this was its last user. True when not attached.
    bool close();

    // How long acquire waits; a few seconds unless a test shortens it.
    void setWaitLimit(const timespec& limit) { waitLimit_ = limit; }
    const timespec& waitLimit() const { return waitLimit_; }

    int semaphoreId() const { return set_.id(); }
    bool isAttached() const { return set_.attached(); }

private:
    SemaphoreSet::AttachedSet set_{shape()};
    static SemaphoreSet::Shape shape();

    key_t key_ = -1;
    timespec waitLimit_ = SemaphoreSet::kDefaultWait;
};

}  // namespace orlo
