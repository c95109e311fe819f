/*
 * Tests orlo::LogTargetLock, a System V semaphore set keyed by ftok of a log file and project
 * number 11, against the live kernel. Semaphore 0 of the set counts attached locks, and semaphore
 * 1 is the mutex that acquire takes. Children made by spawnChild attach to the set, hold it, or
 * create it in advance, and report back through a pipe. The parent can then kill them and check
 * that their attachment or hold was undone. userMakesSet switches to uid 501 to create sets of the
 * wrong shape or state before any lock opens the key.
 */
#include "logging/log_target_lock.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include "tests/fixtures/mac_fixture.h"

namespace {

const char kPath[] = "/tmp/locks/file.log";

// Semaphore 0 holds the count of attached locks.
int attachedUsers(int semid) { return semctl(semid, 0, GETVAL); }
// semget with nsems 0 and no flags only looks up an existing set, so it fails once the set has
// been removed.
bool setExists() { return semget(ftok(kPath, 11), 0, 0) >= 0; }

class LogTargetLockTest : public ::testing::Test {
protected:
    // ftok needs the file to exist, so every test starts with an empty one.
    void SetUp() override { fixture::writeFile(kPath, ""); }
};

// Runs `body` in a child that reports through the pipe it is given, and returns the child.
template <typename Body>
pid_t spawnChild(int& readEnd, Body body) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The child writes its answer and usually pauses; _exit then skips the atexit handlers and
        // gtest state copied into it.
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    readEnd = fds[0];
    return pid;
}

// The count follows each open and close, and the close that brings it to zero removes the set.
TEST_F(LogTargetLockTest, TwoUsersShareOneSetAndTheLastRemovesIt) {
    orlo::LogTargetLock first;
    orlo::LogTargetLock second;
    ASSERT_TRUE(first.open(kPath, 11));
    ASSERT_TRUE(second.open(kPath, 11));
    EXPECT_EQ(first.semaphoreId(), second.semaphoreId());
    EXPECT_EQ(attachedUsers(first.semaphoreId()), 2);
    int id = first.semaphoreId();
    EXPECT_TRUE(first.close());
    EXPECT_EQ(attachedUsers(id), 1);
    EXPECT_TRUE(second.close());
    EXPECT_FALSE(setExists());
}

// A second open on a lock that is already attached leaves the count at 1.
TEST_F(LogTargetLockTest, SecondOpenDoesNotAttachAgain) {
    orlo::LogTargetLock lock;
    ASSERT_TRUE(lock.open(kPath, 11));
    ASSERT_TRUE(lock.open(kPath, 11));
    EXPECT_EQ(attachedUsers(lock.semaphoreId()), 1);
}

// close on a lock that was never opened succeeds, while acquire fails because there is no set.
TEST_F(LogTargetLockTest, CloseWithoutOpenIsTrue) {
    orlo::LogTargetLock lock;
    EXPECT_TRUE(lock.close());
    EXPECT_FALSE(lock.acquire());
}

// ftok fails for a missing file, so open fails and nothing is attached.
TEST_F(LogTargetLockTest, OpenOfMissingFileFails) {
    orlo::LogTargetLock lock;
    EXPECT_FALSE(lock.open("/tmp/locks/missing.log", 11));
    EXPECT_FALSE(lock.isAttached());
}

