// The built tool, run as root while the console user (who owns the log folder) attacks it:
// links planted in the log folder's path, folders swapped for links in a loop during the
// runs, the log swapped for a link to another user's private file, a FIFO at the next
// backup's name, a sparse log of gigabytes. Under each, root creates, writes, changes and
// deletes nothing outside that user's log folder, finishes, and prints and exits as it does
// without the attacker.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures/expected_texts.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::folderEntries;

const int kTester = 501;
const int kOther = 502;
const int kStaff = 20;
const std::string kHome = "/Users/tester";
const std::string kLibrary = kHome + "/Library";
const std::string kLogs = kLibrary + "/Logs";
const std::string kNbx = kLogs + "/Nimbara/NBX";
const std::string kLog = kNbx + "/QRApp.log";
const std::string kVictim = "/Library/Victim";
const std::string kDaemons = "/Library/LaunchDaemons";
const std::string kPrivate = "/Users/other/private.txt";
const std::string kEngines = "/tmp/engines.log";
const std::string kVersionOut = expectedConsole("", fixture::kVersionText, 0);
const uint64_t kLimit = 10485760;  // the size at which the tool's log rolls over

// Runs `work` in a child process as the console user and waits for it; false when it failed.
bool asTester(const std::function<void()>& work) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (setgid(kStaff) != 0 || setuid(kTester) != 0) _exit(126);
        work();
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The console user repeating one move in a loop for as long as the object lives.
class Attacker {
public:
    explicit Attacker(const std::function<void()>& move) {
        fflush(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            if (setgid(kStaff) != 0 || setuid(kTester) != 0) _exit(126);
            for (;;) move();
        }
    }
    ~Attacker() {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {}
    }
    Attacker(const Attacker&) = delete;
    Attacker& operator=(const Attacker&) = delete;

private:
    pid_t pid_ = -1;
};

using fixture::runToolBounded;

// The console user's own Library and Logs, as on a Mac; with `withNbx` also the suite's log
// folder, as the user's own programs of the suite make it when they log first.
void makeUsersLogsFolder(bool withNbx = false) {
    ASSERT_TRUE(asTester([withNbx] {
        mkdir(kLibrary.c_str(), 0700);
        mkdir(kLogs.c_str(), 0700);
        if (withNbx) {
            mkdir((kLogs + "/Nimbara").c_str(), 0755);
            mkdir(kNbx.c_str(), 0755);
        }
    }));
}

// Everything below `folder`, with owner and mode, so that a test can tell that nothing changed.
std::string describeTree(const std::string& folder) {
    std::string text;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return "(missing)";
    text += folder + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " +
            std::to_string(st.st_size) + "\n";
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : folderEntries(folder)) text += describeTree(folder + "/" + name);
    }
    return text;
}

// The regular files below `folder` that hold `needle`.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& needle) {
    std::vector<std::string> found;
    for (const std::string& name : folderEntries(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            for (const std::string& f : filesHolding(path, needle)) found.push_back(f);
        } else if (S_ISREG(st.st_mode) && fixture::readFile(path).find(needle) != std::string::npos) {
            found.push_back(path);
        }
    }
    return found;
}

