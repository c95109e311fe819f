#include "utils/semaphore_set.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

const timespec kShortWait = {0, 20000000};

union SemArg {
    int val;
    struct semid_ds* buf;
};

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

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitForMutex : public ::testing::TestWithParam<WaitCase> {};

// Only a free mutex (exactly 1) is taken; a taken one and one raised past 1 (which would admit
// several holders) are waited for until the limit and left as they were.
TEST_P(WaitForMutex, TakesOnlyAFreeMutex) {
    const WaitCase& c = GetParam();
    int id = makeMutex(c.value);
    ASSERT_NE(id, -1);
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
    EXPECT_EQ(SemaphoreSet::waitForMutex(id, 1, kShortWait), SemaphoreSet::Wait::Failed);
}

const key_t kKey = 0x5e7;

TEST(OpenOrCreateTest, OnlyTheCreatorRunsTheInitialOperations) {
    SemaphoreSet::Opened first = SemaphoreSet::openOrCreate(kKey, 2, 0666, SemaphoreSet::Trust::Anyone, {{1, 1, 0}});
    ASSERT_NE(first.id, -1);
    EXPECT_TRUE(first.created);
    SemaphoreSet::Opened second = SemaphoreSet::openOrCreate(kKey, 2, 0666, SemaphoreSet::Trust::Anyone, {{1, 1, 0}});
    EXPECT_EQ(second.id, first.id);
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.replaced, 0);
    EXPECT_EQ(semctl(first.id, 1, GETVAL), 1);
    semctl(first.id, 0, IPC_RMID);
}

// Root's own set, closed to everyone else, is used as found; one open to all is not believed.
TEST(OpenOrCreateTest, RootOrSelfKeepsOnlyASetNobodyElseCanChange) {
    int closed = semget(kKey, 2, IPC_CREAT | IPC_EXCL | 0644);
    ASSERT_NE(closed, -1);
    SemaphoreSet::Opened kept = SemaphoreSet::openOrCreate(kKey, 2, 0644, SemaphoreSet::Trust::RootOrSelf, {});
    EXPECT_EQ(kept.id, closed);
    EXPECT_EQ(kept.replaced, 0);
    ASSERT_EQ(semctl(closed, 0, IPC_RMID), 0);

    int open = semget(kKey, 2, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_NE(open, -1);
    SemaphoreSet::Opened replaced = SemaphoreSet::openOrCreate(kKey, 2, 0644, SemaphoreSet::Trust::RootOrSelf, {});
    EXPECT_NE(replaced.id, -1);
    EXPECT_NE(replaced.id, open);
    EXPECT_TRUE(replaced.created);
    EXPECT_EQ(replaced.replaced, 1);
    EXPECT_EQ(replaced.replacedCreator, 0u);
    semctl(replaced.id, 0, IPC_RMID);
}

}  // namespace
