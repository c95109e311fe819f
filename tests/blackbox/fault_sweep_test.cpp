// The built tool with one call to the file system failing (EIO) in turn, every call of each kind
// the unfaulted run makes, and again with the fault kept on (every call from the Nth on fails):
// whatever fails, a run that reports success printed exactly what the unfaulted run printed. A
// failure may end a run, but never as a smaller success: a product the tool could not look at
// is not a product that is not there.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const std::string kEngines = "/tmp/engines.log";

std::set<std::string> tmpEntries() {
    const std::vector<std::string> names = fixture::folderEntries("/tmp");
    return std::set<std::string>(names.begin(), names.end());
}

std::string exitLine(int code) { return "OmbixUninstaller exiting with Return Code (" + std::to_string(code) + ")\n"; }

struct SweepCase {
    const char* command;
    const char* function;
    bool keptOn;  // every call from the Nth on fails, not the Nth alone
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.command << " " << c.function << (c.keptOn ? " from the Nth call on" : "");
}

class FaultSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweepTest, NoFailureEndsInAnotherSuccess) {
    fixture::buildFixtureMachine("", kEngines);
    const std::vector<std::string> args{GetParam().command};
    const std::string function = GetParam().function;

    const fixture::FaultedRun clean = fixture::runToolWithFault(args, "");
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out << clean.result.err;
    const std::set<std::string> tmpBefore = tmpEntries();
    const unsigned long calls = clean.calls.count(function) ? clean.calls.at(function) : 0;
    ASSERT_GT(calls, 0u) << "the run makes no call of " << function;

    for (unsigned long n = 1; n <= calls; ++n) {
        const std::string spec = function + ":" + std::to_string(n) + (GetParam().keptOn ? "+" : "") + ":EIO";
        const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
        SCOPED_TRACE(spec + " (" + (run.faults.empty() ? "not reached" : run.faults.front()) + ")");
        EXPECT_LT(run.result.exitCode, 128) << "died by a signal\n" << run.result.err;
        if (run.result.exitCode == 0) {
            EXPECT_EQ(run.result.out, clean.result.out);
        } else {
            // A run that failed says so: a message besides the exit line.
            EXPECT_NE(run.result.out + run.result.err, "\n" + exitLine(run.result.exitCode))
                << "a failed run that names no failure";
        }
        // A single failure leaves nothing of the run's in "/tmp": its clean-up tries again. (A
        // fault kept on can defeat that; the run then logs what it could not remove.)
        if (!GetParam().keptOn) {
            EXPECT_EQ(tmpEntries(), tmpBefore) << "a driver folder was left in /tmp";
        }
    }
}

// Folders are listed through descriptors (fdopendir), and looked at inside an open folder
// (fstatat) as well as by path (stat).
std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    for (bool keptOn : {false, true})
        for (const char* command : {"--list", "--all"})
            for (const char* function : {"stat", "fstatat", "open", "openat", "fdopendir", "readdir", "read"})
                cases.push_back({command, function, keptOn});
    // The driver folder's removal.
    cases.push_back({"--all", "unlinkat", false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweepTest, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string(info.param.command + 2) + "_" + info.param.function +
                                    (info.param.keptOn ? "_keptOn" : "");
                         });

}  // namespace
