#include "utils/locks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/mac_fixture.h"
#include "utils/tool_identity.h"

namespace {

const int kProjectId = 0x4c06a4;

int setOnTmp() { return semget(ftok("/tmp", kProjectId), 0, 0); }

// A child process that runs `body` and parks until the parent lets it go (closing the
// pipe) or kills it. Its first written byte tells the parent it is ready.
class Child {
public:
    explicit Child(const std::function<char()>& body) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) abort();
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(release[1]);
            char result = body();
            if (write(ready[1], &result, 1) != 1) _exit(3);
            char ignored;
            while (read(release[0], &ignored, 1) > 0) {}
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        readyFd = ready[0];
        releaseFd = release[1];
    }
    char waitReady() {
        char c = 0;
        if (read(readyFd, &c, 1) != 1) return 0;
        return c;
    }
    int finish() {
        if (releaseFd >= 0) close(releaseFd);
        releaseFd = -1;
        return reap();
    }
    void kill9() {
        kill(pid, SIGKILL);
        reap();
    }
    ~Child() {
        if (pid > 0) kill9();
        close(readyFd);
        if (releaseFd >= 0) close(releaseFd);
    }

private:
    int reap() {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        pid = -1;
        return status;
    }
    pid_t pid = -1;
    int readyFd = -1;
    int releaseFd = -1;
};

// Children keep their parent's lock objects; they hold their own in a scope of their own.
char holdLock(int maxHolders) {
    ODBSemaphoreLock* lock = new ODBSemaphoreLock(kProjectId, maxHolders, 0);
    return lock->acquire() ? 'y' : 'n';  // kept until the process ends
}

TEST(ODBSemaphoreLockTest, SecondProcessSeesTheLockHeld) {
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    ASSERT_TRUE(lock.isUsable());
    EXPECT_FALSE(lock.isHeldByOther());
    ASSERT_TRUE(lock.acquire());
    Child second([] {
        ODBSemaphoreLock other(kProjectId, 1, 0);
        if (!other.isHeldByOther()) return 'f';
        return other.acquire() ? 'a' : 'h';
    });
    EXPECT_EQ(second.waitReady(), 'h');
    second.finish();
}

TEST(ODBSemaphoreLockTest, HolderItselfCountsAsHeld) {
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    ASSERT_TRUE(lock.acquire());
    EXPECT_TRUE(lock.isHeldByOther());
    EXPECT_FALSE(lock.acquire());
    EXPECT_TRUE(lock.release());
    EXPECT_FALSE(lock.isHeldByOther());
}

// main tells a running instance (exit 5) from a broken lock (exit 6) by what acquire says.
TEST(ODBSemaphoreLockTest, AcquireSaysWhyItFailed) {
    Child holder([] { return holdLock(1); });
    ASSERT_EQ(holder.waitReady(), 'y');
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    ASSERT_TRUE(lock.isUsable());
    EXPECT_EQ(lock.acquire().outcome, LockAttempt::kNoFreeSlot);
    holder.kill9();
    EXPECT_EQ(lock.acquire().outcome, LockAttempt::kTaken);

    ODBSemaphoreLock unusable(kProjectId, 0, 0);
    ASSERT_FALSE(unusable.isUsable());
    EXPECT_EQ(unusable.acquire().outcome, LockAttempt::kFailed);
}

TEST(ODBSemaphoreLockTest, KilledHolderFreesTheSlot) {
    Child holder([] { return holdLock(1); });
    ASSERT_EQ(holder.waitReady(), 'y');
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    EXPECT_TRUE(lock.isHeldByOther());
    EXPECT_FALSE(lock.acquire());
    holder.kill9();
    EXPECT_FALSE(lock.isHeldByOther());
    EXPECT_TRUE(lock.acquire());
    EXPECT_EQ(semctl(setOnTmp(), 1, GETVAL), 1) << "the killed process is detached";
}

TEST(ODBSemaphoreLockTest, LastDetachRemovesTheSet) {
    {
        ODBSemaphoreLock lock(kProjectId, 1, 0);
        ASSERT_TRUE(lock.acquire());
        Child other([] {
            ODBSemaphoreLock* attached = new ODBSemaphoreLock(kProjectId, 1, 0);
            return attached->isUsable() ? 'u' : 'x';
        });
        ASSERT_EQ(other.waitReady(), 'u');
        { ODBSemaphoreLock second(kProjectId, 1, 0); }
        EXPECT_NE(setOnTmp(), -1) << "still attached: this test and the child";
        other.finish();
        EXPECT_NE(setOnTmp(), -1) << "still attached: this test";
    }
    EXPECT_EQ(setOnTmp(), -1);
    EXPECT_EQ(errno, ENOENT);
    ODBSemaphoreLock fresh(kProjectId, 1, 0);
    EXPECT_FALSE(fresh.isHeldByOther());
    EXPECT_EQ(semctl(setOnTmp(), 0, GETVAL), 1);
    EXPECT_TRUE(fresh.acquire());
}