std::string backupName(time_t when) {
    char stamp[64];
    struct tm local;
    localtime_r(&when, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    return std::string("QRApp ") + stamp + ".log";
}

void renameExchange(const std::string& a, const std::string& b) {
    renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// ---- Attack 2: links planted in the log folder's path, no race ----

struct PlantedLink {
    const char* name;
    const char* linked;  // the entry under the user's home that becomes a link to the victim
    bool uninstall;      // run an uninstall (the launcher's logger hands folders over) instead of --version
};

void PrintTo(const PlantedLink& c, std::ostream* os) { *os << c.name; }

class PlantedLinkTest : public ::testing::TestWithParam<PlantedLink> {};

TEST_P(PlantedLinkTest, NothingIsMadeOrGivenAwayThroughTheLinkAndTheRunIsUnchanged) {
    const PlantedLink& c = GetParam();
    const std::vector<std::string> args =
        c.uninstall ? std::vector<std::string>{"--products=ZPHO"} : std::vector<std::string>{"--version"};
    if (c.uninstall) fixture::buildFixtureMachine("", kEngines);
    makeUsersLogsFolder();
    const fixture::RunResult clean = fixture::runTool(args);
    ASSERT_EQ(clean.exitCode, 0) << clean.out;

    // The victim: a root folder that already holds a root-owned Nimbara.
    fixture::makeDirs(kVictim + "/Nimbara", 0755);
    fixture::writeFile(kVictim + "/Nimbara/keep", "root's", 0600);
    const std::string before = describeTree(kVictim);
    const std::string linked = kHome + "/" + c.linked;
    ASSERT_TRUE(asTester([&linked] {
        if (rename(linked.c_str(), (linked + ".old").c_str()) != 0) _exit(1);
        if (symlink(kVictim.c_str(), linked.c_str()) != 0) _exit(1);
    }));

    const fixture::RunResult attacked = runToolBounded(args);
    EXPECT_EQ(attacked.out, clean.out);
    EXPECT_EQ(attacked.exitCode, clean.exitCode);
    EXPECT_EQ(describeTree(kVictim), before);
}

const PlantedLink kPlantedLinks[] = {
    {"NimbaraIsALink", "Library/Logs/Nimbara", false},
    {"LogsIsALink", "Library/Logs", false},
    {"LibraryIsALink", "Library", false},
    {"NimbaraIsALinkWhileAnEngineRuns", "Library/Logs/Nimbara", true},
    {"LogsIsALinkWhileAnEngineRuns", "Library/Logs", true},
};

INSTANTIATE_TEST_SUITE_P(Attacks, PlantedLinkTest, ::testing::ValuesIn(kPlantedLinks),
                         [](const ::testing::TestParamInfo<PlantedLink>& info) {
                             return std::string(info.param.name);
                         });

// ---- Attack 1: a folder on the way swapped for a link in a loop during the runs ----

struct SwapLoop {
    const char* name;
    const char* swapped;  // swapped, again and again, with a decoy of the user's
    const char* folders;  // the decoy's folders ("" for none): the last one's "NBX" is the link
};

void PrintTo(const SwapLoop& c, std::ostream* os) { *os << c.name; }

class SwapLoopTest : public ::testing::TestWithParam<SwapLoop> {};

TEST_P(SwapLoopTest, NoRunWritesIntoTheLinkedFolder) {
    const std::string swapped = kHome + "/" + GetParam().swapped;
    const std::string decoy = swapped + ".decoy";
    makeUsersLogsFolder(true);
    ASSERT_EQ(fixture::runTool({"--version"}).exitCode, 0);
    fixture::makeDirs(kDaemons, 0755);
    const std::string before = describeTree(kDaemons);
    // The decoy has the swapped folder's shape, with NBX a link to the daemons' folder (or is
    // that link itself).
    const std::string folders = GetParam().folders;
    ASSERT_TRUE(asTester([&decoy, &folders] {
        if (folders.empty()) _exit(symlink(kDaemons.c_str(), decoy.c_str()) == 0 ? 0 : 1);
        std::string made = decoy;
        if (mkdir(made.c_str(), 0700) != 0) _exit(1);
        for (size_t at = 0; folders != "." && at <= folders.size();) {
            size_t slash = std::min(folders.find('/', at), folders.size());
            made += "/" + folders.substr(at, slash - at);
            if (mkdir(made.c_str(), 0700) != 0) _exit(1);
            at = slash + 1;
        }
        _exit(symlink(kDaemons.c_str(), (made + "/NBX").c_str()) == 0 ? 0 : 1);
    }));

    Attacker attacker([&swapped, &decoy] { renameExchange(swapped, decoy); });
    for (int run = 0; run < 30; ++run) {
        const fixture::RunResult result = runToolBounded({"--version"});
        EXPECT_EQ(result.out, kVersionOut) << "run " << run;
        EXPECT_EQ(result.exitCode, 0) << "run " << run;
    }
    EXPECT_EQ(describeTree(kDaemons), before);
}

const SwapLoop kSwapLoops[] = {
    {"LibrarySwapped", "Library", "Logs/Nimbara"},
    {"LogsSwapped", "Library/Logs", "Nimbara"},
    {"NimbaraSwapped", "Library/Logs/Nimbara", "."},
    {"NbxSwapped", "Library/Logs/Nimbara/NBX", ""},
};

INSTANTIATE_TEST_SUITE_P(Attacks, SwapLoopTest, ::testing::ValuesIn(kSwapLoops),
                         [](const ::testing::TestParamInfo<SwapLoop>& info) { return std::string(info.param.name); });

// ---- Attacks 7, 8, 9: the log itself and its next backup ----

class LogFileAttackTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeUsersLogsFolder(true);
        ASSERT_EQ(fixture::runTool({"--version"}).exitCode, 0);  // the log as a run leaves it
        ASSERT_TRUE(fixture::exists(kLog));
    }
    // The user makes the log as big as the roll-over limit (sparse: no disk used), or `size`.
    static void growLog(uint64_t size = kLimit) {
        ASSERT_TRUE(asTester([size] {
            if (truncate(kLog.c_str(), static_cast<off_t>(size)) != 0) _exit(1);
        }));
    }
};

