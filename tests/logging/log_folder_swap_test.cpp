// The console user owns the log folder and may change it at any moment. These tests make
// that user's moves at chosen points: between any two steps of the walk to the log folder,
// and between opening the log and rolling it over. Root must then write, change and delete
// nothing outside the folder it opened, and never give away a folder it did not just make.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "logging/log_backups.h"
#include "logging/log_target_default.h"
#include "logging/orlo_utils.h"
#include "platform/safe_dir.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/time_zone.h"
#include "tests/fixtures/tool_console.h"

namespace {

const std::string kHome = "/Users/tester";
const std::string kLogs = kHome + "/Library/Logs";
const std::string kVictim = "/Library/Victim";
const int kTester = 501;
const int kStaff = 20;

struct Snapshot {
    std::vector<std::string> entries;
    uid_t uid;
    mode_t mode;
    bool operator==(const Snapshot& o) const { return entries == o.entries && uid == o.uid && mode == o.mode; }
};

Snapshot snapshot(const std::string& folder) {
    struct stat st = {};
    lstat(folder.c_str(), &st);
    return {fixture::folderEntries(folder), st.st_uid, static_cast<mode_t>(st.st_mode & 07777)};
}

// A root-owned folder a user must not be able to reach through root: it already holds a
// root-owned "Nimbara" (the folder a linked Logs would lead the hand-over to).
void makeVictim() {
    fixture::makeDirs(kVictim + "/Nimbara", 0755);
    fixture::writeFile(kVictim + "/Nimbara/keep", "root's");
}

// ---- Swaps during the walk to "~/Library/Logs/Nimbara/NBX" ----

const std::set<std::string> kUserComponents = {"Library", "Logs", "Nimbara", "NBX"};
int stepToSwap = -1;
int stepsSeen = 0;
std::vector<std::string> stepNames;

// The user's move: the entry becomes a link to the victim folder.
void linkToVictim(int dirFd, const std::string& name, bool made) {
    if (kUserComponents.count(name) == 0) return;
    stepNames.push_back(name + (made ? " (made)" : ""));
    if (stepsSeen++ != stepToSwap) return;
    renameat(dirFd, name.c_str(), dirFd, (name + ".old").c_str());
    symlinkat(kVictim.c_str(), dirFd, name.c_str());
}

class DefaultFolderSwap : public ::testing::Test {
protected:
    void SetUp() override { makeVictim(); }
    void TearDown() override { platform::setWalkStepHook(nullptr); }
};

TEST_F(DefaultFolderSwap, ALinkAtAnyStepOfTheWalkIsRefusedAndTheVictimStaysAsItWas) {
    // The run without the user's move, to learn its steps: Library and Logs are made, then
    // Nimbara and NBX.
    {
        orlo::LogTargetDefault target("T");
        stepsSeen = 0;
        stepToSwap = -1;
        stepNames.clear();
        platform::setWalkStepHook(linkToVictim);
        ASSERT_TRUE(target.initLogFile("QRApp.log", nullptr));
        platform::setWalkStepHook(nullptr);
    }
    const int steps = stepsSeen;
    const std::vector<std::string> names = stepNames;
    ASSERT_GE(steps, 4);
    const Snapshot victim = snapshot(kVictim);
    const Snapshot victimNimbara = snapshot(kVictim + "/Nimbara");

    for (int step = 0; step < steps; ++step) {
        fixture::removeTree(kHome + "/Library");
        orlo::LogTargetDefault target("T");  // its marker lookup makes Library/Logs again
        stepsSeen = 0;
        stepToSwap = step;
        stepNames.clear();
        platform::setWalkStepHook(linkToVictim);
        EXPECT_FALSE(target.initLogFile("QRApp.log", nullptr)) << "link at " << names[step];
        platform::setWalkStepHook(nullptr);
        EXPECT_EQ(snapshot(kVictim), victim) << "link at " << names[step];
        EXPECT_EQ(snapshot(kVictim + "/Nimbara"), victimNimbara) << "link at " << names[step];
    }
}

// The user's move right after root made NBX: a root-owned folder of theirs takes its place.
void swapInRootFolder(int dirFd, const std::string& name, bool made) {
    if (name != "NBX" || !made) return;
    renameat(dirFd, name.c_str(), dirFd, "NBX.made");
    int logsFd = open(kLogs.c_str(), O_RDONLY | O_DIRECTORY);
    renameat(logsFd, "RootsFolder", dirFd, "NBX");
    close(logsFd);
}

TEST_F(DefaultFolderSwap, ARootOwnedFolderSwappedInForTheNewFolderIsNeverGivenAway) {
    fixture::makeDirs(kLogs + "/RootsFolder", 0755);
    fixture::writeFile(kLogs + "/RootsFolder/data", "root's");
    orlo::LogTargetDefault target("T");
    platform::setWalkStepHook(swapInRootFolder);
    target.initLogFile("QRApp.log", nullptr);
    platform::setWalkStepHook(nullptr);
    struct stat st;
    ASSERT_EQ(0, stat((kLogs + "/Nimbara/NBX/data").c_str(), &st)) << "the swap should have happened";
    ASSERT_EQ(0, stat((kLogs + "/Nimbara/NBX").c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0755u, st.st_mode & 07777);
}

TEST_F(DefaultFolderSwap, AnExistingRootOwnedNimbaraIsKeptAndOnlyTheNewNbxIsHandedOver) {
    fixture::makeDirs(kLogs + "/Nimbara", 0755);
    orlo::LogTargetDefault target("T");
    ASSERT_TRUE(target.initLogFile("QRApp.log", nullptr));
    struct stat st;
    ASSERT_EQ(0, stat((kLogs + "/Nimbara").c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0755u, st.st_mode & 07777);
    ASSERT_EQ(0, stat((kLogs + "/Nimbara/NBX").c_str(), &st));
    EXPECT_EQ(static_cast<uid_t>(kTester), st.st_uid);
    EXPECT_EQ(0777u, st.st_mode & 07777);
}

TEST_F(DefaultFolderSwap, TheUsersOwnNimbaraIsStillHandedOverWithTheNewNbx) {
    fixture::makeDirs(kLogs + "/Nimbara", 0700);
    ASSERT_EQ(0, chown((kLogs + "/Nimbara").c_str(), kTester, kStaff));
    orlo::LogTargetDefault target("T");
    ASSERT_TRUE(target.initLogFile("QRApp.log", nullptr));
    struct stat st;
    ASSERT_EQ(0, stat((kLogs + "/Nimbara").c_str(), &st));
    EXPECT_EQ(0777u, st.st_mode & 07777);
}

// A marker that is a link counts as a marker whatever it points at, so the level of the log
// never tells its owner whether root can see the link's target.
TEST(MarkerLinks, AreJudgedAsTheyStandNotByTheirTargets) {
    fixture::makeDirs("/Users/other/hidden", 0700);
    fixture::writeFile("/Users/other/hidden/there", "x");
    fixture::makeDirs(kLogs);
    int levels[2];
    const char* targets[2] = {"/Users/other/hidden/there", "/Users/other/hidden/missing"};
    for (int i = 0; i < 2; ++i) {
        unlink((kLogs + "/Orlo.trace").c_str());
        ASSERT_EQ(0, symlink(targets[i], (kLogs + "/Orlo.trace").c_str()));
        orlo::LogTargetDefault target("T");
        levels[i] = target.getLogLevel();
    }
    EXPECT_EQ(levels[0], levels[1]);
}

// ---- Moves between opening the log and rolling it over ----

const char kFolder[] = "/tmp/logs";
const char kLog[] = "/tmp/logs/test.log";
const int64_t kLogTime = 1893456000LL;  // far after the opening: the next record checks
const time_t kWallClock = 1796551872;   // names backups "test 2026-12-06 10-11-12.log"
const char kBackup[] = "/tmp/logs/test 2026-12-06 10-11-12.log";

class LimitTarget : public orlo::LogTargetDefault {
public:
    explicit LimitTarget(uint64_t limit) : LogTargetDefault("R"), limit_(limit) {}

protected:
    uint64_t rollOverLimit() const override { return limit_; }

private:
    uint64_t limit_;
};

void logAt(orlo::LogTargetBase& target, int64_t seconds, const char* text) {
    target.logMessage(30, "1", "R", "OKD", "C", "", "OKD", text, nullptr, seconds * 1000, true);
}

class RollOverMoves : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::useTimeZone("UTC");
        fixture::makeDirs(kFolder);
        fixture::makeDirs("/tmp/victim");
        fixture::writeFile("/tmp/private", std::string(4096, 'S'), 0600, 502, kStaff);
    }
    void TearDown() override { fixture::clearTimeZone(); }
    void open(orlo::LogTargetDefault& target) {
        target.setClock([] { return kWallClock; });
        ASSERT_TRUE(target.initLogFile("test.log", kFolder));
        ASSERT_TRUE(target.open());
    }
};

TEST_F(RollOverMoves, LogSwappedForALinkToAPrivateFileIsNeverCopied) {
    LimitTarget target(10);
    open(target);
    logAt(target, kLogTime - 2000, "our own line");
    ASSERT_EQ(0, unlink(kLog));
    ASSERT_EQ(0, symlink("/tmp/private", kLog));
    logAt(target, kLogTime, "checks");
    const std::string backup = fixture::readFile(kBackup);
    EXPECT_NE(backup.find("our own line"), std::string::npos) << backup;
    EXPECT_EQ(backup.find("SSSS"), std::string::npos);
    EXPECT_EQ(fixture::readFile("/tmp/private"), std::string(4096, 'S'));
}

TEST_F(RollOverMoves, FolderSwappedForALinkAfterOpeningReceivesNothing) {
    LimitTarget target(10);
    open(target);
    logAt(target, kLogTime - 2000, "our own line");
    ASSERT_EQ(0, rename(kFolder, "/tmp/logs.moved"));
    ASSERT_EQ(0, symlink("/tmp/victim", kFolder));
    fixture::writeFile("/tmp/victim/test 2020-01-01 00-00-00.log", "old");  // pruning bait
    logAt(target, kLogTime, "checks");
    EXPECT_EQ(fixture::folderEntries("/tmp/victim"), std::vector<std::string>{"test 2020-01-01 00-00-00.log"});
    // The roll-over happened where the log is: in the folder that was opened.
    EXPECT_TRUE(fixture::exists("/tmp/logs.moved/test 2026-12-06 10-11-12.log"));
}

// What lies at the backup's name (or at the copy's working name) before the roll-over.
struct Planted {
    const char* name;
    const char* path;
    std::function<void(const std::string&)> plant;
    bool backupWritten;
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedAtBackup : public RollOverMoves, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedAtBackup, NothingHangsNothingIsFollowedAndNoPartialCopyStays) {
    const Planted& c = GetParam();
    const std::string oldLines = "old line 1\nold line 2\n";
    fixture::writeFile(kLog, oldLines);
    c.plant(c.path);
    struct stat before = {};
    lstat(c.path, &before);
    LimitTarget target(5);
    open(target);  // the opening checks and rolls over
    EXPECT_FALSE(fixture::exists("/tmp/logs/.test.log.backup"));
    EXPECT_EQ(fixture::readFile("/tmp/private"), std::string(4096, 'S'));
    if (c.backupWritten) {
        EXPECT_EQ(fixture::readFile(kBackup), oldLines);
        EXPECT_EQ(fixture::readFile(kLog), "");
    } else {
        EXPECT_EQ(fixture::readFile(kLog), oldLines);
        struct stat after = {};
        ASSERT_EQ(0, lstat(c.path, &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
    }
}

const Planted kPlanted[] = {
    {"FifoAtTheBackupName", kBackup, [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0666)); }, false},
    {"LinkAtTheBackupName", kBackup, [](const std::string& p) { ASSERT_EQ(0, symlink("/tmp/private", p.c_str())); },
     false},
    {"FileAtTheBackupName", kBackup, [](const std::string& p) { fixture::writeFile(p, "users'"); }, false},
    {"PartialCopyOfAnInterruptedRun", "/tmp/logs/.test.log.backup",
     [](const std::string& p) { fixture::writeFile(p, "old line 1\nold"); }, true},
    {"FifoAtTheWorkingName", "/tmp/logs/.test.log.backup",
     [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0666)); }, true},
    {"LinkAtTheWorkingName", "/tmp/logs/.test.log.backup",
     [](const std::string& p) { ASSERT_EQ(0, symlink("/tmp/private", p.c_str())); }, true},
};

