#include "logging/log_target_lock.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fixtures/mac_fixture.h"

namespace {

const char kPath[] = "/tmp/locks/file.log";

int attachedUsers(int semid) { return semctl(semid, 0, GETVAL); }
bool setExists() { return semget(ftok(kPath, 11), 0, 0) >= 0; }

class LogTargetLockTest : public ::testing::Test {
protected:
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
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    readEnd = fds[0];
    return pid;
}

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

TEST_F(LogTargetLockTest, SecondOpenDoesNotAttachAgain) {
    orlo::LogTargetLock lock;
    ASSERT_TRUE(lock.open(kPath, 11));
    ASSERT_TRUE(lock.open(kPath, 11));
    EXPECT_EQ(attachedUsers(lock.semaphoreId()), 1);
}

TEST_F(LogTargetLockTest, CloseWithoutOpenIsTrue) {
    orlo::LogTargetLock lock;
    EXPECT_TRUE(lock.close());
    EXPECT_FALSE(lock.acquire());
}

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
    ASSERT_TRUE(mine.acquire());
    EXPECT_TRUE(mine.release());
}

TEST_F(LogTargetLockTest, SetIsMadeAgainAfterItWasRemoved) {
    {
        orlo::LogTargetLock once;
        ASSERT_TRUE(once.open(kPath, 11));
    }
    EXPECT_FALSE(setExists());
    orlo::LogTargetLock again;
    ASSERT_TRUE(again.open(kPath, 11));
    EXPECT_TRUE(again.acquire());
    EXPECT_TRUE(again.release());
}

}  // namespace