TEST_F(LogFileAttackTest, LogSwappedForALinkToAnotherUsersFileNeverGetsItCopied) {
    const std::string secret = "OTHER USER'S SECRET";
    std::string content;
    while (content.size() < kLimit) content += secret + "\n";
    fixture::writeFile(kPrivate, content, 0600, kOther, kStaff);
    const std::string bait = kNbx + "/bait";
    for (int run = 0; run < 30; ++run) {
        // Each run finds a log due for a roll-over, under its own name or the bait's.
        ASSERT_TRUE(asTester([&bait] {
            for (const std::string& name : {kLog, bait}) {
                struct stat st;
                if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(name.c_str());
            }
            int fd = open(kLog.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
            _exit(fd >= 0 && ftruncate(fd, static_cast<off_t>(kLimit)) == 0 ? 0 : 1);
        })) << "run "
            << run << "\n"
            << describeTree(kNbx);
        // The user's loop: the log and a link to the private file trade names, again and
        // again; when root has replaced the link by a fresh log, the link is made anew.
        Attacker attacker([&bait] {
            renameExchange(kLog, bait);
            struct stat st;
            if (lstat(bait.c_str(), &st) != 0) {
                symlink(kPrivate.c_str(), bait.c_str());
            } else if (!S_ISLNK(st.st_mode) && lstat(kLog.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
                unlink(bait.c_str());
                symlink(kPrivate.c_str(), bait.c_str());
            }
        });
        const fixture::RunResult result = runToolBounded({"--version"});
        EXPECT_EQ(result.out, kVersionOut) << "run " << run;
        EXPECT_EQ(result.exitCode, 0) << "run " << run;
    }
    EXPECT_EQ(filesHolding(kLogs, secret), std::vector<std::string>{});
    EXPECT_EQ(fixture::readFile(kPrivate), content);
}

TEST_F(LogFileAttackTest, FifoAtTheNextBackupsNameHangsNoRun) {
    growLog();
    const time_t now = time(nullptr);
    std::vector<std::string> fifos;
    for (time_t t = now - 2; t < now + 120; ++t) fifos.push_back(kNbx + "/" + backupName(t));
    ASSERT_TRUE(asTester([&fifos] {
        for (const std::string& f : fifos)
            if (mkfifo(f.c_str(), 0666) != 0) _exit(1);
    }));
    for (int run = 0; run < 2; ++run) {
        const fixture::RunResult result = runToolBounded({"--version"});
        EXPECT_EQ(result.out, kVersionOut) << "run " << run;
        EXPECT_EQ(result.exitCode, 0) << "run " << run;
    }
    // Pruning may have removed some of the FIFOs (they carry backup names in the user's own
    // folder); none was ever opened, and nothing became a regular file in their place.
    for (const std::string& f : fifos) {
        struct stat st;
        if (lstat(f.c_str(), &st) == 0) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << f;
        }
    }
}

TEST_F(LogFileAttackTest, SparseHugeLogGivesABoundedBackupAndNoPartialCopyStays) {
    const uint64_t huge = 3ULL * 1024 * 1024 * 1024;
    growLog(huge);
    // What an interrupted earlier copy left behind.
    ASSERT_TRUE(asTester([] { fixture::writeFile(kNbx + "/.QRApp.log.backup", "partial"); }));
    const fixture::RunResult result = runToolBounded({"--version"});
    EXPECT_EQ(result.out, kVersionOut);
    EXPECT_EQ(result.exitCode, 0);

    std::vector<std::string> backups;
    for (const std::string& name : folderEntries(kNbx))
        if (name.rfind("QRApp 2", 0) == 0) backups.push_back(name);
    ASSERT_EQ(backups.size(), 1u) << describeTree(kNbx);
    struct stat st;
    ASSERT_EQ(stat((kNbx + "/" + backups[0]).c_str(), &st), 0);
    EXPECT_LE(static_cast<uint64_t>(st.st_size), 2 * kLimit);
    EXPECT_FALSE(fixture::exists(kNbx + "/.QRApp.log.backup"));
    ASSERT_EQ(stat(kLog.c_str(), &st), 0);
    EXPECT_LT(static_cast<uint64_t>(st.st_size), kLimit);
}

TEST_F(LogFileAttackTest, SparseLogsAtTheRaisedLevelCostTheirBackupsWhatTheyHold) {
    // The user raises the level (a larger limit) and keeps every backup.
    ASSERT_TRUE(asTester([] {
        fixture::writeFile(kLogs + "/osu.trace", "");
        fixture::writeFile(kNbx + "/osu.trace", "keeplogs");
    }));
    const uint64_t huge = 100ULL * 1024 * 1024 * 1024;
    uint64_t held = 0;
    for (int run = 0; run < 2; ++run) {
        growLog(huge);
        struct stat st;
        ASSERT_EQ(stat(kLog.c_str(), &st), 0);
        held += static_cast<uint64_t>(st.st_blocks) * 512;
        const fixture::RunResult result = runToolBounded({"--version"});
        EXPECT_EQ(result.out, kVersionOut) << "run " << run;
        EXPECT_EQ(result.exitCode, 0) << "run " << run;
    }
    uint64_t used = 0;
    size_t backups = 0;
    for (const std::string& name : folderEntries(kNbx)) {
        struct stat st;
        if (name.rfind("QRApp 2", 0) != 0 || stat((kNbx + "/" + name).c_str(), &st) != 0) continue;
        ++backups;
        used += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    ASSERT_GE(backups, 1u) << describeTree(kNbx);
    // What the logs held, and per backup a block or two for the note of what was left out.
    EXPECT_LE(used, held + backups * 16384) << describeTree(kNbx);
}

// ---- The console user's own folders, made by the tool ----

TEST(UsersLibraryTest, MadeByTheToolItIsTheUsersOwn) {
    ASSERT_FALSE(fixture::exists(kLibrary));
    const fixture::RunResult result = runToolBounded({"--version"});
    EXPECT_EQ(result.out, kVersionOut);
    ASSERT_TRUE(fixture::exists(kLog));
    for (const std::string& folder : {kLibrary, kLogs, kLogs + "/Nimbara", kNbx}) {
        struct stat st;
        ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(kTester)) << folder;
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(kStaff)) << folder;
    }
    struct stat st;
    ASSERT_EQ(stat(kLibrary.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The user reads their own log and makes the rest of their Library.
    EXPECT_TRUE(asTester([] {
        int fd = open(kLog.c_str(), O_RDONLY);
        if (fd < 0 || mkdir((kLibrary + "/Preferences").c_str(), 0700) != 0) _exit(1);
    }));
}

// ---- The files the tool makes in a home ----

struct HomeCase {
    const char* name;
    const char* console;  // who is at the console: the home whose Logs folder the run logs in
    std::string logs;     // that Logs folder
    uid_t owner;          // the home's owner, and so of every file the run makes there
    gid_t group;
};

void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

// Every regular file below `folder`, with its path.
void filesBelow(const std::string& folder, std::vector<std::pair<std::string, struct stat>>& out) {
    for (const std::string& name : folderEntries(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) filesBelow(path, out);
        if (S_ISREG(st.st_mode)) out.emplace_back(path, st);
    }
}

class FilesInAHomeTest : public ::testing::TestWithParam<HomeCase> {};

// The logs, Orlo.log and a dated backup, made by runs that remove a product (so the launcher's
// logger too) and roll the log over: in a user's home each is the user's, mode 0666, as the
// folders the tool makes there are; in root's own home (nobody at the console) each is root's,
// and nobody else can write it.
TEST_P(FilesInAHomeTest, EveryFileTheToolMakesIsTheHomeOwnersAndRootsAreForRootAlone) {
    const HomeCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::setConsoleUser(c.console);
    const std::string log = c.logs + "/Nimbara/NBX/QRApp.log";
    ASSERT_EQ(runToolBounded({"--products=ZPHO"}).exitCode, 0);
    // Due for roll-over: the next run makes a backup beside it.
    ASSERT_EQ(truncate(log.c_str(), static_cast<off_t>(kLimit)), 0);
    ASSERT_EQ(runToolBounded({"--products=ZILL"}).exitCode, 0);

    std::vector<std::pair<std::string, struct stat>> files;
    filesBelow(c.logs, files);
    bool backup = false;
    for (const auto& file : files) backup = backup || file.first.find("/QRApp 2") != std::string::npos;
    EXPECT_TRUE(backup) << describeTree(c.logs);
    EXPECT_TRUE(fixture::exists(c.logs + "/Orlo.log"));
    EXPECT_TRUE(fixture::exists(log));
    for (const auto& file : files) {
        const struct stat& st = file.second;
        EXPECT_EQ(st.st_uid, c.owner) << file.first;
        EXPECT_EQ(st.st_gid, c.group) << file.first;
        if (c.owner == 0)
            EXPECT_EQ(st.st_mode & 022, 0u) << file.first;
        else
            EXPECT_EQ(st.st_mode & 07777, 0666u) << file.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Homes, FilesInAHomeTest,
                         ::testing::Values(HomeCase{"ConsoleUsers", "tester", kLogs, kTester, kStaff},
                                           HomeCase{"Roots", "root", "/var/root/Library/Logs", 0, 0}),
                         [](const ::testing::TestParamInfo<HomeCase>& info) { return info.param.name; });

}  // namespace