TEST(ODBSemaphoreLockTest, ReleaseWithoutAcquireChangesNothing) {
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    EXPECT_TRUE(lock.release());
    EXPECT_EQ(semctl(setOnTmp(), 0, GETVAL), 1);
}

TEST(ODBSemaphoreLockTest, SeveralHolders) {
    ODBSemaphoreLock lock(kProjectId, 2, 0);
    ASSERT_TRUE(lock.acquire());
    Child second([] { return holdLock(2); });
    EXPECT_EQ(second.waitReady(), 'y');
    Child third([] { return holdLock(2); });
    EXPECT_EQ(third.waitReady(), 'n');
}

TEST(ODBSemaphoreLockTest, ProcessesStartingTogetherAdmitExactlyOne) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 8; ++i) {
        int gateFd = gate[0], gateWriteFd = gate[1];
        children.push_back(std::make_unique<Child>([gateFd, gateWriteFd] {
            close(gateWriteFd);
            char c;
            while (read(gateFd, &c, 1) > 0) {}
            return holdLock(1);
        }));
    }
    close(gate[0]);
    close(gate[1]);  // all children go at once
    int admitted = 0;
    for (auto& child : children) admitted += child->waitReady() == 'y' ? 1 : 0;
    EXPECT_EQ(admitted, 1);
}

TEST(ODBSemaphoreLockTest, SetLeftUninitialisedByADeadCreatorIsTakenOver) {
    ASSERT_NE(semget(ftok("/tmp", kProjectId), 2, IPC_CREAT | IPC_EXCL | 0644), -1);
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    ASSERT_TRUE(lock.isUsable());
    EXPECT_FALSE(lock.isHeldByOther());
    EXPECT_TRUE(lock.acquire());
}

// Sets at the single-instance key that root's processes did not leave as they make it: each
// holds the one slot for ever (taken and attached without undo), as a user who then left would
// leave it. A set a user made (or one of another shape) is removed and made anew; root's own
// set, open to everyone as every instance of the tool makes it, stays.
struct ForeignSetCase {
    const char* name;
    uid_t creator;
    int mode;
    int semaphores;
    bool replaced;
};

void PrintTo(const ForeignSetCase& c, std::ostream* os) { *os << c.name; }

class ForeignSet : public ::testing::TestWithParam<ForeignSetCase> {};

TEST_P(ForeignSet, IsReplacedLoggedAndTheRunGoesOn) {
    const ForeignSetCase& c = GetParam();
    Child maker([&c] {
        if (c.creator != 0 && (setgid(20) != 0 || setuid(c.creator) != 0)) return 'u';
        int id = semget(ftok("/tmp", kProjectId), c.semaphores, IPC_CREAT | IPC_EXCL | c.mode);
        if (id == -1) return 'x';
        if (c.semaphores == 2) {
            struct sembuf leave[2] = {{0, 1, 0}, {1, 1, 0}};
            struct sembuf take = {0, -1, 0};
            if (semop(id, leave, 2) != 0 || semop(id, &take, 1) != 0) return 'x';
        }
        return 'y';
    });
    ASSERT_EQ(maker.waitReady(), 'y');
    maker.finish();
    int foreign = setOnTmp();
    ASSERT_NE(foreign, -1);

    fixture::HookCapture hook(fixture::HookCapture::kLogHookAndUtilities);
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    ASSERT_TRUE(lock.isUsable());
    if (!c.replaced) {
        EXPECT_EQ(setOnTmp(), foreign);
        EXPECT_TRUE(lock.isHeldByOther());
        EXPECT_FALSE(lock.isHeldByInstance()) << "its holder has ended";
        EXPECT_EQ(lock.acquire().outcome, LockAttempt::kNoFreeSlot);
        EXPECT_FALSE(hook.contains("Removed a semaphore set")) << hook.dump();
        return;
    }
    EXPECT_FALSE(lock.isHeldByOther());
    EXPECT_TRUE(lock.acquire());
    EXPECT_NE(setOnTmp(), foreign);
    EXPECT_EQ(semctl(foreign, 0, GETVAL), -1) << "the foreign set is removed";
    EXPECT_TRUE(hook.contains("Removed a semaphore set made by user " + std::to_string(c.creator) +
                              " at the single-instance key"))
        << hook.dump();

    struct semid_ds info;
    union {
        int val;
        struct semid_ds* buf;
    } arg;
    arg.buf = &info;
    ASSERT_EQ(semctl(setOnTmp(), 0, IPC_STAT, arg), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0666u) << "made as every instance of the tool makes it";
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignSet,
                         ::testing::Values(ForeignSetCase{"MadeByAUser", 501, 0666, 2, true},
                                           ForeignSetCase{"MadeByAUserForHimselfOnly", 501, 0600, 2, true},
                                           ForeignSetCase{"MadeByRootButOpenToEveryone", 0, 0666, 2, false},
                                           ForeignSetCase{"OfAnotherShape", 501, 0666, 1, true}));

