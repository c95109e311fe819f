#include "utils/semaphore_set.h"

#include <sys/ipc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace SemaphoreSet {

namespace {

// Removing an unfit set and making ours is raced by whoever keeps making theirs; the number
// of rounds only bounds such a loop.
const int kRounds = 8;

// A set that other processes remove while we make or attach to it is made again; the number
// of rounds only bounds a pathological storm of removals.
const int kAttachRounds = 16;

// How long an opener waits for the creator of a new set to fill it. The creator does it in
// the very next system call, so this only runs out when the creator died between the two.
const int kFillWaitRounds = 2000;
const long kFillWaitNanos = 1000000;  // 1 ms

// The pauses between two tries at a held mutex: short at first, since a record is written in
// far less, and never so long that a waiter sleeps through many records of others.
const long kFirstPauseNanos = 1000000;     // 1 ms
const long kLongestPauseNanos = 10000000;  // 10 ms

bool isOurs(uid_t uid) { return uid == 0 || uid == geteuid(); }

bool accepts(const semid_ds& info, Trust trust) {
    if (trust == Trust::Anyone) return true;
    // Only the creator, the owner and root may remove the set or change its owner or mode, so
    // a set that root (or we) made and owns stays root's whatever its mode lets others do.
    return isOurs(info.sem_perm.cuid) && isOurs(info.sem_perm.uid);
}

timespec now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec addTime(const timespec& a, const timespec& b) {
    timespec sum = {a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    if (sum.tv_nsec >= 1000000000L) {
        sum.tv_sec += 1;
        sum.tv_nsec -= 1000000000L;
    }
    return sum;
}

// `end` - now, or false when nothing is left.
bool remaining(const timespec& end, timespec& left) {
    const timespec current = now();
    left.tv_sec = end.tv_sec - current.tv_sec;
    left.tv_nsec = end.tv_nsec - current.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    return left.tv_sec > 0 || (left.tv_sec == 0 && left.tv_nsec > 0);
}

// 1 when the set's creator has filled it, 0 when it never did (the creator died between
// making and filling it), -1 with errno when the set cannot be read.
int waitUntilFilled(int id) {
    for (int round = 0;; ++round) {
        semid_ds info;
        if (!readInfo(id, info)) return -1;
        if (info.sem_otime != 0) return 1;
        if (round == kFillWaitRounds) return 0;
        timespec pause = {0, kFillWaitNanos};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

bool isGone(int error) { return error == EIDRM || error == EINVAL; }

int operate(int id, sembuf* ops, size_t count) {
    int rc;
    do {
        rc = semop(id, ops, count);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

bool readInfo(int id, semid_ds& info) {
    ControlArg arg;
    arg.buf = &info;
    return semctl(id, 0, IPC_STAT, arg) == 0;
}

bool setValue(int id, unsigned short num, int value) {
    ControlArg arg;
    arg.val = value;
    return semctl(id, num, SETVAL, arg) == 0;
}

Opened openOrCreate(key_t key, int count, int mode, Trust trust, const std::vector<sembuf>& init) {
    Opened result;
    for (int round = 0; round < kRounds; ++round) {
        int id = semget(key, 0, 0);
        if (id == -1) {
            if (errno != ENOENT) return result;
            id = semget(key, count, IPC_CREAT | IPC_EXCL | mode);
            if (id == -1) {
                if (errno == EEXIST) continue;  // someone made it just now: judge theirs
                return result;
            }
            std::vector<sembuf> ops = init;
            if (!ops.empty() && operate(id, ops.data(), ops.size()) != 0) {
                int error = errno;
                semctl(id, 0, IPC_RMID);
                if (isGone(error)) continue;
                errno = error;
                return result;
            }
            result.id = id;
            result.created = true;
            return result;
        }
        semid_ds info;
        if (!readInfo(id, info)) {
            if (isGone(errno)) continue;
            return result;
        }
        if (static_cast<int>(info.sem_nsems) == count && accepts(info, trust)) {
            result.id = id;
            return result;
        }
        if (semctl(id, 0, IPC_RMID) != 0) {
            if (isGone(errno)) continue;
            return result;
        }
        ++result.replaced;
        result.replacedCreator = info.sem_perm.cuid;
    }
    errno = EAGAIN;
    return result;
}

Wait waitForMutex(int id, unsigned short num, const timespec& limit) {
    if (id == -1) {
        errno = EINVAL;
        return Wait::Failed;
    }
    // Taken from 1 to 0 and then tested for 0 in the same atomic step: with any other value
    // the whole operation fails and changes nothing. Never blocking in the kernel and pausing
    // in between bounds the wait with nothing but semop, which every system has.
    sembuf ops[2] = {
        {num, -1, SEM_UNDO | IPC_NOWAIT},
        {num, 0, IPC_NOWAIT},
    };
    const timespec end = addTime(now(), limit);
    long pauseNanos = kFirstPauseNanos;
    for (;;) {
        if (operate(id, ops, 2) == 0) return Wait::Taken;
        if (errno != EAGAIN) return Wait::Failed;
        timespec left;
        if (!remaining(end, left)) return Wait::TimedOut;
        timespec pause = {0, pauseNanos};
        if (left.tv_sec == 0 && left.tv_nsec < pause.tv_nsec) pause = left;
        nanosleep(&pause, nullptr);
        if (pauseNanos < kLongestPauseNanos) pauseNanos = std::min(pauseNanos * 2, kLongestPauseNanos);
    }
}

bool releaseMutex(int id, unsigned short num) {
    sembuf op = {num, 1, SEM_UNDO};
    return operate(id, &op, 1) == 0;
}

bool AttachedSet::fill(int id) {
    for (const auto& value : shape_.initial) {
        if (!setValue(id, value.first, value.second)) return false;
    }
    return true;
}

bool AttachedSet::attach(key_t key) {
    if (id_ != -1) return true;
    key_ = key;
    // The creator fills the set and attaches in one step; that step also stamps sem_otime,
    // which tells openers the set is ready.
    std::vector<sembuf> init;
    for (const auto& value : shape_.initial) init.push_back({value.first, value.second, 0});
    init.push_back({shape_.users, 1, SEM_UNDO | IPC_NOWAIT});

    Opened found;
    for (int round = 0; round < kAttachRounds; ++round) {
        Opened opened = openOrCreate(key, shape_.count, shape_.mode, shape_.trust, init);
        found.id = opened.id;
        found.created = opened.created;
        found.replaced += opened.replaced;
        if (opened.replaced > 0) found.replacedCreator = opened.replacedCreator;
        opened_ = found;
        if (opened.id == -1) return false;
        if (opened.created) {
            id_ = opened.id;
            return true;
        }
        if (shape_.fillWhenLeftEmpty) {
            int state = waitUntilFilled(opened.id);
            if (state < 0 || (state == 0 && !fill(opened.id))) {
                if (isGone(errno)) continue;
                return false;
            }
        }
        // A set can vanish between opening it and attaching to it, when its last user detaches
        // and removes it just then; the next round finds no set and makes a new one.
        sembuf attachOp = {shape_.users, 1, SEM_UNDO | IPC_NOWAIT};
        if (operate(opened.id, &attachOp, 1) == 0) {
            id_ = opened.id;
            return true;
        }
        if (!isGone(errno)) return false;
    }
    errno = EAGAIN;
    return false;
}

bool AttachedSet::reattachIfGone(int error) {
    if (id_ == -1 || !isGone(error)) return false;
    id_ = -1;
    return attach(key_);
}

bool AttachedSet::detach() {
    if (id_ == -1) return true;
    const int id = id_;
    id_ = -1;
    sembuf detachOp = {shape_.users, -1, SEM_UNDO | IPC_NOWAIT};
    if (operate(id, &detachOp, 1) != 0) return false;
    // Between our detach and this read another process may attach: it then reads a count
    // above 0 and the set stays. One that attaches after the read finds the set gone under it
    // and makes it again (reattachIfGone).
    if (semctl(id, shape_.users, GETVAL) == 0) return semctl(id, 0, IPC_RMID) == 0;
    return true;
}

}  // namespace SemaphoreSet