INSTANTIATE_TEST_SUITE_P(Table, PlantedAtBackup, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

TEST_F(RollOverMoves, SparseHugeLogGivesABackupCutAtTheBoundThatSaysSo) {
    fixture::writeFile(kLog, "first line\n");
    const off_t huge = 3LL * 1024 * 1024 * 1024;
    ASSERT_EQ(0, truncate(kLog, huge));
    LimitTarget target(1024);
    open(target);
    struct stat st;
    ASSERT_EQ(0, stat(kBackup, &st));
    // The newest part is kept from its first whole line, and the hole ends no line: nothing
    // of it is kept, and the backup is the one line that says so.
    const std::string backup = fixture::readFile(kBackup);
    EXPECT_EQ(backup.find('\n'), backup.size() - 1) << backup;
    EXPECT_NE(backup.find("[WARN]"), std::string::npos) << backup;
    EXPECT_NE(backup.find("Log backup cut: " + std::to_string(static_cast<uint64_t>(huge)) + " bytes before"),
              std::string::npos)
        << backup;
    EXPECT_LT(static_cast<uint64_t>(st.st_size), 4096u);
    ASSERT_EQ(0, stat(kLog, &st));
    EXPECT_EQ(0, st.st_size);
}

TEST_F(RollOverMoves, GuardedCopyNeverHangsOnAFifoNorWritesThroughALinkedFolder) {
    fixture::writeFile("/tmp/logs/src.log", "lines\n");
    ASSERT_EQ(0, mkfifo("/tmp/logs/fifo", 0666));
    EXPECT_FALSE(OrloUtils::copyFile("/tmp/logs/fifo", "/tmp/logs/out.log", 0));
    EXPECT_FALSE(OrloUtils::copyFile("/tmp/logs/src.log", "/tmp/logs/fifo", 0));
    ASSERT_EQ(0, symlink("/tmp/victim", "/tmp/logs/linked"));
    EXPECT_FALSE(OrloUtils::copyFile("/tmp/logs/src.log", "/tmp/logs/linked/out.log", 0));
    EXPECT_TRUE(fixture::folderEntries("/tmp/victim").empty());
    EXPECT_FALSE(fixture::exists("/tmp/logs/out.log"));
}

}  // namespace
