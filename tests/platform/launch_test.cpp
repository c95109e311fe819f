/*
 * Tests platform::launch, which runs a program with arguments in a working folder and reports
 * whether it started, whether a signal ended it, its status, and an error number when it did not
 * start. SetUp gives each test a fresh "/tmp/launch" with an empty "work" folder. Most tests write
 * a shell script to kScript, launch it, and judge the result by the record file the script writes.
 * The parameterised suite checks that paths which cannot be run give a failed start.
 */
#include "platform/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tests/fixtures/mac_fixture.h"

namespace {

const char* kScript = "/tmp/launch/prog.sh";
const char* kRecord = "/tmp/launch/record.txt";

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::removeTree("/tmp/launch");
        fixture::makeDirs("/tmp/launch/work");
    }

    void writeScript(const std::string& body, mode_t mode = 0755) {
        fixture::writeFile(kScript, "#!/bin/sh\n" + body, mode);
    }
};

TEST_F(LaunchTest, PassesArgumentsAndReportsExitStatus) {
    // printf writes one argument per line, so the empty third argument shows up as an empty line:
    // "--a=1\ntwo words\n\n".
    writeScript(std::string("printf '%s\\n' \"$@\" > ") + kRecord + "\nexit 7\n");
    platform::LaunchResult r = platform::launch(kScript, {"--a=1", "two words", ""}, "/tmp/launch/work");
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(7, r.status);
    EXPECT_EQ("--a=1\ntwo words\n\n", fixture::readFile(kRecord));
}

TEST_F(LaunchTest, RunsInTheGivenWorkingFolder) {
    writeScript(std::string("pwd > ") + kRecord + "\n");
    platform::LaunchResult r = platform::launch(kScript, {}, "/tmp/launch/work");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0, r.status);
    // The folder as the child finds it: "/tmp" is the Mac's link into "/private".
    EXPECT_EQ("/private/tmp/launch/work\n", fixture::readFile(kRecord));
}

TEST_F(LaunchTest, AWorkingFolderThatCannotBeEnteredIsALaunchFailure) {
    writeScript(std::string("touch ") + kRecord + "\n");
    // The missing record file shows the script never ran once entering the folder failed.
    platform::LaunchResult r = platform::launch(kScript, {}, "/tmp/launch/missing");
    EXPECT_FALSE(r.started);
    EXPECT_NE(0, r.errorNumber);
    EXPECT_FALSE(fixture::exists(kRecord));
}

TEST_F(LaunchTest, ChildOutputGoesNowhereAndNoDescriptorLeaks) {
    // The child records where its outputs go (its original standard output kept as
    // descriptor 8) and which files it holds open.
    writeScript(std::string("echo noise-out; echo noise-err >&2\n"
                            "ls -l /proc/self/fd 8>&1 1> ") +
                kRecord + "\n");
    FILE* held = std::fopen("/tmp/launch/held-by-tool", "w");
    ASSERT_NE(nullptr, held);
    platform::LaunchResult r = platform::launch(kScript, {}, "/tmp/launch/work");
    std::fclose(held);
    ASSERT_TRUE(r.started);
    std::string record = fixture::readFile(kRecord);
    EXPECT_NE(std::string::npos, record.find(" 8 -> /dev/null")) << record;
    EXPECT_NE(std::string::npos, record.find(" 2 -> /dev/null")) << record;
    EXPECT_EQ(std::string::npos, record.find("held-by-tool")) << record;
}

TEST_F(LaunchTest, ExitStatusOfASignalledChildIsTheSignalNumber) {
    // The shell kills itself with signal 9, so the status carries that signal number rather than
    // an exit code.
    writeScript("kill -9 $$\n");
    platform::LaunchResult r = platform::launch(kScript, {}, "");
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(9, r.status);
}

struct UnstartableCase {
    const char* name;
    std::string path;
    std::string content;  // empty: no file is written
    mode_t mode;
};

// Inherits SetUp, so "/tmp/launch/work" exists as a folder for the Folder case.
class LaunchUnstartableTest : public LaunchTest, public ::testing::WithParamInterface<UnstartableCase> {};

TEST_P(LaunchUnstartableTest, IsAFailedStartNeverACrash) {
    const UnstartableCase& c = GetParam();
    // An empty content writes nothing, which leaves the Missing and Empty paths absent and the
    // Folder case as the directory made by SetUp.
    if (!c.content.empty()) fixture::writeFile(c.path, c.content, c.mode);
    platform::LaunchResult r = platform::launch(c.path, {"x"}, "");
    EXPECT_FALSE(r.started);
    EXPECT_NE(0, r.errorNumber);
}

// Each case's name becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchUnstartableTest,
    ::testing::Values(UnstartableCase{"Missing", "/tmp/launch/none", "", 0},
                      UnstartableCase{"Folder", "/tmp/launch/work", "", 0}, UnstartableCase{"Empty", "", "", 0},
                      UnstartableCase{"NotExecutable", "/tmp/launch/plain.sh", "#!/bin/sh\nexit 0\n", 0644},
                      UnstartableCase{"BadFormat", "/tmp/launch/garbage", "\x01\x02 not a program\n", 0755}),
    [](const ::testing::TestParamInfo<UnstartableCase>& info) { return std::string(info.param.name); });

}  // namespace
