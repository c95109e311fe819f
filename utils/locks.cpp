#include "utils/locks.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/access_control.h"
#include "platform/system_facts.h"
#include "utils/log_sinks.h"
#include "utils/special_folders.h"
#include "utils/tool_identity.h"

namespace {

const unsigned short kFreeSlots = 0;
const unsigned short kAttached = 1;
const int kMaxSemaphoreValue = 32767;  // SEMVMX
const char kModule[] = "ODBSemaphoreLock";
const char kFileModule[] = "InstanceFileLock";

bool isRootOrSelf(uid_t uid) { return uid == 0 || uid == geteuid(); }

// The groups that may write in the lock file's folder: "/var/run" is root:daemon 0775 on a Mac.
const platform::TrustedGroups kLockFolderGroups = platform::kTrustWheel | platform::kTrustDaemon;

SemaphoreSet::Shape instanceSetShape(int maxHolders) {
    SemaphoreSet::Shape shape;
    shape.count = 2;
    shape.users = kAttached;
    shape.mode = 0666;
    // Every user can make a set at this key, take its slot and leave: a set made by anyone
    // but root (or us) is removed and made anew. Only root can remove a set root made or
    // change its mode, so that one is used whatever its mode; whether its slot is held by a
    // user or by an instance, isHeldByInstance tells.
    shape.trust = SemaphoreSet::Trust::RootOrSelf;
    shape.initial = {{kFreeSlots, static_cast<short>(maxHolders)}};
    shape.fillWhenLeftEmpty = true;
    return shape;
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
    : set(instanceSetShape(maxHoldersArg > 0 && maxHoldersArg <= kMaxSemaphoreValue ? maxHoldersArg : 1)),
      projId(projIdArg),
      held(false),
      maxHolders(maxHoldersArg) {
    std::string folder = "/tmp";
    if (useHomeFolder == 1) {
        folder.clear();
        getSpecialFolderPath(kFolderHome, folder);
    }
    if (folder.empty() || maxHolders <= 0 || maxHolders > kMaxSemaphoreValue) return;
    key_t key = ftok(folder.c_str(), projId);
    if (key == -1) return;
    set.attach(key);
    const SemaphoreSet::Opened& found = set.lastOpened();
    if (found.replaced > 0) {
        utilReport(nullptr, kLogWarn, kModule,
                   "Removed a semaphore set made by user %d at the single-instance key and made a new one.",
                   static_cast<int>(found.replacedCreator));
    }
}

ODBSemaphoreLock::~ODBSemaphoreLock() { set.detach(); }

LockAttempt ODBSemaphoreLock::acquire() {
    for (int round = 0; round < 2 && set.attached(); ++round) {
        struct sembuf take = {kFreeSlots, -1, SEM_UNDO | IPC_NOWAIT};
        if (SemaphoreSet::operate(set.id(), &take, 1) == 0) {
            held = true;
            return {LockAttempt::kTaken};
        }
        if (errno == EAGAIN) return {LockAttempt::kNoFreeSlot};
        if (held || !set.reattachIfGone(errno)) break;
    }
    return {LockAttempt::kFailed};
}

bool ODBSemaphoreLock::isHeldByOther() {
    for (int round = 0; round < 2 && set.attached(); ++round) {
        int freeSlots = semctl(set.id(), kFreeSlots, GETVAL);
        if (freeSlots >= 0) return freeSlots < maxHolders;
        // An unreadable count is a failure, not a holder: the caller's acquire then fails too.
        if (held || !set.reattachIfGone(errno)) break;
    }
    return false;
}

bool ODBSemaphoreLock::release() {
    if (!held) return true;
    if (!set.attached()) return false;
    struct sembuf give = {kFreeSlots, 1, SEM_UNDO};
    if (SemaphoreSet::operate(set.id(), &give, 1) != 0) return false;
    held = false;
    return true;
}

bool ODBSemaphoreLock::isHeldByInstance() {
    if (!isHeldByOther()) return false;
    // Whoever takes or changes the slot count is recorded as its last user. A set-uid program a
    // user starts (under any name) keeps the user as its real user, and only root can name a
    // process of root's after the tool.
    const int pid = semctl(set.id(), kFreeSlots, GETPID);
    if (pid <= 0 || pid == getpid()) return false;
    platform::ProcessIdentity holder;
    return platform::processIdentity(pid, holder) && holder.realUser == 0 && holder.effectiveUser == 0 &&
           holder.isNamed(ToolIdentity::kToolName);
}

InstanceFileLock::InstanceFileLock(const std::string& folder, const std::string& name)
    : folder_(folder), name_(name), path_(folder + "/" + name) {}

LockAttempt InstanceFileLock::acquire() {
    if (file_) return {LockAttempt::kTaken};
    platform::UniqueFd dir = platform::openDir(folder_, platform::noLinks().making(0755));
    struct stat st;
    if (!dir || fstat(dir.get(), &st) != 0) {
        utilReport(nullptr, kLogError, kFileModule, "The folder %s of the lock file cannot be opened: %s.",
                   folder_.c_str(), strerror(errno));
        return {LockAttempt::kFailed};
    }
    // Whoever can change the folder can put a file of theirs at the name, or take the name away.
    if (!isRootOrSelf(st.st_uid) || (st.st_mode & S_IWOTH) != 0 ||
        ((st.st_mode & S_IWGRP) != 0 && !platform::isTrustedGroup(st.st_gid, kLockFolderGroups))) {
        utilReport(nullptr, kLogError, kFileModule,
                   "The folder %s of the lock file can be changed by others than root (owner %d, group %d, mode %03o).",
                   folder_.c_str(), static_cast<int>(st.st_uid), static_cast<int>(st.st_gid),
                   static_cast<unsigned>(st.st_mode & 07777));
        return {LockAttempt::kFailed};
    }
    platform::UniqueFd file = platform::openFileAt(dir.get(), name_, O_RDWR | O_CREAT, 0600);
    if (!file || fstat(file.get(), &st) != 0) {
        utilReport(nullptr, kLogError, kFileModule, "The lock file %s cannot be opened: %s.", path_.c_str(),
                   strerror(errno));
        return {LockAttempt::kFailed};
    }
    // Anyone who may open the file may lock it, and a read lock of theirs would keep ours out.
    if (!isRootOrSelf(st.st_uid) || (st.st_mode & 077) != 0) {
        utilReport(nullptr, kLogError, kFileModule, "The lock file %s is not root's alone (owner %d, mode %03o).",
                   path_.c_str(), static_cast<int>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        return {LockAttempt::kFailed};
    }
    struct flock whole;
    memset(&whole, 0, sizeof whole);
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(file.get(), F_SETLK, &whole) != 0) {
        if (errno == EAGAIN || errno == EACCES) return {LockAttempt::kNoFreeSlot};
        utilReport(nullptr, kLogError, kFileModule, "The lock file %s cannot be locked: %s.", path_.c_str(),
                   strerror(errno));
        return {LockAttempt::kFailed};
    }
    file_ = std::move(file);
    return {LockAttempt::kTaken};
}

LockAttempt::Outcome admitOneInstance(InstanceFileLock& file, ODBSemaphoreLock& set) {
    const LockAttempt::Outcome admitted = file.acquire().outcome;
    if (admitted != LockAttempt::kTaken) return admitted;
    // An instance that knows only the set holds its slot from a process of the tool run by
    // root; any other process may hold it too, and that says nothing about who runs.
    if (set.isHeldByInstance()) return LockAttempt::kNoFreeSlot;
    if (!set.isUsable()) {
        utilReport(nullptr, kLogWarn, kModule,
                   "The single-instance semaphore set cannot be made or opened; the lock file %s alone admits "
                   "this run.",
                   file.path().c_str());
        return LockAttempt::kTaken;
    }
    const LockAttempt slot = set.acquire();
    if (slot.outcome == LockAttempt::kNoFreeSlot) {
        utilReport(nullptr, kLogWarn, kModule,
                   "The slot of the single-instance semaphore set is held by a process that is no instance run by "
                   "root; the lock file %s admits this run.",
                   file.path().c_str());
    } else if (slot.outcome == LockAttempt::kFailed) {
        utilReport(nullptr, kLogWarn, kModule,
                   "The slot of the single-instance semaphore set cannot be taken: %s; the lock file %s admits this "
                   "run.",
                   strerror(errno), file.path().c_str());
    }
    return LockAttempt::kTaken;
}