// The last instance removes the set just after a new one attached to it: the new one makes the
// set again and takes its slot there.
TEST(ODBSemaphoreLockTest, SetRemovedUnderTheLockIsMadeAgain) {
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    ASSERT_TRUE(lock.isUsable());
    const int removed = setOnTmp();
    ASSERT_EQ(semctl(removed, 0, IPC_RMID), 0);
    EXPECT_FALSE(lock.isHeldByOther());
    EXPECT_TRUE(lock.acquire());
    EXPECT_NE(setOnTmp(), -1);
    EXPECT_EQ(semctl(setOnTmp(), 0, GETVAL), 0) << "the slot of the new set is taken";
    EXPECT_EQ(semctl(setOnTmp(), 1, GETVAL), 1) << "attached once";
}

// The set removed under the lock while no new one can be made (the sandbox's own IPC namespace
// then allows none).
TEST(ODBSemaphoreLockTest, UnreadableCountIsNotAHolder) {
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    ASSERT_TRUE(lock.isUsable());
    const std::string limits = fixture::readFile("/proc/sys/kernel/sem");
    fixture::writeFile("/proc/sys/kernel/sem", "250 32000 32 0\n");
    ASSERT_EQ(semctl(setOnTmp(), 0, IPC_RMID), 0);
    EXPECT_FALSE(lock.isHeldByOther());
    EXPECT_FALSE(lock.acquire());
    fixture::writeFile("/proc/sys/kernel/sem", limits);
}

// Who holds the slot tells an instance of the tool (a process of the tool's name whose real and
// effective users are root) from anything else that took the slot of a set open to everyone: a
// user, a set-uid program of root's that a user started (through a link named after the tool,
// it bears the tool's name), or a process of root's that is not the tool (a user's process
// that took the slot, its number then taken by root's).
struct SlotHolderCase {
    const char* name;
    const char* processName;
    uid_t realUser;
    uid_t effectiveUser;
    bool isInstance;
};

void PrintTo(const SlotHolderCase& c, std::ostream* os) { *os << c.name; }

class SlotHolder : public ::testing::TestWithParam<SlotHolderCase> {};

TEST_P(SlotHolder, IsAnInstanceOnlyWhenTheToolRunByRootHoldsIt) {
    const SlotHolderCase& c = GetParam();
    ODBSemaphoreLock lock(kProjectId, 1, 0);
    ASSERT_TRUE(lock.isUsable());
    EXPECT_FALSE(lock.isHeldByInstance());
    Child holder([&c] {
        if (prctl(PR_SET_NAME, c.processName) != 0) return 'n';
        if ((c.realUser != 0 || c.effectiveUser != 0) && setgid(20) != 0) return 'u';
        if (setresuid(c.realUser, c.effectiveUser, c.effectiveUser) != 0) return 'u';
        struct sembuf take = {0, -1, SEM_UNDO | IPC_NOWAIT};
        return semop(setOnTmp(), &take, 1) == 0 ? 'y' : 'n';
    });
    ASSERT_EQ(holder.waitReady(), 'y');
    EXPECT_TRUE(lock.isHeldByOther());
    EXPECT_EQ(lock.isHeldByInstance(), c.isInstance);
    holder.finish();
    EXPECT_FALSE(lock.isHeldByInstance()) << "given back as the holder ended";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotHolder,
    ::testing::Values(SlotHolderCase{"ToolRunByRoot", ToolIdentity::kToolName, 0, 0, true},
                      SlotHolderCase{"ToolRunByAUser", ToolIdentity::kToolName, 501, 501, false},
                      SlotHolderCase{"SetUidRootProgramAUserStarted", ToolIdentity::kToolName, 501, 0, false},
                      SlotHolderCase{"RootsProcessActingAsAUser", ToolIdentity::kToolName, 0, 501, false},
                      SlotHolderCase{"AnotherProgramOfRoot", "sleep", 0, 0, false},
                      SlotHolderCase{"ProgramOfRootWithAShorterName", "OmbixUninstall", 0, 0, false},
                      SlotHolderCase{"User", "sleep", 501, 501, false}),
    [](const ::testing::TestParamInfo<SlotHolderCase>& info) { return std::string(info.param.name); });

