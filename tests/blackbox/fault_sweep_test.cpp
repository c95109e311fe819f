// The built tool with one call to the file system failing (EIO) in turn, every call of each kind
// the unfaulted run makes: whatever fails, a run that reports success printed exactly what the
// unfaulted run printed. A failure may end a run, but never as a smaller success: a product the
// tool could not look at is not a product that is not there.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const std::string kEngines = "/tmp/engines.log";

struct SweepCase {
    const char* command;
    const char* function;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.command << " " << c.function; }

class FaultSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweepTest, NoFailureEndsInAnotherSuccess) {
    fixture::buildFixtureMachine("", kEngines);
    const std::vector<std::string> args{GetParam().command};
    const std::string function = GetParam().function;

    const fixture::FaultedRun clean = fixture::runToolWithFault(args, "");
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out << clean.result.err;
    const unsigned long calls = clean.calls.count(function) ? clean.calls.at(function) : 0;
    ASSERT_GT(calls, 0u) << "the run makes no call of " << function;

    for (unsigned long n = 1; n <= calls; ++n) {
        const std::string spec = function + ":" + std::to_string(n) + ":EIO";
        const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
        SCOPED_TRACE(spec + " (" + (run.faults.empty() ? "not reached" : run.faults.front()) + ")");
        EXPECT_LT(run.result.exitCode, 128) << "died by a signal\n" << run.result.err;
        if (run.result.exitCode == 0) {
            EXPECT_EQ(run.result.out, clean.result.out);
        }
    }
}

// Folders are listed through descriptors (fdopendir), and looked at inside an open folder
// (fstatat) as well as by path (stat).
const SweepCase kCases[] = {
    {"--list", "stat"},    {"--list", "fstatat"},  {"--list", "open"},   {"--list", "openat"}, {"--list", "fdopendir"},
    {"--list", "readdir"}, {"--list", "read"},     {"--all", "stat"},    {"--all", "fstatat"}, {"--all", "open"},
    {"--all", "openat"},   {"--all", "fdopendir"}, {"--all", "readdir"}, {"--all", "read"},
};

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweepTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string(info.param.command + 2) + "_" + info.param.function;
                         });

}  // namespace
