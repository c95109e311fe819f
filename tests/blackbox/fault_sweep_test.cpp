// The built tool with one call to the file system failing (EIO) in turn, every call of each kind
// the unfaulted run makes, and again with the fault kept on (every call from the Nth on fails):
// whatever fails, a run that reports success printed exactly what the unfaulted run printed. A
// failure may end a run, but never as a smaller success: a product the tool could not look at
// is not a product that is not there.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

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

// Reads and locks of the database that the system refuses (the disk fails a read or a status,
// the lock service is out of locks): a run that fails for it names the error the call met, and
// never calls the database damaged, which would send an administrator to delete a sound one.
struct DatabaseFaultCase {
    const char* name;
    const char* function;
    const char* error;
    int errnoValue;
    bool keptOn;
    // Every call in turn, or (a lock kept refused makes each run wait out the busy timeout,
    // and a run takes hundreds of locks) the second, the middle and the last one.
    bool everyCall;
};

void PrintTo(const DatabaseFaultCase& c, std::ostream* os) { *os << c.name; }

class DatabaseFaultTest : public ::testing::TestWithParam<DatabaseFaultCase> {};

TEST_P(DatabaseFaultTest, FailedRunNamesTheErrorNotADamagedDatabase) {
    const DatabaseFaultCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    const std::vector<std::string> args{"--list"};
    const fixture::FaultedRun clean = fixture::runToolWithFault(args, "");
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out;
    const unsigned long calls = clean.calls.count(c.function) ? clean.calls.at(c.function) : 0;
    ASSERT_GT(calls, 0u) << "the run makes no call of " << c.function;
    const std::string before = fixture::readFile(fixture::pimDatabasePath());
    const std::string reason = std::strerror(c.errnoValue);

    std::vector<unsigned long> which;
    if (c.everyCall) {
        for (unsigned long n = 1; n <= calls; ++n) which.push_back(n);
    } else {
        which = {2, calls / 2, calls};
    }
    int failedOnTheDatabase = 0;
    for (unsigned long n : which) {
        const std::string spec =
            std::string(c.function) + ":" + std::to_string(n) + (c.keptOn ? "+" : "") + ":" + c.error;
        const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
        SCOPED_TRACE(spec + " (" + (run.faults.empty() ? "not reached" : run.faults.front()) + ")");
        EXPECT_TRUE(fixture::readFile(fixture::pimDatabasePath()) == before) << "the database changed";
        if (run.result.exitCode == 0) {
            EXPECT_EQ(run.result.out, clean.result.out);
            continue;
        }
        EXPECT_EQ(run.result.out.find("damaged"), std::string::npos) << run.result.out;
        if (run.result.out.find(fixture::pimDatabasePath()) != std::string::npos) {
            EXPECT_NE(run.result.out.find(reason), std::string::npos) << run.result.out;
        }
        if (run.result.out.find(fixture::pimDatabasePath() + " cannot be read: " + reason) != std::string::npos)
            ++failedOnTheDatabase;
    }
    // The sweep did reach the database's own reads or locks.
    EXPECT_GT(failedOnTheDatabase, 0);
}

INSTANTIATE_TEST_SUITE_P(Database, DatabaseFaultTest,
                         ::testing::Values(DatabaseFaultCase{"ReadFails", "pread", "EIO", EIO, false, true},
                                           DatabaseFaultCase{"ReadFailsFromThenOn", "pread", "EIO", EIO, true, true},
                                           DatabaseFaultCase{"StatusFails", "fstat", "EIO", EIO, false, true},
                                           DatabaseFaultCase{"StatusFailsFromThenOn", "fstat", "EIO", EIO, true, true},
                                           DatabaseFaultCase{"LockRefusedFromThenOn", "fcntl", "ENOLCK", ENOLCK, true,
                                                             false}),
                         [](const ::testing::TestParamInfo<DatabaseFaultCase>& info) { return info.param.name; });

}  // namespace

namespace {

const std::string kLogFile = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";

std::string logSince(size_t from) {
    const std::string log = fixture::exists(kLogFile) ? fixture::readFile(kLogFile) : "";
    return log.size() > from ? log.substr(from) : "";
}

size_t logSize() { return fixture::exists(kLogFile) ? fixture::readFile(kLogFile).size() : 0; }

// A look at the database's journal that fails (not for want of a journal) is no "no journal":
// reading on would read half of a change the journal may hold. The run names the journal and
// the error, and never calls the database damaged.
TEST(SideFileFaultTest, AFailedLookAtTheJournalIsToldNotTakenForNone) {
    fixture::buildFixtureMachine("", kEngines);
    const std::vector<std::string> args{"--list"};
    const fixture::FaultedRun clean = fixture::runToolWithFault(args, "");
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out;
    const unsigned long calls = clean.calls.count("lstat") ? clean.calls.at("lstat") : 0;
    ASSERT_GT(calls, 0u) << "the run never looks for the journal";
    const std::string journal = fixture::pimDatabasePath() + "-journal";
    int toldTheJournal = 0;
    for (unsigned long n = 1; n <= calls; ++n) {
        const std::string spec = "lstat:" + std::to_string(n) + ":EIO";
        const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
        SCOPED_TRACE(spec + " (" + (run.faults.empty() ? "not reached" : run.faults.front()) + ")");
        EXPECT_EQ(run.result.out.find("damaged"), std::string::npos) << run.result.out;
        if (run.result.exitCode == 0) {
            EXPECT_EQ(run.result.out, clean.result.out);
            continue;
        }
        EXPECT_EQ(run.result.exitCode, 1) << run.result.out;
        if (run.result.out.find(journal + " cannot be read: " + std::strerror(EIO)) != std::string::npos)
            ++toldTheJournal;
    }
    EXPECT_GT(toldTheJournal, 0);
}

// A loop of links met on the way to the database (injected into each open of a folder or file
// in turn) is a thing that cannot be what is sought: the database is passed over with a log line
// that names where, never taken for a damaged one.
TEST(LoopOnTheWayTest, IsPassedOverAndNamedNeverCalledDamage) {
    fixture::buildFixtureMachine("", kEngines);
    const std::vector<std::string> args{"--list"};
    const fixture::FaultedRun clean = fixture::runToolWithFault(args, "");
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out;
    const unsigned long calls = clean.calls.count("openat") ? clean.calls.at("openat") : 0;
    ASSERT_GT(calls, 0u);
    const std::string loop = std::strerror(ELOOP);
    int passedOverTheDatabase = 0;
    for (unsigned long n = 1; n <= calls; ++n) {
        const std::string spec = "openat:" + std::to_string(n) + ":ELOOP";
        const size_t logged = logSize();
        const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
        SCOPED_TRACE(spec + " (" + (run.faults.empty() ? "not reached" : run.faults.front()) + ")");
        EXPECT_EQ(run.result.out.find("damaged"), std::string::npos) << run.result.out;
        EXPECT_LT(run.result.exitCode, 128) << run.result.err;
        const std::string log = logSince(logged);
        // Without the database's products, the log says which loop the database lay behind.
        if (run.result.exitCode == 0 && run.result.out.find("ZPHO") == std::string::npos) {
            EXPECT_NE(log.find(fixture::pimDatabasePath() + " alone and read no installation database: "),
                      std::string::npos)
                << run.result.out << log;
            EXPECT_NE(log.find(loop), std::string::npos) << log;
            ++passedOverTheDatabase;
        }
    }
    EXPECT_GT(passedOverTheDatabase, 0);
}

}  // namespace