TEST_F(LogTargetLockTest, ProcessThatDiesAttachedIsCountedOut) {
    orlo::LogTargetLock mine;
    ASSERT_TRUE(mine.open(kPath, 11));
    int readEnd = -1;
    pid_t child = spawnChild(readEnd, [](int out) {
        orlo::LogTargetLock theirs;
        char ok = theirs.open(kPath, 11) ? 'y' : 'n';
        if (write(out, &ok, 1) != 1) _exit(2);
        pause();
    });
    char answer = 0;
    ASSERT_EQ(read(readEnd, &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(attachedUsers(mine.semaphoreId()), 2);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(readEnd);
    // The kernel undid the killed child's attachment, so the count fell from 2 to 1 and mine's
    // close removes the set.
    EXPECT_EQ(attachedUsers(mine.semaphoreId()), 1);
    EXPECT_TRUE(mine.close());
    EXPECT_FALSE(setExists());
}

TEST_F(LogTargetLockTest, HolderKilledWhileHoldingDoesNotBlockOthers) {
    orlo::LogTargetLock mine;
    ASSERT_TRUE(mine.open(kPath, 11));
    int readEnd = -1;
    pid_t child = spawnChild(readEnd, [](int out) {
        orlo::LogTargetLock theirs;
        char ok = theirs.open(kPath, 11) && theirs.acquire() ? 'y' : 'n';
        if (write(out, &ok, 1) != 1) _exit(2);
        pause();
    });
    char answer = 0;
    ASSERT_EQ(read(readEnd, &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(semctl(mine.semaphoreId(), 1, GETVAL), 0);  // held by the child
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(readEnd);
    // The child was killed holding the mutex at 0. The kernel gave it back, so acquire succeeds
    // here.
    ASSERT_TRUE(mine.acquire());
    EXPECT_TRUE(mine.release());
}

TEST_F(LogTargetLockTest, SetIsMadeAgainAfterItWasRemoved) {
    {
        orlo::LogTargetLock once;
        ASSERT_TRUE(once.open(kPath, 11));
    }
    // Destroying once detached the last user, which removed the set; a later open makes a fresh
    // one that works.
    EXPECT_FALSE(setExists());
    orlo::LogTargetLock again;
    ASSERT_TRUE(again.open(kPath, 11));
    EXPECT_TRUE(again.acquire());
    EXPECT_TRUE(again.release());
}

// A user of the console makes the set at a log file's key before root does, as the console
// user's own processes may. `mutex` is the value the user leaves the mutex at (0: taken for
// ever, without undo; above 1: raised with SETVAL); -1 for a set of one semaphore.
void userMakesSet(int mutex) {
    int readEnd = -1;
    pid_t child = spawnChild(readEnd, [mutex](int out) {
        char ok = 'n';
        // setgid must come before setuid, because at uid 501 the process may no longer change its
        // group.
        if (setgid(20) == 0 && setuid(501) == 0) {
            // IPC_EXCL makes this child the one that creates the set. Mode 0666 lets root open it
            // later.
            int id = semget(ftok(kPath, 11), mutex < 0 ? 1 : 2, IPC_CREAT | IPC_EXCL | 0666);
            union {
                int val;
                struct semid_ds* buf;
            } arg;
            arg.val = mutex;
            if (id != -1 && (mutex < 0 || semctl(id, 1, SETVAL, arg) == 0)) ok = 'y';
        }
        if (write(out, &ok, 1) != 1) _exit(2);
    });
    char answer = 0;
    ASSERT_EQ(read(readEnd, &answer, 1), 1);
    close(readEnd);
    // The child is reaped before the answer is checked, so none is left behind on failure.
    waitpid(child, nullptr, 0);
    ASSERT_EQ(answer, 'y');
}

// 20 ms, written in nanoseconds.
const timespec kShortWait = {0, 20000000};

struct StuckCase {
    const char* name;
    int mutex;
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class StuckMutex : public LogTargetLockTest, public ::testing::WithParamInterface<StuckCase> {};

// No writer waits for such a mutex without end, none takes it (a raised mutex would admit
// several), and after one wait in vain the process does not wait for that set again.
TEST_P(StuckMutex, IsGivenUpAfterTheWaitLimitAndNeverTaken) {
    userMakesSet(GetParam().mutex);
    orlo::LogTargetLock mine;
    mine.setWaitLimit(kShortWait);
    ASSERT_TRUE(mine.open(kPath, 11));
    EXPECT_FALSE(mine.acquire());
    orlo::LogTargetLock second;
    // An hour's limit would stall the test if this lock waited. It fails at once because the
    // process has already given up on this set.
    second.setWaitLimit({3600, 0});
    ASSERT_TRUE(second.open(kPath, 11));
    EXPECT_FALSE(second.acquire()) << "a second wait in the same process";
    // The mutex still has the user's value, so neither lock took it or reset it.
    EXPECT_EQ(semctl(mine.semaphoreId(), 1, GETVAL), GetParam().mutex);
}

INSTANTIATE_TEST_SUITE_P(Table, StuckMutex,
                         ::testing::Values(StuckCase{"TakenWithoutUndoByAUserWhoLeft", 0},
                                           StuckCase{"RaisedPastOne", 5}));

// A one-semaphore set made by the user is replaced: open gets a different id, and the lock then
// works.
TEST_F(LogTargetLockTest, SetOfAnotherShapeMadeByAUserIsMadeAnew) {
    userMakesSet(-1);
    int foreign = semget(ftok(kPath, 11), 0, 0);
    ASSERT_NE(foreign, -1);
    orlo::LogTargetLock lock;
    lock.setWaitLimit(kShortWait);
    ASSERT_TRUE(lock.open(kPath, 11));
    EXPECT_NE(lock.semaphoreId(), foreign);
    EXPECT_TRUE(lock.acquire());
    EXPECT_TRUE(lock.release());
}

}  // namespace
