// The built tool started by a careless launcher: with child-process ends ignored or signals
// blocked, with standard descriptors closed, and with an output that cannot take the listing
// or summary or whose reader has gone. Removals are still judged by their engines, the log file never receives what was
// meant for the console, and output that was lost is never reported as success.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::kStandardTable;
using fixture::kStars;

const std::string kEngines = "/tmp/engines.log";
const std::string kSignalState = "/tmp/tool-signals";
const std::string kLogFile = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";
const std::string kTableHeading = "Name                 SapCode      BaseVersion      Version";
// The exit code of a run whose listing or summary could not be written.
const int kExitOutputLost = 7;

std::vector<std::string> toolCommand(const std::vector<std::string>& args) {
    std::vector<std::string> argv{fixture::toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Inherited signal state

// The value of a "Name:\t<hex>" line of a /proc status text, or -1 when it is missing.
long long statusMask(const std::string& status, const std::string& name) {
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::strtoll(line.c_str() + name.size() + 1, nullptr, 16);
    }
    return -1;
}

TEST(InheritedSignalsTest, RemovalsAreJudgedByTheirEnginesWhenChildEndsWereIgnoredAndSignalsBlocked) {
    fixture::buildFixtureMachine("", kEngines);
    // The installer engine also notes the signal state of the tool that started it, once the
    // tool waits for it (while starting a child the tool blocks every signal for a moment), and
    // its own.
    fixture::writeFile(fixture::kQZBoxSetup,
                       "#!/bin/sh\necho RUN >> " + kEngines + "\necho END >> " + kEngines +
                           "\nuntil grep -q '^State:.*(sleeping)' /proc/$PPID/status; do :; done\n"
                           "cat /proc/$PPID/status > " +
                           kSignalState + "\ncat /proc/$$/status > " + kSignalState + "-engine\nexit 0\n",
                       0755);

    fixture::RunResult result = fixture::runPrepared(toolCommand({"--products=ZPHO,QPRO"}), [] {
        signal(SIGCHLD, SIG_IGN);
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, nullptr);
    });

    EXPECT_EQ(result.out,
              expectedConsole("Uninstalling (QPRO/24.0/macuniversal)\nUninstalling (ZPHO/25.0/macuniversal)\n",
                              kStars + "Removed Products:\n        (QPRO/24.0/macuniversal)\n        "
                                       "(ZPHO/25.0/macuniversal)\n",
                              0));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), 2u);
    // The tool ignores a broken pipe only, and its engines do not.
    const std::string status = fixture::readFile(kSignalState);
    EXPECT_EQ(statusMask(status, "SigIgn"), 1LL << (SIGPIPE - 1)) << status;
    EXPECT_EQ(statusMask(status, "SigBlk"), 0) << status;
    const std::string engineStatus = fixture::readFile(kSignalState + "-engine");
    EXPECT_EQ(statusMask(engineStatus, "SigIgn") & (1LL << (SIGPIPE - 1)), 0) << engineStatus;
}

// ---------------------------------------------------------------------------------------------
// Standard descriptors closed at the start

struct ClosedDescriptorCase {
    const char* name;
    int descriptor;
    std::string expectedOut;  // what reaches the test's end of standard output
};

void PrintTo(const ClosedDescriptorCase& c, std::ostream* os) { *os << c.name; }

class ClosedDescriptorTest : public ::testing::TestWithParam<ClosedDescriptorCase> {};

TEST_P(ClosedDescriptorTest, LogFileKeepsToItsRecordsAndTheListingSucceeds) {
    const ClosedDescriptorCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    const int descriptor = c.descriptor;
    fixture::RunResult result = fixture::runPrepared(toolCommand({"--list"}), [descriptor] { close(descriptor); });

    EXPECT_EQ(result.out, c.expectedOut);
    EXPECT_EQ(result.exitCode, 0);
    // The listing is logged once as a record; a copy of the console's own text would be a second.
    const std::string log = fixture::readFile(kLogFile);
    EXPECT_EQ(occurrences(log, kTableHeading), 1u) << log;
    EXPECT_EQ(occurrences(log, "\n" + kTableHeading), 1u) << log;
}

