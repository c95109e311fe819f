// The launcher's logger is the process's once it is made; memory running out while it is being
// made leaves nothing of it behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "logging/launcher_logger.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "tests/fixtures/failing_new.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

TEST(LauncherLoggerMemoryTest, MemoryRunningOutWhileTheLoggerIsMadeLeavesNothingBehind) {
    // What is made once per process, made now: a target's environment header, and the
    // registry's entry for the logger's name (which the registry keeps, as it keeps its targets).
    ASSERT_EQ(orlo::LogTargetRegistry::instance()->addTarget(new orlo::LogTargetDefault("OSU")), 1);
    Logger* logger = nullptr;
    failEachAllocationInTurn([&logger] { logger = Logger::getInstance(); },
                             [&logger](const FailedAllocationRun& run) {
                                 if (logger != nullptr) return;
                                 EXPECT_TRUE(run.failed);
                                 EXPECT_EQ(gLiveAllocations, run.liveBefore)
                                     << "allocation " << run.n << " failed and left memory behind";
                             });
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(orlo::LogTargetRegistry::instance()->targets("OSU").size(), 2u);
}

}  // namespace
