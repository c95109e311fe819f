// The built tool, run as a user would run it: whole standard output and exit code of every
// command line it refuses, of help and version, and of the root and single-instance checks.
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/expected_texts.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/tool_console.h"
#include "utils/locks.h"
#include "utils/tool_identity.h"

namespace {

using fixture::expectedConsole;
using fixture::kNothingToUninstall;
using fixture::kUsage;

const int kInstanceLockProjectId = 0x4c06a4;
const int kTester = 501;
const int kStaff = 20;

// The console record of a message held in a text that already ends with a line break.
std::string record(const std::string& text) { return text + "\n"; }

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    int uid;
    std::string expectedOut;
    int expectedCode;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class EntryRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(EntryRunTest, PrintsAndExitsAsDocumented) {
    const RunCase& c = GetParam();
    fixture::RunResult result = fixture::runTool(c.args, c.uid, c.uid >= 0 ? kStaff : -1);
    EXPECT_EQ(result.out, c.expectedOut);
    EXPECT_EQ(result.exitCode, c.expectedCode);
}

const std::string kNotRoot = "OmbixUninstaller not launched with root privileges, Please try with sudo.\n";
const std::string kInvalidUsage = "Invalid usage of options, Refer usage below\n";

const RunCase kRunCases[] = {
    {"NoArguments", {}, -1, expectedConsole(record(kInvalidUsage + kUsage), "", 2), 2},
    {"NoArgumentsAsUserIsInvalidBeforeTheRootCheck",
     {},
     kTester,
     expectedConsole(record(kInvalidUsage + kUsage), "", 2),
     2},
    {"UnknownOption", {"--bogus"}, -1, expectedConsole(record("Invalid command bogus\n" + kUsage), "", 2), 2},
    {"CapitalisedHelpIsUnknown", {"--Help"}, -1, expectedConsole(record("Invalid command Help\n" + kUsage), "", 2), 2},
    {"SingleDashIsNamedNotDropped",
     {"-products=QPRO"},
     -1,
     expectedConsole(record("Invalid command -products=QPRO\n" + kUsage), "", 2),
     2},
    {"EmptyKeyIsNamedNotDropped",
     {"--all", "--=x"},
     -1,
     expectedConsole(record("Invalid command --=x\n" + kUsage), "", 2),
     2},
    {"EmptyItemInProducts", {"--products=QPRO,,ZNBD"}, -1, expectedConsole(record(kUsage), "", 2), 2},
    {"FormatWithoutList",
     {"--format=XML", "--products=QPRO"},
     -1,
     expectedConsole(record("--format must only be used with list command, Please refer usage with --help\n"), "", 2),
     2},
    {"EmptyProductsFilter",
     {"--products="},
     -1,
     expectedConsole(
         record("--products filter cannot be empty when trying to uninstall, Please refer usage with --help\n"), "", 2),
     2},
    {"AllWithProducts",
     {"--all", "--products=QPRO"},
     -1,
     expectedConsole(record("--all can not be used with any other option\n"), "", 2),
     2},
    {"ConfigPathWithProducts",
     {"--uninstallConfigPath=/tmp/u.xml", "--products=QPRO"},
     -1,
     expectedConsole(record("uninstallConfigPath can not be used with any other option\n"), "", 2),
     2},
    {"MissingConfigFile",
     {"--uninstallConfigPath=/tmp/absent.xml"},
     -1,
     expectedConsole(record("Missing UninstallConfig : /tmp/absent.xml\n"), "", 2),
     2},
    {"ConfigPathIsAFolder",
     {"--uninstallConfigPath=/Library"},
     -1,
     expectedConsole(record("Missing UninstallConfig : /Library\n"), "", 2),
     2},
    {"SkipNotInstalledAloneRemovesNothing",
     {"--skipNotInstalled"},
     -1,
     expectedConsole(record(kNothingToUninstall), "", 2),
     2},
    {"EmptyConfigPathRemovesNothing",
     {"--uninstallConfigPath="},
     -1,
     expectedConsole(record(kNothingToUninstall), "", 2),
     2},
    {"InvalidOptionsAsUserGiveTwo",
     {"--all", "--products=QPRO"},
     kTester,
     expectedConsole(record("--all can not be used with any other option\n"), "", 2),
     2},
    {"Help", {"--help"}, -1, expectedConsole("", kUsage, 0), 0},
    {"HelpWinsOverVersionAndList", {"--list", "--version", "--help"}, -1, expectedConsole("", kUsage, 0), 0},
    {"Version", {"--version"}, -1, expectedConsole("", fixture::kVersionText, 0), 0},
    {"VersionWinsOverList", {"--version", "--list"}, -1, expectedConsole("", fixture::kVersionText, 0), 0},
    {"HelpAsUser", {"--help"}, kTester, expectedConsole(kNotRoot, "", 4), 4},
    {"VersionAsUser", {"--version"}, kTester, expectedConsole(kNotRoot, "", 4), 4},
    {"UninstallAsUser", {"--products=QPRO"}, kTester, expectedConsole(kNotRoot, "", 4), 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, EntryRunTest, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

key_t instanceLockKey() { return ftok("/tmp", kInstanceLockProjectId); }

bool instanceLockSetExists() { return semget(instanceLockKey(), 0, 0) != -1; }

// Takes the single-instance lock and keeps it until the test lets go, as an instance of the
// tool run by root (a process of its name) that knows only the set.
void holdInstanceLock(const fixture::HolderProcess::Signal& taken) {
    ODBSemaphoreLock lock(kInstanceLockProjectId, 1, 0);
    taken(prctl(PR_SET_NAME, ToolIdentity::kToolName) == 0 && !lock.isHeldByOther() && lock.acquire());
}

TEST(EntryInstanceTest, SecondInstanceExitsWithFive) {
    fixture::HolderProcess first(holdInstanceLock);
    ASSERT_TRUE(first.holding());

    fixture::RunResult second = fixture::runTool({"--help"});
    EXPECT_EQ(second.out, expectedConsole("Another instance of OmbixUninstaller is already running.\n", "", 5));
    EXPECT_EQ(second.exitCode, 5);
    // The refused instance detached without taking the set away from the first.
    EXPECT_TRUE(instanceLockSetExists());

    EXPECT_EQ(first.letGo(), 0);
    fixture::RunResult third = fixture::runTool({"--help"});
    EXPECT_EQ(third.out, expectedConsole("", kUsage, 0));
    EXPECT_EQ(third.exitCode, 0);
}

TEST(EntryInstanceTest, InvalidOptionsAreReportedEvenWhileAnotherInstanceRuns) {
    fixture::HolderProcess first(holdInstanceLock);
    ASSERT_TRUE(first.holding());
    fixture::RunResult second = fixture::runTool({"--bogus"});
    EXPECT_EQ(second.out, expectedConsole(record("Invalid command bogus\n" + kUsage), "", 2));
    EXPECT_EQ(second.exitCode, 2);
}

// An instance that knows only the single-instance set: it made it as every build has, open to
// everyone, and holds its slot from a process of the tool run by root.
void holdOnlyTheSet(const fixture::HolderProcess::Signal& taken) {
    const int id = semget(instanceLockKey(), 2, IPC_CREAT | IPC_EXCL | 0666);
    struct sembuf fill[2] = {{0, 1, 0}, {1, 1, SEM_UNDO}};
    struct sembuf take = {0, -1, SEM_UNDO | IPC_NOWAIT};
    taken(prctl(PR_SET_NAME, ToolIdentity::kToolName) == 0 && id != -1 && semop(id, fill, 2) == 0 &&
          semop(id, &take, 1) == 0);
}

TEST(EntryInstanceTest, InstanceThatHoldsOnlyTheSetIsAnotherInstance) {
    fixture::HolderProcess first(holdOnlyTheSet);
    ASSERT_TRUE(first.holding());

    fixture::RunResult second = fixture::runTool({"--list"});
    EXPECT_EQ(second.out, expectedConsole("Another instance of OmbixUninstaller is already running.\n", "", 5));
    EXPECT_EQ(second.exitCode, 5);
    EXPECT_TRUE(instanceLockSetExists());
}

// A process that takes the slot of the single-instance set as every instance makes it, with
// undo, then turns into `program` (started through the path given, as a user would start it:
// its name is the path's last part) with the users given, and waits there until killed.
class ProgramHoldingTheSlot {
public:
    ProgramHoldingTheSlot(const std::string& program, uid_t realUser, uid_t effectiveUser) {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) return;
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            ODBSemaphoreLock lock(kInstanceLockProjectId, 1, 0);
            char failed = 'n';
            if (lock.acquire() && (realUser == 0 || setgid(20) == 0) &&
                setresuid(realUser, effectiveUser, effectiveUser) == 0) {
                execl(program.c_str(), program.c_str(), "1000", static_cast<char*>(nullptr));
                failed = 'x';
            }
            if (write(report[1], &failed, 1) != 1) _exit(3);
            _exit(1);
        }
        close(report[1]);
        // The descriptor closes on the exec: nothing read is the program running.
        char c = 0;
        ssize_t n;
        while ((n = read(report[0], &c, 1)) < 0 && errno == EINTR) {}
        close(report[0]);
        running_ = pid_ > 0 && n == 0;
    }
    ~ProgramHoldingTheSlot() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    ProgramHoldingTheSlot(const ProgramHoldingTheSlot&) = delete;
    ProgramHoldingTheSlot& operator=(const ProgramHoldingTheSlot&) = delete;

    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

// What holds the slot of the set when no instance runs: a program of root's that is not the
// tool (a user's process that took the slot, its number then reused by root's), or a set-uid
// program of root's that a user started through a link named after the tool and that waits (at
// a password prompt). Neither is an instance: the run goes on, and the slot stays theirs.
struct ForeignHolderCase {
    const char* name;
    const char* program;  // the path started; a link to "sleep" when not "sleep" itself
    uid_t realUser;
    uid_t effectiveUser;
};

void PrintTo(const ForeignHolderCase& c, std::ostream* os) { *os << c.name; }

class ForeignSlotHolderTest : public ::testing::TestWithParam<ForeignHolderCase> {};

TEST_P(ForeignSlotHolderTest, IsNoInstanceAndTheRunGoesOn) {
    const ForeignHolderCase& c = GetParam();
    const std::string sleep = "/usr/bin/sleep";
    std::string program = c.program;
    if (program != sleep) {
        fixture::makeDirs(program.substr(0, program.rfind('/')));
        ASSERT_EQ(symlink(sleep.c_str(), program.c_str()), 0);
    }
    ProgramHoldingTheSlot holder(program, c.realUser, c.effectiveUser);
    ASSERT_TRUE(holder.running());
    const int set = semget(instanceLockKey(), 0, 0);
    ASSERT_NE(set, -1);
    ASSERT_EQ(semctl(set, 0, GETVAL), 0) << "the slot is held";

    fixture::RunResult result = fixture::runTool({"--help"});
    EXPECT_EQ(result.out, expectedConsole("", kUsage, 0));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(semctl(set, 0, GETVAL), 0) << "the slot stays the holder's";
}

INSTANTIATE_TEST_SUITE_P(Holders, ForeignSlotHolderTest,
                         ::testing::Values(ForeignHolderCase{"RootsSleep", "/usr/bin/sleep", 0, 0},
                                           ForeignHolderCase{"SetUidRootProgramOfAUserNamedAsTheTool",
                                                             "/private/tmp/links/OmbixUninstaller", kTester, 0},
                                           ForeignHolderCase{"ProgramOfAUserNamedAsTheTool",
                                                             "/private/tmp/links/OmbixUninstaller", kTester, kTester}),
                         [](const ::testing::TestParamInfo<ForeignHolderCase>& info) { return info.param.name; });

TEST(EntryInstanceTest, UnusableLockSetExitsWithSix) {
    // No semaphore set can be made (the sandbox's own IPC namespace allows none): the lock file
    // alone admits the run.
    const std::string limits = fixture::readFile("/proc/sys/kernel/sem");
    fixture::writeFile("/proc/sys/kernel/sem", "250 32000 32 0\n");

    fixture::RunResult result = fixture::runTool({"--version"});
    EXPECT_EQ(result.out, expectedConsole("", fixture::kVersionText, 0));
    EXPECT_EQ(result.exitCode, 0);

    fixture::writeFile("/proc/sys/kernel/sem", limits);
}

// What only root can do to the lock file's place; each leaves the lock file unusable, so no run
// is admitted.
struct LockFileCase {
    const char* name;
    void (*prepare)();
};

void PrintTo(const LockFileCase& c, std::ostream* os) { *os << c.name; }

class UnusableLockFile : public ::testing::TestWithParam<LockFileCase> {};

TEST_P(UnusableLockFile, ExitsWithSix) {
    GetParam().prepare();
    fixture::RunResult result = fixture::runTool({"--version"});
    EXPECT_EQ(result.out, expectedConsole("Failed to acquire the OmbixUninstaller lock.\n", "", 6));
    EXPECT_EQ(result.exitCode, 6);
}

const char kLockFolder[] = "/private/var/run";
const char kLockFile[] = "/private/var/run/OmbixUninstaller.lock";

const LockFileCase kLockFileCases[] = {
    {"FolderOfAUser",
     [] {
         fixture::makeDirs(kLockFolder, 0755);
         ASSERT_EQ(chown(kLockFolder, kTester, kStaff), 0);
     }},
    {"FolderWritableByEveryone",
     [] {
         fixture::makeDirs(kLockFolder, 0755);
         ASSERT_EQ(chmod(kLockFolder, 0777), 0);
     }},
    {"FolderIsALink",
     [] {
         fixture::makeDirs("/private/var/elsewhere", 0755);
         ASSERT_EQ(symlink("elsewhere", kLockFolder), 0);
     }},
    {"FileIsALink",
     [] {
         fixture::makeDirs(kLockFolder, 0755);
         ASSERT_EQ(symlink("/tmp/lock", kLockFile), 0);
     }},
    {"FileReadableByOthers", [] { fixture::writeFile(kLockFile, "", 0644); }},
    {"FileOfAUser", [] { fixture::writeFile(kLockFile, "", 0600, kTester, kStaff); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnusableLockFile, ::testing::ValuesIn(kLockFileCases),
                         [](const ::testing::TestParamInfo<LockFileCase>& info) { return info.param.name; });

TEST(EntryInstanceTest, LockFolderIsMadeRootsWhenMissing) {
    ASSERT_FALSE(fixture::exists(kLockFolder));
    EXPECT_EQ(fixture::runTool({"--version"}).exitCode, 0);
    struct stat folder;
    ASSERT_EQ(lstat(kLockFolder, &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    struct stat file;
    ASSERT_EQ(lstat(kLockFile, &file), 0);
    EXPECT_EQ(file.st_uid, 0u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST(EntryInstanceTest, FinishedRunLeavesNoLockSetBehind) {
    ASSERT_FALSE(instanceLockSetExists());
    EXPECT_EQ(fixture::runTool({"--version"}).exitCode, 0);
    EXPECT_FALSE(instanceLockSetExists());
    EXPECT_EQ(fixture::runTool({"--help"}, kTester, kStaff).exitCode, 4);
    EXPECT_FALSE(instanceLockSetExists());
}

// As a Mac has it: root's, and its group daemon (which holds root alone) may write there too.
TEST(EntryInstanceTest, LockFolderAsAMacHasItIsUsed) {
    fixture::makeDirs(kLockFolder, 0755);
    ASSERT_EQ(chown(kLockFolder, 0, 1), 0);
    ASSERT_EQ(chmod(kLockFolder, 0775), 0);
    fixture::RunResult result = fixture::runTool({"--version"});
    EXPECT_EQ(result.out, expectedConsole("", fixture::kVersionText, 0));
    EXPECT_EQ(result.exitCode, 0);
}

// The log of one run: the start banner, the command line, the user's message, the exit line
// and the end banner, in that order. Root's run logs where the console user's logs are.
TEST(EntryLogTest, RunIsLoggedInStartUpOrder) {
    fixture::RunResult result = fixture::runTool({"--bogus"});
    ASSERT_EQ(result.exitCode, 2);

    std::string log;
    for (const char* home : {"/Users/tester", "/var/root"}) {
        log = fixture::readFile(std::string(home) + "/Library/Logs/Nimbara/NBX/QRApp.log");
        if (!log.empty()) break;
    }
    ASSERT_FALSE(log.empty());
    const std::vector<std::string> inOrder = {
        "Launching the OmbixUninstaller...",
        "OmbixUninstaller version is : 1.0.0.7",
        "Command used : " + fixture::toolPath() + " --bogus",
        "Invalid command bogus",
        "OmbixUninstaller exiting with Return Code (2)",
        std::string(50, '#'),
    };
    std::string::size_type at = 0;
    for (const std::string& text : inOrder) {
        const std::string::size_type found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << log;
        at = found + text.size();
    }
}

}  // namespace