const ClosedDescriptorCase kClosedDescriptorCases[] = {
    {"StandardInput", 0, expectedConsole("", kStandardTable, 0)},
    {"StandardOutput", 1, ""},
    {"StandardError", 2, expectedConsole("", kStandardTable, 0)},
};

INSTANTIATE_TEST_SUITE_P(AtStart, ClosedDescriptorTest, ::testing::ValuesIn(kClosedDescriptorCases),
                         [](const ::testing::TestParamInfo<ClosedDescriptorCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Standard output that cannot take the listing or summary, or whose reader has gone

// Standard output on a device that refuses every write, as a full disk does.
void outputOnFullDevice() {
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) _exit(125);
    dup2(fd, 1);
    close(fd);
}

struct LostOutputCase {
    const char* name;
    std::vector<std::string> args;
    int expectedCode;
    size_t engineRuns;
};

void PrintTo(const LostOutputCase& c, std::ostream* os) { *os << c.name; }

class LostOutputTest : public ::testing::TestWithParam<LostOutputCase> {};

TEST_P(LostOutputTest, IsNotReportedAsSuccess) {
    const LostOutputCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(fixture::kQZBoxSetup,
                       "#!/bin/sh\necho RUN >> " + kEngines + "\necho END >> " + kEngines + "\nexit 1\n", 0755);
    fixture::RunResult result = fixture::runPrepared(toolCommand(c.args), outputOnFullDevice);
    EXPECT_EQ(result.exitCode, c.expectedCode);
    EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), c.engineRuns);
    // The log tells why the run did not succeed.
    const std::string log = fixture::readFile(kLogFile);
    EXPECT_NE(log.find("The output of OmbixUninstaller could not be written to standard output."), std::string::npos);
    EXPECT_NE(log.find("OmbixUninstaller exiting with Return Code (" + std::to_string(c.expectedCode) + ")"),
              std::string::npos);
}

const LostOutputCase kLostOutputCases[] = {
    {"Listing", {"--list"}, kExitOutputLost, 0},
    {"XmlListing", {"--list", "--format=XML"}, kExitOutputLost, 0},
    {"SummaryOfASuccessfulRemoval", {"--products=QPRO"}, kExitOutputLost, 1},
    // A removal that failed keeps its own code: it is already no success and says more.
    {"SummaryOfAPartlyFailedRemoval", {"--products=QPRO,ZPHO"}, 3, 2},
};

INSTANTIATE_TEST_SUITE_P(OnAFullDevice, LostOutputTest, ::testing::ValuesIn(kLostOutputCases),
                         [](const ::testing::TestParamInfo<LostOutputCase>& info) {
                             return std::string(info.param.name);
                         });

// Standard output a pipe whose reader has gone, as `OmbixUninstaller --all | head -n 1` leaves it
// once head has its line; the tool inherits the default action for a broken pipe.
void outputToAGoneReader() {
    int ends[2];
    if (pipe(ends) != 0) _exit(125);
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    signal(SIGPIPE, SIG_DFL);
}

TEST(GoneReaderTest, EveryRemovalStillHappensAndTheLostOutputGivesItsCode) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::RunResult result = fixture::runPrepared(toolCommand({"--all"}), outputToAGoneReader);
    EXPECT_EQ(result.exitCode, kExitOutputLost);
    // The document product's remover, the installer engine for ZILL, ZLEG and ZPHO, and the
    // desktop application's uninstaller last.
    const std::vector<fixture::EngineRun> runs = fixture::readEngineRuns(kEngines);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_NE(runs[4].program.find("Nimbara Uninstaller"), std::string::npos) << runs[4].program;
    const std::string log = fixture::readFile(kLogFile);
    EXPECT_NE(log.find("The output of OmbixUninstaller could not be written to standard output."), std::string::npos);
    EXPECT_NE(log.find("Removed Products:"), std::string::npos) << log;
    EXPECT_NE(log.find("OmbixUninstaller exiting with Return Code (7)"), std::string::npos);
}

}  // namespace
