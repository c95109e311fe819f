#include "utils/semaphore_set.h"

#include <sys/ipc.h>
#include <unistd.h>

#include <cerrno>

namespace SemaphoreSet {

namespace {

// glibc leaves this union to the caller.
union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// Removing an unfit set and making ours is raced by whoever keeps making theirs; the number
// of rounds only bounds such a loop.
const int kRounds = 8;

bool isGone(int error) { return error == EIDRM || error == EINVAL; }

bool statSet(int id, semid_ds& info) {
    union semun arg;
    arg.buf = &info;
    return semctl(id, 0, IPC_STAT, arg) == 0;
}

bool isOurs(uid_t uid) { return uid == 0 || uid == geteuid(); }

bool accepts(const semid_ds& info, Trust trust) {
    if (trust == Trust::Anyone) return true;
    // Only the creator, the owner and root may change the set's mode or owner, so a set that
    // root (or we) made and that gives nobody else write access cannot be held by anyone else.
    return isOurs(info.sem_perm.cuid) && isOurs(info.sem_perm.uid) && (info.sem_perm.mode & 0022) == 0;
}

int semopRetrying(int id, sembuf* ops, size_t count) {
    int rc;
    do {
        rc = semop(id, ops, count);
    } while (rc != 0 && errno == EINTR);
    return rc;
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
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left.tv_sec = end.tv_sec - now.tv_sec;
    left.tv_nsec = end.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    return left.tv_sec > 0 || (left.tv_sec == 0 && left.tv_nsec > 0);
}

}  // namespace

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
            if (!ops.empty() && semopRetrying(id, ops.data(), ops.size()) != 0) {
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
        if (!statSet(id, info)) {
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
    // the whole operation waits.
    sembuf ops[2] = {
        {num, -1, SEM_UNDO},
        {num, 0, 0},
    };
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const timespec end = addTime(start, limit);
    timespec left = limit;
    for (;;) {
        if (semtimedop(id, ops, 2, &left) == 0) return Wait::Taken;
        if (errno == EAGAIN) return Wait::TimedOut;
        if (errno != EINTR) return Wait::Failed;
        if (!remaining(end, left)) return Wait::TimedOut;
    }
}

bool releaseMutex(int id, unsigned short num) {
    sembuf op = {num, 1, SEM_UNDO};
    return semopRetrying(id, &op, 1) == 0;
}

}  // namespace SemaphoreSet
