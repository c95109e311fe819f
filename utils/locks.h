// Two lock facilities: NamedLock, an in-process lock (a named recursive lock, or a plain
// mutex when unnamed), and ODBSemaphoreLock, a cross-process lock over a SysV semaphore set
// that admits a fixed number of holders (one running instance of the tool).
#pragma once

#include <pthread.h>

#include <string>

// An in-process lock. With an empty name it is a default (non-recursive) mutex: the same
// thread must not lock it twice. With a name it is recursive and carries that name.
class NamedLock {
public:
    explicit NamedLock(const std::string& name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Returns the mutex call's status (0 on success).
    int lock();
    int unlock();

    const std::string& getName() const { return name; }
    bool isMutex() const { return usesMutex; }

private:
    std::string name;
    bool usesMutex;
    pthread_mutex_t mutex;
};

// Holds a NamedLock for a scope.
class NamedLockGuard {
public:
    explicit NamedLockGuard(NamedLock* lock);
    ~NamedLockGuard();
    NamedLockGuard(const NamedLockGuard&) = delete;
    NamedLockGuard& operator=(const NamedLockGuard&) = delete;

private:
    NamedLock* guarded;
};

// What an attempt to take a holder slot came to; true only when the slot was taken. Two
// processes can both find a slot free and race for it: the loser meets kNoFreeSlot (another
// holder), which is not a broken lock (kFailed).
struct LockAttempt {
    enum Outcome { kTaken, kNoFreeSlot, kFailed };
    Outcome outcome;
    explicit operator bool() const { return outcome == kTaken; }
};

// A lock shared between processes.
class ODBLockClass {
public:
    virtual ~ODBLockClass() = default;
    // Takes one holder slot without waiting: kNoFreeSlot when every slot is held, kFailed when
    // the lock is unusable or the system refuses the take for any other reason.
    virtual LockAttempt acquire() = 0;
    // Whether any holder slot is taken (by anyone, this object included); false when unusable.
    virtual bool isHeldByOther() = 0;
    // Gives this object's slot back; true when it holds none.
    virtual bool release() = 0;
};

// A SysV semaphore set keyed on ftok("/tmp", projId), or on the home folder when
// `useHomeFolder` is 1: semaphore 0 counts the free holder slots, semaphore 1 the attached
// processes. The first process creates the set, the last to detach removes it; slot and
// attachment are taken with SEM_UNDO, so a process that dies gives both back.
class ODBSemaphoreLock : public ODBLockClass {
public:
    // Creates or opens the set and attaches; on any failure the lock is unusable (every
    // operation then answers false, except release when nothing is held).
    ODBSemaphoreLock(int projId, int maxHolders, int useHomeFolder);
    // Detaches, and removes the set when no process is attached any more. A held slot is
    // given back by the kernel when the process ends.
    ~ODBSemaphoreLock() override;
    ODBSemaphoreLock(const ODBSemaphoreLock&) = delete;
    ODBSemaphoreLock& operator=(const ODBSemaphoreLock&) = delete;

    LockAttempt acquire() override;
    // True when fewer than maxHolders slots are free; false when the count cannot be read.
    bool isHeldByOther() override;
    bool release() override;

    bool isUsable() const { return semid != -1; }

private:
    int semid;
    int projId;
    bool held;
    int maxHolders;
};