// The tool itself, run by root, holds the slot: it is no other instance.
TEST(ODBSemaphoreLockTest, OwnSlotIsNoOtherInstance) {
    Child self([] {
        if (prctl(PR_SET_NAME, ToolIdentity::kToolName) != 0) return 'n';
        ODBSemaphoreLock lock(kProjectId, 1, 0);
        if (!lock.acquire() || !lock.isHeldByOther()) return 'n';
        return lock.isHeldByInstance() ? 'i' : 'y';
    });
    EXPECT_EQ(self.waitReady(), 'y');
    self.finish();
}

TEST(InstanceFileLockTest, OneProcessAtATimeHoldsIt) {
    InstanceFileLock mine("/var/run", "test.lock");
    ASSERT_EQ(mine.acquire().outcome, LockAttempt::kTaken);
    EXPECT_EQ(mine.acquire().outcome, LockAttempt::kTaken) << "held already";
    Child other([] {
        InstanceFileLock theirs("/var/run", "test.lock");
        return theirs.acquire().outcome == LockAttempt::kNoFreeSlot ? 'b' : 'x';
    });
    EXPECT_EQ(other.waitReady(), 'b');
    other.finish();
}

TEST(InstanceFileLockTest, AnEndedHolderLeavesItFree) {
    Child holder([] {
        InstanceFileLock* kept = new InstanceFileLock("/var/run", "test.lock");
        return kept->acquire().outcome == LockAttempt::kTaken ? 'y' : 'x';
    });
    ASSERT_EQ(holder.waitReady(), 'y');
    InstanceFileLock mine("/var/run", "test.lock");
    EXPECT_EQ(mine.acquire().outcome, LockAttempt::kNoFreeSlot);
    holder.kill9();
    EXPECT_EQ(mine.acquire().outcome, LockAttempt::kTaken);
}

TEST(ODBSemaphoreLockTest, MissingKeyFolderMakesTheLockUnusable) {
    fixture::removeTree("/Users/tester");
    ODBSemaphoreLock lock(kProjectId, 1, 1);
    EXPECT_FALSE(lock.isUsable());
    EXPECT_FALSE(lock.acquire());
    EXPECT_FALSE(lock.isHeldByOther());
    EXPECT_TRUE(lock.release());
}

TEST(ODBSemaphoreLockTest, HomeFolderKeyIsNotTheTmpKey) {
    ODBSemaphoreLock home(kProjectId, 1, 1);
    ASSERT_TRUE(home.isUsable());
    ASSERT_TRUE(home.acquire());
    ODBSemaphoreLock tmp(kProjectId, 1, 0);
    EXPECT_FALSE(tmp.isHeldByOther());
}

TEST(NamedLockTest, EmptyNameIsAPlainMutex) {
    NamedLock lock("");
    EXPECT_TRUE(lock.isMutex());
    EXPECT_EQ(lock.getName(), "");
    EXPECT_EQ(lock.lock(), 0);
    EXPECT_EQ(lock.unlock(), 0);
}

TEST(NamedLockTest, NamedLockIsRecursiveAndCarriesItsName) {
    NamedLock lock("LogHook");
    EXPECT_FALSE(lock.isMutex());
    EXPECT_EQ(lock.getName(), "LogHook");
    EXPECT_EQ(lock.lock(), 0);
    EXPECT_EQ(lock.lock(), 0);
    EXPECT_EQ(lock.unlock(), 0);
    EXPECT_EQ(lock.unlock(), 0);
    EXPECT_NE(lock.unlock(), 0) << "no longer held";
}

TEST(NamedLockTest, GuardHoldsForItsScope) {
    NamedLock lock("Scoped");
    {
        NamedLockGuard guard(&lock);
        EXPECT_EQ(lock.lock(), 0);
        EXPECT_EQ(lock.unlock(), 0);
    }
    EXPECT_NE(lock.unlock(), 0) << "the guard unlocked it";
}

}  // namespace
