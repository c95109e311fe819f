// Roll-over of a file target: when it runs, what the backup holds, what a failed copy keeps,
// and several processes rolling one log over while they all write to it.
#include "logging/log_target_default.h"

#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logging/log_backups.h"
#include "logging/log_target_lock.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/time_zone.h"

namespace {

const char kFolder[] = "/tmp/logs";
const char kLog[] = "/tmp/logs/test.log";
// 1 January 2030, 00:00:00 UTC: log time well after the real clock, so the first record
// after opening already counts as 900 seconds later.
const int64_t kLogTime = 1893456000LL;
// 6 December 2026, 10:11:12 UTC: the wall clock that names backups.
const time_t kWallClock = 1796551872;

class SmallLimitTarget : public orlo::LogTargetDefault {
public:
    explicit SmallLimitTarget(uint64_t limit) : LogTargetDefault("R"), limit_(limit) {}

protected:
    uint64_t rollOverLimit() const override { return limit_; }

private:
    uint64_t limit_;
};

void logAt(orlo::LogTargetBase& target, int64_t seconds, const char* format, ...) {
    va_list args;
    va_start(args, format);
    target.logMessage(30, "1", "R", "OKD", "C", "", "OKD", format, &args, seconds * 1000, true);
    va_end(args);
}

std::vector<std::string> backupsOf(const std::string& logPath) {
    std::vector<std::string> found;
    std::string folder = logPath.substr(0, logPath.rfind('/'));
    std::string name = logPath.substr(logPath.rfind('/') + 1);
    for (const std::string& entryName : fixture::folderEntries(folder)) {
        if (orlo::isBackupName(name, entryName)) found.push_back(folder + "/" + entryName);
    }
    return found;
}

uint64_t sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class RollOver : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::useTimeZone("UTC");
        fixture::makeDirs(kFolder);
    }
    void TearDown() override { fixture::clearTimeZone(); }
    // A clock that moves one second per call, so every roll-over names a backup of its own.
    static orlo::LogTargetDefault::Clock steppingClock() {
        auto ticks = std::make_shared<time_t>(kWallClock);
        return [ticks] { return (*ticks)++; };
    }
    void openOn(orlo::LogTargetDefault& target, orlo::LogTargetDefault::Clock clock) {
        target.setClock(std::move(clock));
        ASSERT_TRUE(target.initLogFile("test.log", kFolder));
        ASSERT_TRUE(target.open());
    }
};

struct LimitCase {
    int threshold;
    uint64_t size;
    bool rolls;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << "threshold " << c.threshold << ", " << c.size << " bytes"; }

