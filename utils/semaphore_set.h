// The one way the tool uses a System V semaphore set it shares with other processes: making
// or opening it, attaching to it and leaving it (the last to leave removes it), and waiting
// for a mutex in it. Any local user can make, change or hold a set at a known key, so a set is
// judged before it is used and no wait is without end.
#pragma once

#include <sys/sem.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace SemaphoreSet {

// The argument of semctl. glibc leaves the union to the caller, while a Mac's <sys/sem.h>
// declares `union semun` itself: ours has a name of its own, so it means the same on both.
union ControlArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// Whether `error` (an errno) says the set is gone: removed, or its identifier names none.
bool isGone(int error);

// semop, started again when a signal interrupts it; 0, or -1 with errno.
int operate(int id, sembuf* ops, size_t count);

// IPC_STAT and SETVAL; false with errno when the call fails.
bool readInfo(int id, semid_ds& info);
bool setValue(int id, unsigned short num, int value);

// Who may have made a set that is used as it is found.
enum class Trust {
    // Anyone: the set is shared with other users' processes by design.
    Anyone,
    // Root or the effective user only: a set made or owned by anybody else is removed and made
    // anew. Only its creator, its owner and root may remove such a set or change its mode.
    RootOrSelf,
};

struct Opened {
    int id = -1;                // the set's identifier, -1 when none could be had
    bool created = false;       // this call made the set and ran the initial operations on it
    int replaced = 0;           // how many unfit sets were removed from the key on the way
    uid_t replacedCreator = 0;  // the creator of the last set removed
};

// Opens the set of `key` with `count` semaphores, or makes it exclusively with `mode` and
// runs `init` on it in one semop (so only its creator ever sets initial values, and sem_otime
// then tells others the set is ready). A set of another size, and with Trust::RootOrSelf a
// set made or owned by someone else, is removed and made anew; a set that cannot be removed,
// or a key that keeps being taken, gives id -1 with errno set.
Opened openOrCreate(key_t key, int count, int mode, Trust trust, const std::vector<sembuf>& init);

// How long waitForMutex waits by default.
const timespec kDefaultWait = {3, 0};

enum class Wait { Taken, TimedOut, Failed };

// Takes the mutex `num` of set `id` (1 free, 0 taken) with SEM_UNDO, waiting at most `limit`.
// It is taken only from exactly 1, so a mutex raised above 1 by someone no longer admits two
// holders: it then times out like one that is held. Failed (errno set) when the set is gone
// or cannot be used.
Wait waitForMutex(int id, unsigned short num, const timespec& limit);

// Gives the mutex back (+1, SEM_UNDO); false with errno when the operation fails.
bool releaseMutex(int id, unsigned short num);

// What a set that its users attach to looks like.
struct Shape {
    int count = 2;             // semaphores in the set
    unsigned short users = 0;  // the semaphore that counts the attached processes
    int mode = 0666;           // of a new set
    Trust trust = Trust::Anyone;
    // The values the creator puts into the other semaphores, in the same step as its attach.
    std::vector<std::pair<unsigned short, short>> initial;
    // When a set's creator died between making it and filling it, an opener that has waited
    // for it in vain fills it (SETVAL of `initial`) instead of using it empty.
    bool fillWhenLeftEmpty = false;
};

// A set shared by the processes attached to it: the first makes it, each attach counts one
// user (with SEM_UNDO, so the kernel counts out a process that dies attached) and the last to
// detach removes it. The object does not detach by itself: its owner decides whether to.
class AttachedSet {
public:
    explicit AttachedSet(Shape shape) : shape_(std::move(shape)) {}
    AttachedSet(const AttachedSet&) = delete;
    AttachedSet& operator=(const AttachedSet&) = delete;

    // Makes or opens the set of `key` and attaches; true when attached, also when it already
    // was. A set removed between opening and attaching is made or opened again.
    bool attach(key_t key);
    // After an operation on id() failed with `error`: when the set is gone (the last other
    // user removed it just as we attached), attaches anew; true when the caller may try again.
    bool reattachIfGone(int error);
    // Detaches, removing the set when no user is left. True when not attached, and when the
    // set is left to others or removed; false when the detach or the removal fails.
    bool detach();

    int id() const { return id_; }
    bool attached() const { return id_ != -1; }
    // What the last attach found at the key (sets of others that it removed).
    const Opened& lastOpened() const { return opened_; }

private:
    bool fill(int id);

    Shape shape_;
    key_t key_ = -1;
    int id_ = -1;
    Opened opened_;
};

}  // namespace SemaphoreSet
