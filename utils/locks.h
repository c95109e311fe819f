// The lock facilities: NamedLock, an in-process lock (a named recursive lock, or a plain
// mutex when unnamed); ODBSemaphoreLock, a cross-process lock over a SysV semaphore set that
// admits a fixed number of holders; InstanceFileLock, a lock file only root can take; and
// admitOneInstance, which decides with both whether this run of the tool may go on.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <string>

#include "platform/safe_dir.h"
#include "utils/semaphore_set.h"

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
// processes. The first process creates the set (mode 0666, as every instance of the tool
// has made it), the last to detach removes it; slot and attachment are taken with SEM_UNDO,
// so a process that dies gives both back. Any user may take a slot of such a set, so it
// tells who runs only together with who took the slot (isHeldByInstance).
class ODBSemaphoreLock : public ODBLockClass {
public:
    // Creates or opens the set and attaches; on any failure the lock is unusable (every
    // operation then answers false, except release when nothing is held). A set at the key
    // that a user made is removed (logged) and made anew.
    ODBSemaphoreLock(int projId, int maxHolders, int useHomeFolder);
    // Detaches, and removes the set when no process is attached any more. A held slot is
    // given back by the kernel when the process ends.
    ~ODBSemaphoreLock() override;
    ODBSemaphoreLock(const ODBSemaphoreLock&) = delete;
    ODBSemaphoreLock& operator=(const ODBSemaphoreLock&) = delete;

    // A set removed under the lock (its last other user left just as we attached) is made
    // again once, and the slot taken there.
    LockAttempt acquire() override;
    // True when fewer than maxHolders slots are free; false when the count cannot be read.
    bool isHeldByOther() override;
    bool release() override;

    // Whether a slot is held and the process that last changed the slot count is a running
    // instance of this tool other than this one, run by root: its name is the tool's, and its
    // real and effective users are both root. A user can keep the set alive, take its slot and
    // then start a set-uid program of root's that waits, or leave the number to be reused by a
    // process of root's; neither is an instance.
    bool isHeldByInstance();

    bool isUsable() const { return set.attached(); }

private:
    SemaphoreSet::AttachedSet set;
    int projId;
    bool held;
    int maxHolders;
};

// A lock file that only root can open, in a folder that only root can change, locked without
// waiting (a POSIX record lock on the whole file) and held until the object goes or the
// process ends. Users can neither take nor hold nor remove it.
class InstanceFileLock {
public:
    // `folder` is made (0755) when missing; `name` is the file in it.
    InstanceFileLock(const std::string& folder, const std::string& name);

    // kTaken (also when this object holds it already); kNoFreeSlot when another process holds
    // it; kFailed, with the reason logged, when the folder or the file cannot be opened, is a
    // link, or is not root's alone, or the lock call fails for another reason.
    LockAttempt acquire();

    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string name_;
    std::string path_;
    platform::UniqueFd file_;
};

// Whether this run may go on. The lock file decides between instances of this build:
// kNoFreeSlot when another holds it, kFailed when it cannot be had. The single-instance set
// is taken too, for instances that know only it: kNoFreeSlot when such an instance holds its
// slot (isHeldByInstance); a set that users exhausted, contest or hold, or whose slot another
// process holds, does not stop the run (logged once).
LockAttempt::Outcome admitOneInstance(InstanceFileLock& file, ODBSemaphoreLock& set);
