/*
 * Exercises SemaphoreSet's System V semaphore helpers. waitForMutex and releaseMutex use one
 * semaphore of a set as a mutex. openOrCreate opens a set by key or creates it, and runs the
 * initial operations only when it created the set. AttachedSet counts its users in semaphore 0 and
 * removes the set when the last one detaches. Several tests fork a child to act as another process
 * or user. Each test removes the sets it made so the shared key is free for the next.
 */
#include "utils/semaphore_set.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

namespace {

// 20 ms: the waits meant to time out end quickly.
const timespec kShortWait = {0, 20000000};

// semctl's fourth argument for SETVAL is this union, which POSIX leaves to the application to
// declare.
union SemArg {
    int val;
    struct semid_ds* buf;
};

// Makes a private two-semaphore set and sets semaphore 1, the one the tests wait on, to value.
// Semaphore 0 is left as created. Returns -1 if semget fails, without calling semctl.
int makeMutex(int value) {
    int id = semget(IPC_PRIVATE, 2, 0600);
    SemArg arg;
    arg.val = value;
    if (id != -1) semctl(id, 1, SETVAL, arg);
    return id;
}

struct WaitCase {
    const char* name;
    int value;
    SemaphoreSet::Wait expected;
    int valueAfter;
};

// Gives each parameterised case its name in gtest output.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitForMutex : public ::testing::TestWithParam<WaitCase> {};

// Only a free mutex (exactly 1) is taken; a taken one and one raised past 1 (which would admit
// several holders) are waited for until the limit and left as they were.
TEST_P(WaitForMutex, TakesOnlyAFreeMutex) {
    const WaitCase& c = GetParam();
    int id = makeMutex(c.value);
    ASSERT_NE(id, -1);
    // Value 1 is taken and left at 0; value 0 and value 5 both time out and keep their values.
    EXPECT_EQ(SemaphoreSet::waitForMutex(id, 1, kShortWait), c.expected);
    EXPECT_EQ(semctl(id, 1, GETVAL), c.valueAfter);
    semctl(id, 0, IPC_RMID);
}

INSTANTIATE_TEST_SUITE_P(Table, WaitForMutex,
                         ::testing::Values(WaitCase{"Free", 1, SemaphoreSet::Wait::Taken, 0},
                                           WaitCase{"Taken", 0, SemaphoreSet::Wait::TimedOut, 0},
                                           WaitCase{"RaisedPastOne", 5, SemaphoreSet::Wait::TimedOut, 5}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(WaitForMutexTest, ARemovedSetFails) {
    int id = makeMutex(1);
    ASSERT_NE(id, -1);
    ASSERT_EQ(semctl(id, 0, IPC_RMID), 0);
    // Waiting on the id of a removed set gives Failed, not TimedOut.
    EXPECT_EQ(SemaphoreSet::waitForMutex(id, 1, kShortWait), SemaphoreSet::Wait::Failed);
}

// Every keyed test here uses this key, so each must remove its set before it ends, or the next one
// finds it already there.
const key_t kKey = 0x5e7;

TEST(OpenOrCreateTest, OnlyTheCreatorRunsTheInitialOperations) {
    SemaphoreSet::Opened first = SemaphoreSet::openOrCreate(kKey, 2, 0666, SemaphoreSet::Trust::Anyone, {{1, 1, 0}});
    ASSERT_NE(first.id, -1);
    EXPECT_TRUE(first.created);
    SemaphoreSet::Opened second = SemaphoreSet::openOrCreate(kKey, 2, 0666, SemaphoreSet::Trust::Anyone, {{1, 1, 0}});
    EXPECT_EQ(second.id, first.id);
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.replaced, 0);
    // Semaphore 1 reads 1 after both calls, so the initial operations ran once, for the creator
    // only.
    EXPECT_EQ(semctl(first.id, 1, GETVAL), 1);
    semctl(first.id, 0, IPC_RMID);
}

// Root's own set is used as found whatever its mode (only root may remove it or change its
// mode); one a user made is not believed.
TEST(OpenOrCreateTest, RootOrSelfKeepsOnlyASetNobodyElseCanChange) {
    // A set root made itself is kept as found, whether others may write it or not, and nothing is
    // replaced.
    for (int mode : {0644, 0666}) {
        int roots = semget(kKey, 2, IPC_CREAT | IPC_EXCL | mode);
        ASSERT_NE(roots, -1);
        SemaphoreSet::Opened kept = SemaphoreSet::openOrCreate(kKey, 2, 0666, SemaphoreSet::Trust::RootOrSelf, {});
        EXPECT_EQ(kept.id, roots) << std::oct << mode;
        EXPECT_EQ(kept.replaced, 0);
        ASSERT_EQ(semctl(roots, 0, IPC_RMID), 0);
    }

    const pid_t user = fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        // setgid comes before setuid because once the uid is 501 the process may no longer change
        // its group. Exit status 0 means the child created the set as that user.
        _exit(setgid(20) == 0 && setuid(501) == 0 && semget(kKey, 2, IPC_CREAT | IPC_EXCL | 0666) != -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(user, &status, 0), user);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int users = semget(kKey, 0, 0);
    ASSERT_NE(users, -1);
    // Under RootOrSelf, a set another user made is replaced. The result has a new id, created is
    // true, one set was replaced, and that set's creator uid, 501, is reported.
    SemaphoreSet::Opened replaced = SemaphoreSet::openOrCreate(kKey, 2, 0666, SemaphoreSet::Trust::RootOrSelf, {});
    EXPECT_NE(replaced.id, -1);
    EXPECT_NE(replaced.id, users);
    EXPECT_TRUE(replaced.created);
    EXPECT_EQ(replaced.replaced, 1);
    EXPECT_EQ(replaced.replacedCreator, 501u);
    semctl(replaced.id, 0, IPC_RMID);
}

// A mutex held by another process when the wait starts is taken once it is given back.
TEST(WaitForMutexTest, AMutexGivenBackDuringTheWaitIsTaken) {
    int id = makeMutex(1);
    ASSERT_NE(id, -1);
    int held[2], giveBack[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(giveBack), 0);
    // Flushing stdio before fork stops buffered output from being written twice, once by each
    // process.
    fflush(nullptr);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The child takes the mutex and reports through held, then waits on giveBack before
        // releasing. So the parent's first wait is sure to meet a held mutex and time out.
        char c = SemaphoreSet::waitForMutex(id, 1, kShortWait) == SemaphoreSet::Wait::Taken ? 'y' : 'n';
        if (write(held[1], &c, 1) != 1) _exit(2);
        if (read(giveBack[0], &c, 1) != 1) _exit(2);
        _exit(SemaphoreSet::releaseMutex(id, 1) ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(SemaphoreSet::waitForMutex(id, 1, kShortWait), SemaphoreSet::Wait::TimedOut);
    ASSERT_EQ(write(giveBack[1], "g", 1), 1);
    // The limit is an hour, but the wait is expected to end as soon as the child releases the
    // mutex.
    EXPECT_EQ(SemaphoreSet::waitForMutex(id, 1, {3600, 0}), SemaphoreSet::Wait::Taken);
    int status = 0;
    EXPECT_EQ(waitpid(holder, &status, 0), holder);
    // 0 afterwards: the parent now holds the mutex.
    EXPECT_EQ(semctl(id, 1, GETVAL), 0);
    semctl(id, 0, IPC_RMID);
    for (int fd : {held[0], held[1], giveBack[0], giveBack[1]}) close(fd);
}

// A shape that counts users in semaphore 0 and has the creator fill semaphore 1, as the attach
// tests read back.
SemaphoreSet::Shape counted() {
    SemaphoreSet::Shape shape;
    shape.users = 0;
    shape.initial = {{1, 1}};
    return shape;
}

TEST(AttachedSetTest, EachUserIsCountedAndTheLastToDetachRemovesTheSet) {
    SemaphoreSet::AttachedSet first(counted()), second(counted());
    ASSERT_TRUE(first.attach(kKey));
    EXPECT_TRUE(first.lastOpened().created);
    ASSERT_TRUE(second.attach(kKey));
    EXPECT_EQ(second.id(), first.id());
    // A second attach by an already attached object succeeds without counting again, as the count
    // of 2 below shows.
    EXPECT_TRUE(second.attach(kKey)) << "attached already";
    const int id = first.id();
    EXPECT_EQ(semctl(id, 0, GETVAL), 2);
    EXPECT_EQ(semctl(id, 1, GETVAL), 1) << "filled once, by its creator";
    EXPECT_TRUE(first.detach());
    EXPECT_FALSE(first.attached());
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    EXPECT_TRUE(second.detach());
    // After the last detach the key no longer opens any set.
    EXPECT_EQ(semget(kKey, 0, 0), -1);
    EXPECT_TRUE(second.detach()) << "not attached";
}

TEST(AttachedSetTest, ASetRemovedUnderAUserIsMadeAgain) {
    SemaphoreSet::AttachedSet user(counted());
    ASSERT_TRUE(user.attach(kKey));
    const int removed = user.id();
    // An errno that does not mean a removed set leaves the attachment as it is and returns false.
    EXPECT_FALSE(user.reattachIfGone(EAGAIN)) << "not gone";
    EXPECT_EQ(user.id(), removed);
    ASSERT_EQ(semctl(removed, 0, IPC_RMID), 0);
    sembuf probe = {1, 0, IPC_NOWAIT};
    // Probing the removed id fails, and the errno it leaves is what reattachIfGone judges by.
    ASSERT_NE(SemaphoreSet::operate(removed, &probe, 1), 0);
    ASSERT_TRUE(user.reattachIfGone(errno));
    EXPECT_NE(user.id(), -1);
    EXPECT_EQ(semget(kKey, 0, 0), user.id());
    // The remade set counts this user once and has its semaphore 1 filled again.
    EXPECT_EQ(semctl(user.id(), 0, GETVAL), 1);
    EXPECT_EQ(semctl(user.id(), 1, GETVAL), 1);
    EXPECT_TRUE(user.detach());
}

}  // namespace