class SizeLimits : public RollOver, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SizeLimits, RollsOverFromTheLimitOn) {
    const LimitCase& c = GetParam();
    fixture::writeFile(kLog, "");
    ASSERT_EQ(truncate(kLog, static_cast<off_t>(c.size)), 0);
    orlo::LogTargetDefault target("T");
    target.setLogLevel(c.threshold);
    ASSERT_EQ(target.getLogLevel(), c.threshold);
    openOn(target, [] { return kWallClock; });
    std::vector<std::string> backups = backupsOf(kLog);
    if (c.rolls) {
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(backups[0], "/tmp/logs/test 2026-12-06 10-11-12.log");
        EXPECT_EQ(sizeOf(backups[0]), c.size);
        EXPECT_EQ(sizeOf(kLog), 0u);
        EXPECT_TRUE(target.isHeaderPending());
    } else {
        EXPECT_TRUE(backups.empty());
        EXPECT_EQ(sizeOf(kLog), c.size);
        EXPECT_FALSE(target.isHeaderPending());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SizeLimits,
                         ::testing::Values(LimitCase{30, 10485760, true}, LimitCase{30, 10485759, false},
                                           LimitCase{40, 10485760, true}, LimitCase{40, 10485759, false},
                                           LimitCase{20, 20971520, true}, LimitCase{20, 20971519, false},
                                           LimitCase{20, 10485760, false}, LimitCase{10, 52428800, true},
                                           LimitCase{10, 52428799, false}));

TEST_F(RollOver, BackupHoldsTheOldLinesAndTheRecordGoesOnInTheEmptiedFile) {
    SmallLimitTarget target(200);
    openOn(target, steppingClock());
    logAt(target, kLogTime, "first record %s", std::string(250, 'a').c_str());
    logAt(target, kLogTime + 10, "second record");
    std::vector<std::string> backups = backupsOf(kLog);
    ASSERT_EQ(backups.size(), 1u);
    std::string old = fixture::readFile(backups[0]);
    EXPECT_NE(old.find("first record"), std::string::npos);
    EXPECT_EQ(old.find("second record"), std::string::npos);
    std::string now = fixture::readFile(kLog);
    EXPECT_EQ(now.find("first record"), std::string::npos);
    EXPECT_NE(now.find("second record"), std::string::npos);
    // The emptied file opens with the header, before the record.
    EXPECT_NE(now.substr(0, now.find('\n')).find(std::string(78, '*')), std::string::npos) << now;
    EXPECT_FALSE(target.isHeaderPending());
}

struct BackupOwnerCase {
    const char* name;
    uid_t folderOwner;
    gid_t folderGroup;
    mode_t mode;  // of the backup
};

void PrintTo(const BackupOwnerCase& c, std::ostream* os) { *os << c.name; }

class BackupOwner : public RollOver, public ::testing::WithParamInterface<BackupOwnerCase> {};

// The backup is a new file in the log's folder, and so the folder owner's as the log is: a
// user's for them (and their tools) to write, root's own for root alone, whatever the umask.
TEST_P(BackupOwner, BackupBelongsToTheLogFoldersOwner) {
    const BackupOwnerCase& c = GetParam();
    ASSERT_EQ(chown(kFolder, c.folderOwner, c.folderGroup), 0);
    fixture::writeFile(kLog, std::string(300, 'x') + "\n", 0600, c.folderOwner, c.folderGroup);
    const mode_t saved = umask(0);
    SmallLimitTarget target(200);
    openOn(target, [] { return kWallClock; });
    umask(saved);
    const std::vector<std::string> backups = backupsOf(kLog);
    ASSERT_EQ(backups.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(backups[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.folderOwner);
    EXPECT_EQ(st.st_gid, c.folderGroup);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(fixture::readFile(backups[0]), std::string(300, 'x') + "\n");
}

INSTANTIATE_TEST_SUITE_P(Folders, BackupOwner,
                         ::testing::Values(BackupOwnerCase{"UsersFolder", 501, 20, 0666},
                                           BackupOwnerCase{"RootsFolder", 0, 0, 0644}),
                         [](const ::testing::TestParamInfo<BackupOwnerCase>& info) { return info.param.name; });

// A log grown far past its bound (as one left by an older version, or a writer without the
// lock): the backup keeps its newest whole lines up to the bound, after a line that says how much
// older text was left out, and every line after that point is in the backup or the log.
TEST_F(RollOver, LogPastTheBoundKeepsItsNewestWholeLinesAfterTheCutNotice) {
    const uint64_t limit = 1024;
    const uint64_t bound = limit + orlo::kBackupOverrunBytes;
    std::string old;
    for (int i = 0; old.size() < bound + bound / 2; ++i) {
        old += "old line " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 37), 'x') + "\n";
    }
    const uint64_t cut = old.size() - bound;
    ASSERT_NE(old[cut - 1], '\n');  // the bound falls inside a line
    const uint64_t firstKept = old.find('\n', cut) + 1;
    fixture::writeFile(kLog, old);

    SmallLimitTarget target(limit);
    openOn(target, [] { return kWallClock; });
    logAt(target, kLogTime, "the record after the roll-over");

    std::vector<std::string> backups = backupsOf(kLog);
    ASSERT_EQ(backups.size(), 1u);
    const std::string backup = fixture::readFile(backups[0]);
    const size_t noticeEnd = backup.find('\n');
    ASSERT_NE(noticeEnd, std::string::npos);
    const std::string notice = backup.substr(0, noticeEnd);
    EXPECT_NE(notice.find("[WARN]"), std::string::npos) << notice;
    EXPECT_NE(notice.find("Log backup cut: " + std::to_string(firstKept) + " bytes before this point were left out."),
              std::string::npos)
        << notice;
    // Everything from the first whole line within the bound on, and nothing older.
    EXPECT_TRUE(backup.compare(noticeEnd + 1, std::string::npos, old, firstKept, std::string::npos) == 0);
    EXPECT_LE(backup.size() - noticeEnd - 1, bound);
    const std::string now = fixture::readFile(kLog);
    EXPECT_EQ(now.find("old line"), std::string::npos);
    EXPECT_NE(now.find("the record after the roll-over"), std::string::npos);
}

// Someone of the console user's took the file's mutex without undo and left, or raised it
// past 1: the target stops waiting, says so once, and still rolls the file over.
TEST_F(RollOver, TargetWhoseLockIsHeldWritesUnlockedSaysSoOnceAndStillRollsOver) {
    fixture::writeFile(kLog, std::string(300, 'x') + "\n");
    orlo::LogTargetLock holder;
    ASSERT_TRUE(holder.open(kLog, orlo::kLogTargetLockProjectId));
    sembuf take = {1, -1, 0};
    ASSERT_EQ(semop(holder.semaphoreId(), &take, 1), 0);

    SmallLimitTarget target(200);
    target.setLockWaitLimit({0, 20000000});
    openOn(target, steppingClock());
    EXPECT_TRUE(target.writesUnlocked());
    EXPECT_EQ(backupsOf(kLog).size(), 1u);  // rolled over at the open, without the lock
    logAt(target, kLogTime, "first record %s", std::string(250, 'a').c_str());
    logAt(target, kLogTime + 10, "second record");
    EXPECT_EQ(backupsOf(kLog).size(), 2u);

    std::string all = fixture::readFile(kLog);
    for (const std::string& backup : backupsOf(kLog)) all += fixture::readFile(backup);
    const std::string note = "this process writes the log without it.";
    size_t first = all.find(note);
    ASSERT_NE(first, std::string::npos) << all;
    EXPECT_EQ(all.find(note, first + 1), std::string::npos) << all;
    EXPECT_NE(all.find("second record"), std::string::npos);
    EXPECT_EQ(semctl(holder.semaphoreId(), 1, GETVAL), 0);  // still the holder's
}

TEST_F(RollOver, CheckRunsAtMostOncePer900SecondsOfLogTime) {
    SmallLimitTarget target(200);
    openOn(target, steppingClock());
    const std::string filler(250, 'f');
    logAt(target, kLogTime, "r1 %s", filler.c_str());  // right after opening: no check
    EXPECT_EQ(backupsOf(kLog).size(), 0u);
    logAt(target, kLogTime + 10, "r2 %s", filler.c_str());  // the previous line is far past the open
    EXPECT_EQ(backupsOf(kLog).size(), 1u);
    logAt(target, kLogTime + 899, "r3 %s", filler.c_str());  // previous line 10 s after the check
    logAt(target, kLogTime + 950, "r4 %s", filler.c_str());  // previous line 899 s after it
    EXPECT_EQ(backupsOf(kLog).size(), 1u);
    logAt(target, kLogTime + 960, "r5 %s", filler.c_str());  // previous line 950 s after it
    EXPECT_EQ(backupsOf(kLog).size(), 2u);
}

TEST_F(RollOver, FailedCopyKeepsTheLogAndALaterCheckRollsItOver) {
    const std::string oldLines = "old line 1\nold line 2\nold line 3\n";
    fixture::writeFile(kLog, oldLines);
    const std::string backup = "/tmp/logs/test 2026-12-06 10-11-12.log";
    fixture::makeDirs(backup);  // the copy cannot open its destination
    {
        SmallLimitTarget target(10);
        openOn(target, [] { return kWallClock; });
        EXPECT_EQ(fixture::readFile(kLog), oldLines);
        EXPECT_TRUE(target.isHeaderPending());
        logAt(target, kLogTime, "after the failed copy");
        std::string text = fixture::readFile(kLog);
        EXPECT_EQ(text.compare(0, oldLines.size(), oldLines), 0);
        EXPECT_NE(text.find(std::string(78, '*')), std::string::npos);  // header still written
        EXPECT_NE(text.find("after the failed copy"), std::string::npos);
    }
    std::string before = fixture::readFile(kLog);
    fixture::removeTree(backup);
    SmallLimitTarget again(10);
    openOn(again, [] { return kWallClock; });
    EXPECT_EQ(fixture::readFile(backup), before);
    EXPECT_EQ(fixture::readFile(kLog), "");
}

TEST_F(RollOver, BackupNameWithASecondHardLinkIsRefusedAndBothFilesStay) {
    const std::string oldLines = "old line\n";
    fixture::writeFile(kLog, oldLines);
    const std::string backup = "/tmp/logs/test 2026-12-06 10-11-12.log";
    fixture::writeFile("/tmp/elsewhere", "someone else's file");
    ASSERT_EQ(link("/tmp/elsewhere", backup.c_str()), 0);
    SmallLimitTarget target(5);
    openOn(target, [] { return kWallClock; });
    EXPECT_EQ(fixture::readFile(kLog), oldLines);
    EXPECT_EQ(fixture::readFile("/tmp/elsewhere"), "someone else's file");
}

TEST_F(RollOver, LogGivenASecondHardLinkIsCopiedButNeverEmptied) {
    SmallLimitTarget target(5);
    openOn(target, [] { return kWallClock; });
    logAt(target, kLogTime, "grows");
    ASSERT_EQ(link(kLog, "/tmp/other-name"), 0);
    logAt(target, kLogTime + 10, "checks");
    EXPECT_EQ(backupsOf(kLog).size(), 1u);
    EXPECT_NE(fixture::readFile(kLog).find("grows"), std::string::npos);
}

TEST_F(RollOver, RollOverPrunesUnlessTheKeepMarkerSaysKeeplogs) {
    for (bool keep : {false, true}) {
        fixture::removeTree(kFolder);
        fixture::makeDirs(kFolder);
        if (keep) fixture::writeFile("/tmp/logs/osu.trace", "keeplogs");
        orlo::LogTargetDefault::Clock clock = steppingClock();
        for (int round = 0; round < 4; ++round) {
            SmallLimitTarget target(5);
            openOn(target, clock);  // each open checks, and the file holds the previous record
            logAt(target, kLogTime, "round %d", round);
        }
        EXPECT_EQ(backupsOf(kLog).size(), keep ? 3u : 2u) << (keep ? "with" : "without") << " the marker";
    }
}

TEST_F(RollOver, SecondRollOverInTheSameSecondLeavesTheBackupAloneAndKeepsTheLog) {
    // A backup is only ever written as a new file: the second roll-over finds the name taken,
    // so nothing is copied or emptied, and no line of either round is lost.
    fixture::writeFile("/tmp/logs/osu.trace", "keeplogs");
    fixture::writeFile(kLog, "first content\n");
    for (int round = 0; round < 2; ++round) {
        SmallLimitTarget target(5);
        openOn(target, [] { return kWallClock; });
        logAt(target, kLogTime, "second content");
    }
    std::vector<std::string> backups = backupsOf(kLog);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(fixture::readFile(backups[0]), "first content\n");
    const std::string log = fixture::readFile(kLog);
    const size_t first = log.find("second content");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("second content", first + 1), std::string::npos) << log;
}

