// The built tool when the system fails it at two points where going on would be worse than
// stopping: switching back to root after working as the console user, and waiting for a
// removal engine it started.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::kStars;
using fixture::summaryLine;
using fixture::uninstallingLine;

const std::string kEngines = "/tmp/engines.log";

std::set<std::string> tmpEntries() {
    const std::vector<std::string> names = fixture::folderEntries("/tmp");
    return std::set<std::string>(names.begin(), names.end());
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------------------------
// Switching back from the console user

std::string switchBackFailed(const std::string& call) {
    return "OmbixUninstaller could not switch back to its own user after working as the console user (" + call +
           ": Operation not permitted), and stops.\n";
}

class SwitchBackFaultTest : public ::testing::TestWithParam<const char*> {};

// Every switch to the console user is followed by the switch back, each making one call of
// seteuid, setegid and setgroups, so of the tool's calls of each the even ones switch back.
// Whichever of them fails, the run ends there with 1, naming the call: nothing is printed,
// started or removed after it as the console user, and the driver folder the run made in
// "/tmp" (root's) is not left behind.
TEST_P(SwitchBackFaultTest, EveryFailedSwitchBackEndsTheRunThere) {
    const std::string call = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    const fixture::FaultedRun clean = fixture::runToolWithFault({"--all"}, "");
    const std::set<std::string> tmpBefore = tmpEntries();
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out;
    const unsigned long switches = clean.calls.count(call) ? clean.calls.at(call) : 0;
    ASSERT_GE(switches, 2u);
    ASSERT_EQ(switches % 2, 0u);

    for (unsigned long n = 2; n <= switches; n += 2) {
        SCOPED_TRACE(call + " call " + std::to_string(n));
        const fixture::FaultedRun run = fixture::runToolWithFault({"--all"}, call + ":" + std::to_string(n) + ":EPERM");
        // (The fault log, in root's folder, cannot take the fault while the tool is the console
        // user: the message is how the test knows it was reached.)
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_TRUE(endsWith(run.result.out, switchBackFailed(call))) << run.result.out;
        EXPECT_EQ(run.result.out.find("exiting with Return Code"), std::string::npos) << run.result.out;
        EXPECT_EQ(tmpEntries(), tmpBefore) << "a driver folder was left in /tmp";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, SwitchBackFaultTest, ::testing::Values("seteuid", "setegid", "setgroups"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------------------------
// Waiting for a removal engine

// The installer engine for ZILL blocks in its own shell until the block (a FIFO) is opened;
// the one for ZLEG counts the other children of the tool that started it (running or not yet
// reaped) into the siblings file.
const std::string kBlock = "/tmp/engine-block";
const std::string kSiblings = "/tmp/engine-siblings";
const char kBlockingAndCountingEngine[] = R"(#!/bin/sh
if grep -q '<SAPCode>ZILL</SAPCode>' "${2#--driverXML=}"; then
  : < /tmp/engine-block
  exit 0
fi
others=0
for s in /proc/[0-9]*/status; do
  [ "$s" = /proc/$$/status ] && continue
  grep -q "^PPid:[[:space:]]*$PPID\$" "$s" 2>/dev/null && others=$((others + 1))
done
echo $others > /tmp/engine-siblings
)";

// Lets an engine that was left blocked end.
void openTheBlock() {
    const int fd = open(kBlock.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
}

TEST(WaitFaultTest, EngineWhoseWaitFailsIsStoppedAndItsProductFailed) {
    fixture::buildFixtureMachine("", kEngines);
    ASSERT_EQ(0, mkfifo(kBlock.c_str(), 0600));
    fixture::writeFile(fixture::kQZBoxSetup, kBlockingAndCountingEngine, 0755, 0, 0);
    const fixture::FaultedRun run = fixture::runToolWithFault({"--products=ZILL,ZLEG"}, "waitpid:1:ECHILD");
    openTheBlock();

    EXPECT_EQ(run.faults, std::vector<std::string>{"waitpid 1 ECHILD"});
    EXPECT_EQ(fixture::readFile(kSiblings), "0\n");
    EXPECT_EQ(run.result.out,
              fixture::expectedConsole(uninstallingLine("ZILL/28.0/osx10-64") + uninstallingLine("ZLEG/10.0/osx10"),
                                       kStars + "Removed Products:\n" + summaryLine("ZLEG/10.0/osx10") + kStars +
                                           "Failed Products:\n" + summaryLine("ZILL/28.0/osx10-64"),
                                       3));
    EXPECT_EQ(run.result.exitCode, 3);
}

}  // namespace
