/*
 * Runs the desktop uninstaller through NBDProduct::uninstall against fake engines from the
 * fixtures. Each fake engine records its arguments and working folder in kRecord when it runs. The
 * tests check the returned result, the recorded runs and the lines logged through HookCapture. The
 * parameterised test covers several exit statuses, and the plain tests cover an uninstaller that
 * is missing, not executable or world-writable, where nothing may run.
 */
#include "uninstaller/nbd_product.h"

#include <gtest/gtest.h>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const char* const kRecord = "/var/root/engine-record.txt";
// The path as the code reports it in the log, with the doubled slash kept; the working folder
// checked below has that slash collapsed.
const char* const kUninstallerAsFound =
    "/Applications/Utilities/Ombix Nimbara//Utils/Nimbara Uninstaller.app/Contents/MacOS/Nimbara Uninstaller";

const std::map<std::string, std::string> kDesktopApp = {
    {"SAPCode", "ZNBD"}, {"BaseVersion", "6.0"}, {"Platform", "osx10-64"}};

struct StatusCase {
    int exitStatus;
    bool removed;
    // The code the log line reports. In the cases below it equals the exit status read as a signed
    // byte, so 130 gives 130 - 256 = -126 and 255 gives 255 - 256 = -1.
    int loggedCode;
};

class NBDProductStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(NBDProductStatusTest, OnlyExitStatusZeroCountsAsRemoved) {
    const StatusCase& c = GetParam();
    fixture::HookCapture log;
    fixture::makeFakeEngine(fixture::kDesktopUninstaller, c.exitStatus, kRecord);

    EXPECT_EQ(c.removed, NBDProduct().uninstall(kDesktopApp));

    auto runs = fixture::readEngineRuns(kRecord);
    // Exactly one run: the uninstaller is started once, with -u as its only argument, whatever
    // status it returns.
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(std::vector<std::string>{"-u"}, runs[0].arguments);
    EXPECT_EQ("/Applications/Utilities/Ombix Nimbara/Utils/Nimbara Uninstaller.app/Contents/MacOS",
              runs[0].workingFolder);
    EXPECT_TRUE(log.has(30, std::string("Uninstaller location is :: ") + kUninstallerAsFound)) << log.dump();
    EXPECT_TRUE(log.has(30, "The NBDA uninstallation process return code is (" + std::to_string(c.loggedCode) + ")."))
        << log.dump();
}

INSTANTIATE_TEST_SUITE_P(ExitStatuses, NBDProductStatusTest,
                         ::testing::Values(StatusCase{0, true, 0}, StatusCase{1, false, 1},
                                           StatusCase{130, false, -126}, StatusCase{255, false, -1}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             // Names the cases Exit0, Exit1, Exit130 and Exit255 so failures show
                             // which status broke.
                             return "Exit" + std::to_string(info.param.exitStatus);
                         });

TEST(NBDProductTest, AMissingUninstallerFailsWithoutStartingAnything) {
    fixture::HookCapture log;
    EXPECT_FALSE(NBDProduct().uninstall(kDesktopApp));
    EXPECT_TRUE(log.has(50, std::string("The NBDA Uninstaller seems to be missing(") + kUninstallerAsFound +
                                "). Skipping the uninstallation process."))
        << log.dump();
}

TEST(NBDProductTest, AnUninstallerThatCannotBeStartedFails) {
    fixture::HookCapture log;
    // Mode 0644 gives the file no execute permission, so the launch fails and no run is recorded.
    fixture::makeFakeEngine(fixture::kDesktopUninstaller, 0, kRecord, 0644);
    EXPECT_FALSE(NBDProduct().uninstall(kDesktopApp));
    EXPECT_TRUE(fixture::readEngineRuns(kRecord).empty());
    EXPECT_TRUE(log.has(50, "Failed to launch the NBDA Uninstaller.")) << log.dump();
}

TEST(NBDProductTest, AWorldWritableUninstallerIsNeverRun) {
    fixture::HookCapture log;
    // Mode 0777 lets any user change the file, so it is refused even though the engine would exit
    // 0.
    fixture::makeFakeEngine(fixture::kDesktopUninstaller, 0, kRecord, 0777);
    EXPECT_FALSE(NBDProduct().uninstall(kDesktopApp));
    EXPECT_TRUE(fixture::readEngineRuns(kRecord).empty());
    EXPECT_TRUE(log.contains("can be written by users other than its owner and group")) << log.dump();
}

}  // namespace
