// The built tool when the user database fails it while it asks who is logged in at the console
// (the user look-up answers an I/O error, or memory runs out inside it): that is no answer about
// who is there. The run is then not logged to the file of anybody else (root's own home least of
// all), says on the console why, and goes on: it lists and removes as it would, and exits with
// its own code when it failed, or 8 when only its log was lost. A switch to the console user
// that the system refuses goes the same way, naming the call that refused it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;

const std::string kEngines = "/tmp/engines.log";
const std::string kRootsLog = "/var/root/Library/Logs/Nimbara/NBX/QRApp.log";
const std::string kTestersLog = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";
// What a run writes first into its log file.
const char kRunStart[] = "Launching the OmbixUninstaller...";
const int kExitNotLogged = 8;

const std::string kEngineIdentity = "/tmp/engine-identity";

std::string switchLine(const std::string& call) {
    return "OmbixUninstaller could not switch to the user logged in at the console (" + call +
           ": Operation not permitted): this run is not logged to a file.\n";
}

std::string lookupLine(const std::string& error) {
    return "The user logged in at the console could not be looked up (" + error +
           "): this run is not logged to a file.\n";
}

struct LookupCase {
    const char* name;
    const char* console;   // who owns /dev/console
    const char* function;  // the user look-up that fails
    const char* error;     // its errno
    const char* named;     // how the console names it
    bool uninstall;        // remove ZPHO instead of listing
    bool logNeedsIt;       // whether the log file is found through this look-up
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

void clearLogs() {
    for (const std::string& log : {kRootsLog, kTestersLog})
        if (fixture::exists(log)) fixture::writeFile(log, "");
}

bool logHoldsTheRun(const std::string& log) {
    return fixture::exists(log) && fixture::readFile(log).find(kRunStart) != std::string::npos;
}

class ConsoleUserLookupTest : public ::testing::TestWithParam<LookupCase> {};

// Each look-up of a run failed in turn, and all of them from the first on: a run either did not
// need the answer (it ends exactly as the unfaulted run) or says why it is not logged and ends
// with 8, having listed or removed all the same; no run is logged in root's home instead.
TEST_P(ConsoleUserLookupTest, FailedLookUpIsToldAndNobodyElsesLogStandsIn) {
    const LookupCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::setConsoleUser(c.console);
    const std::vector<std::string> args{c.uninstall ? "--products=ZPHO" : "--list"};
    const std::string lines = c.uninstall ? fixture::uninstallingLine("ZPHO/25.0/macuniversal") : "";
    const std::string output =
        c.uninstall ? fixture::kStars + "Removed Products:\n" + fixture::summaryLine("ZPHO/25.0/macuniversal")
                    : fixture::kStandardTable;
    const bool rootsLogIsTheLog = std::string(c.console) == "root";

    fixture::writeFile(kEngines, "");
    clearLogs();
    const fixture::FaultedRun clean = fixture::runToolWithFault(args, "");
    ASSERT_EQ(clean.result.out, expectedConsole(lines, output, 0));
    ASSERT_EQ(logHoldsTheRun(kRootsLog), rootsLogIsTheLog);
    const size_t cleanEngineRuns = fixture::readEngineRuns(kEngines).size();
    const unsigned long calls = clean.calls.count(c.function) ? clean.calls.at(c.function) : 0;
    ASSERT_GT(calls, 0u);

    std::vector<std::string> specs;
    for (unsigned long n = 1; n <= calls; ++n)
        specs.push_back(std::string(c.function) + ":" + std::to_string(n) + ":" + c.error);
    specs.push_back(std::string(c.function) + ":1+:" + c.error);
    bool told = false;
    for (const std::string& spec : specs) {
        SCOPED_TRACE(spec);
        fixture::writeFile(kEngines, "");
        clearLogs();
        const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
        EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), cleanEngineRuns);
        if (run.result.exitCode == 0) {
            EXPECT_EQ(run.result.out, clean.result.out);
            EXPECT_EQ(logHoldsTheRun(kRootsLog), rootsLogIsTheLog);
            continue;
        }
        told = true;
        EXPECT_EQ(run.result.exitCode, kExitNotLogged) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.out, expectedConsole(lookupLine(c.named) + lines, output, kExitNotLogged));
        EXPECT_FALSE(logHoldsTheRun(kRootsLog));
        EXPECT_FALSE(logHoldsTheRun(kTestersLog));
    }
    EXPECT_EQ(told, c.logNeedsIt);
}

