// The one way the tool opens a System V semaphore set it shares with other processes, and
// the one way it waits for a mutex in such a set. Any local user can make, change or hold a
// set at a known key, so a set is judged before it is used and no wait is without end.
#pragma once

#include <sys/sem.h>
#include <sys/types.h>
#include <time.h>

#include <vector>

namespace SemaphoreSet {

// Who may have made a set that is used as it is found.
enum class Trust {
    // Anyone: the set is shared with other users' processes by design.
    Anyone,
    // Root or the effective user only, and nobody else may change it; any other set at the
    // key is removed and made anew.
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
// set made by someone else or open to changes by others, is removed and made anew; a set
// that cannot be removed, or a key that keeps being taken, gives id -1 with errno set.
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

}  // namespace SemaphoreSet