// Several processes write one log while it rolls over again and again: each roll-over makes
// exactly one backup, no line is lost or doubled, no NUL byte appears, and each new file
// opens with the header of the process that rolled it.
TEST_F(RollOver, ManyWritersThroughManyRollOvers) {
    const int kWriters = 4;
    const int kLinesEach = 2500;
    const uint64_t kLimit = 64 * 1024;
    fixture::writeFile("/tmp/logs/osu.trace", "keeplogs");
    fixture::writeFile(kLog, "");
    // The wall clock the writers share: one tick per backup name.
    auto* ticks = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(ticks, MAP_FAILED);
    new (ticks) std::atomic<long>(0);
    int barrier[2];
    ASSERT_EQ(pipe(barrier), 0);

    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SmallLimitTarget target(kLimit);
            target.setClock([ticks] { return kWallClock + ticks->fetch_add(1); });
            bool ready = target.initLogFile("test.log", kFolder) && target.open() && target.fileLock()->isAttached();
            close(barrier[1]);
            char c;
            // Everyone starts writing once all have opened: no roll-over happens in open.
            while (read(barrier[0], &c, 1) > 0) {}
            if (!ready) _exit(3);
            std::string filler(static_cast<size_t>(20 + w * 15), static_cast<char>('a' + w));
            for (int i = 0; i < kLinesEach; ++i) {
                // 900 s of log time per line: every record checks the size.
                logAt(target, kLogTime + static_cast<int64_t>(i) * 900, "writer %d line %d %s", w, i, filler.c_str());
            }
            target.close();
            _exit(0);
        }
        children.push_back(pid);
    }
    close(barrier[0]);
    close(barrier[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    std::vector<std::string> files = backupsOf(kLog);
    const long rollOvers = ticks->load();
    ASSERT_GE(rollOvers, 3) << "the test should roll the log over several times";
    EXPECT_EQ(static_cast<long>(files.size()), rollOvers);
    for (const std::string& backup : files) EXPECT_GE(sizeOf(backup), kLimit) << backup;
    files.push_back(kLog);

    const std::string stars(78, '*');
    std::regex record(
        "^.* \\| \\[INFO\\] \\| 1 \\| R \\| OKD \\| C \\|  \\| OKD \\| \\d+ \\| 0 \\| "
        "writer (\\d) line (\\d+) ([a-z]+)$");
    std::regex headerLine(
        "^.* \\| \\[INFO\\] \\| 1 \\| R \\| OKD \\| C \\|  \\|  \\| \\d+ \\| 0 \\| "
        "(\\*{78}|Bit: 64|OS Locale: \\w+|OS Name: Mac OS 14\\.0\\.0|OS Version: 14\\.0\\.0)$");
    std::vector<std::vector<int>> seen(kWriters, std::vector<int>(kLinesEach, 0));
    int headerTitles = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        std::string text = fixture::readFile(files[f]);
        ASSERT_EQ(text.find('\0'), std::string::npos) << files[f];
        std::istringstream in(text);
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_match(line, m, record)) {
                int w = std::stoi(m[1]);
                int i = std::stoi(m[2]);
                ASSERT_LT(w, kWriters);
                ASSERT_LT(i, kLinesEach);
                ASSERT_EQ(m[3].length(), static_cast<size_t>(20 + w * 15)) << line;
                ++seen[w][i];
            } else {
                ASSERT_TRUE(std::regex_match(line, headerLine)) << files[f] << ": " << line;
                if (line.size() >= stars.size() && line.compare(line.size() - stars.size(), stars.size(), stars) == 0 &&
                    line.find("| " + stars) != std::string::npos) {
                    ++headerTitles;
                }
            }
            if (first && f > 0) {
                EXPECT_NE(line.find(stars), std::string::npos) << files[f] << " opens with " << line;
            }
            first = false;
        }
    }
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kLinesEach; ++i) ASSERT_EQ(seen[w][i], 1) << "writer " << w << " line " << i;
    }
    // Title and footer are both rows of stars: two per header block, one block per roll-over.
    EXPECT_EQ(headerTitles, 2 * rollOvers);
    RecordProperty("rollOvers", static_cast<int>(rollOvers));
    munmap(ticks, sizeof(std::atomic<long>));
}

}  // namespace