const LookupCase kLookupCases[] = {
    {"ConsoleUserIOError", "tester", "getpwuid_r", "EIO", "Input/output error", false, true},
    {"ConsoleUserOutOfMemory", "tester", "getpwuid_r", "ENOMEM", "Cannot allocate memory", false, true},
    {"ConsoleUserIOErrorWhileRemoving", "tester", "getpwuid_r", "EIO", "Input/output error", true, true},
    {"ConsoleUserOutOfMemoryWhileRemoving", "tester", "getpwuid_r", "ENOMEM", "Cannot allocate memory", true, true},
    // The console user's home by name serves the marker files and the launcher's folder, which
    // then go without: the run's own log is found through the user's id.
    {"ConsoleUsersHomeByName", "tester", "getpwnam_r", "EIO", "Input/output error", true, false},
    // Nobody at the console: the home to log in is root's own, and its look-up fails.
    {"RootsHome", "root", "getpwuid_r", "EIO", "Input/output error", false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleUserLookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// A switch to the console user that the system refuses

struct SwitchCase {
    const char* name;
    const char* call;  // the call of the switch that refuses it, with EPERM
    bool uninstall;    // remove ZPHO instead of listing
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

// Records the identity the removal engine was started with: root's own, group and groups too,
// whatever switch before it was refused halfway. Not a shell script: a shell started with an
// effective group other than its real one drops it, and would hide one left behind.
const char kIdentityEngine[] = R"(#!/usr/bin/perl
open(my $in, '<', '/proc/self/status') or exit 1;
open(my $out, '>>', '/tmp/engine-identity') or exit 1;
print $out grep { /^(Uid|Gid|Groups):/ } <$in>;
exit 0;
)";

class ConsoleUserSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

// Every switch to the console user makes one call of setgroups, setegid and seteuid, and every
// switch back one more, so the odd calls of each switch to the user. Each of them refused in
// turn, and all of them from the first on: a run either did not need that switch (it ends as
// the unfaulted run, logged in the console user's home) or says which call refused it, is
// logged to no file (root's home least of all) and ends with 8, having listed or removed all
// the same; and whatever was done of a refused switch was undone, so that the engine runs with
// root's own group and groups.
TEST_P(ConsoleUserSwitchTest, RefusedSwitchIsToldAndRootsHomeDoesNotStandIn) {
    const SwitchCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(fixture::kQZBoxSetup, kIdentityEngine, 0755, 0, 0);
    const std::vector<std::string> args{c.uninstall ? "--products=ZPHO" : "--list"};
    const std::string lines = c.uninstall ? fixture::uninstallingLine("ZPHO/25.0/macuniversal") : "";
    const std::string output =
        c.uninstall ? fixture::kStars + "Removed Products:\n" + fixture::summaryLine("ZPHO/25.0/macuniversal")
                    : fixture::kStandardTable;
    auto identities = [] { return fixture::exists(kEngineIdentity) ? fixture::readFile(kEngineIdentity) : ""; };

    clearLogs();
    const fixture::FaultedRun clean = fixture::runToolWithFault(args, "");
    ASSERT_EQ(clean.result.out, expectedConsole(lines, output, 0));
    ASSERT_TRUE(logHoldsTheRun(kTestersLog));
    const std::string cleanIdentity = identities();
    ASSERT_EQ(cleanIdentity.empty(), !c.uninstall);
    const unsigned long calls = clean.calls.count(c.call) ? clean.calls.at(c.call) : 0;
    ASSERT_GE(calls, 2u);
    ASSERT_EQ(calls % 2, 0u);

    std::vector<std::string> specs;
    for (unsigned long n = 1; n <= calls; n += 2)
        specs.push_back(std::string(c.call) + ":" + std::to_string(n) + ":EPERM");
    specs.push_back(std::string(c.call) + ":1+:EPERM");
    bool told = false;
    for (const std::string& spec : specs) {
        SCOPED_TRACE(spec);
        clearLogs();
        unlink(kEngineIdentity.c_str());
        const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
        EXPECT_FALSE(run.faults.empty());
        EXPECT_EQ(identities(), cleanIdentity);
        EXPECT_FALSE(logHoldsTheRun(kRootsLog));
        if (run.result.exitCode == 0) {
            EXPECT_EQ(run.result.out, clean.result.out);
            EXPECT_TRUE(logHoldsTheRun(kTestersLog));
            continue;
        }
        told = true;
        EXPECT_EQ(run.result.exitCode, kExitNotLogged) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.out, expectedConsole(switchLine(c.call) + lines, output, kExitNotLogged));
        EXPECT_FALSE(logHoldsTheRun(kTestersLog));
    }
    // The first switch of a run is the one that finds the log file.
    EXPECT_TRUE(told);
}

const SwitchCase kSwitchCases[] = {
    {"Groups", "setgroups", false},
    {"Group", "setegid", false},
    {"User", "seteuid", false},
    {"GroupsWhileRemoving", "setgroups", true},
    {"GroupWhileRemoving", "setegid", true},
    {"UserWhileRemoving", "seteuid", true},
};

INSTANTIATE_TEST_SUITE_P(Calls, ConsoleUserSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

// "No such user" is still nobody: a console owned by a user the database does not know leaves
// the run logged in root's home, silently and successfully, as before.
TEST(ConsoleUserLookupTest, UnknownConsoleOwnerIsNobody) {
    fixture::buildFixtureMachine("", kEngines);
    ASSERT_EQ(chown("/dev/console", 777, 20), 0) << strerror(errno);
    const fixture::FaultedRun run = fixture::runToolWithFault({"--list"}, "");
    EXPECT_EQ(run.result.out, expectedConsole("", fixture::kStandardTable, 0));
    EXPECT_EQ(run.result.exitCode, 0);
    ASSERT_TRUE(fixture::exists(kRootsLog));
    EXPECT_NE(fixture::readFile(kRootsLog).find(kRunStart), std::string::npos);
}

}  // namespace
