/*
 * Checks the backup helpers one by one: size limits chosen by threshold, local-time backup names,
 * recognition of the exact backup name shape, the "keeplogs" marker beside the log, pruning, and
 * locating the first whole line at an offset. The time-dependent tests run under a POSIX TZ rule
 * with real daylight-saving changes. That makes "yesterday by the calendar" differ from "86400
 * seconds ago" around the changeovers, which is exactly what the day cases probe. Every file is
 * made in a scratch folder, and each check looks for names in that folder only.
 */
#include "logging/log_backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "platform/safe_dir.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/time_zone.h"

namespace {

using fixture::localTime;

const char kFolder[] = "/tmp/logs";
const char kLog[] = "/tmp/logs/QRApp.log";

// Central European time as a rule, so no zone data is needed: clocks go forward on the last
// Sunday of March (29 March 2026) and back on the last Sunday of October (25 October 2026).
const char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// SetUp first confirms that July is two hours ahead of UTC, so a zone rule that failed to apply
// stops the test rather than passing by accident. `touch` writes a file whose content is its own
// name.
class BackupZone : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::useTimeZone(kZone);
        struct tm t;
        time_t july = localTime(2026, 7, 1, 12, 0);
        localtime_r(&july, &t);
        ASSERT_EQ(t.tm_gmtoff, 2 * 3600);
        fixture::makeDirs(kFolder);
    }
    void TearDown() override { fixture::clearTimeZone(); }
    void touch(const std::string& name) { fixture::writeFile(std::string(kFolder) + "/" + name, name); }
    bool present(const std::string& name) { return fixture::exists(std::string(kFolder) + "/" + name); }
};

TEST(RollOverSizeLimit, DependsOnTheThreshold) {
    // 52428800, 20971520 and 10485760 are 50, 20 and 10 MiB; thresholds of 30 and above, and the
    // unlisted 15, all get 10 MiB.
    EXPECT_EQ(orlo::rollOverSizeLimit(10), 52428800u);
    EXPECT_EQ(orlo::rollOverSizeLimit(20), 20971520u);
    EXPECT_EQ(orlo::rollOverSizeLimit(30), 10485760u);
    EXPECT_EQ(orlo::rollOverSizeLimit(40), 10485760u);
    EXPECT_EQ(orlo::rollOverSizeLimit(15), 10485760u);
}

TEST_F(BackupZone, BackupNameCarriesTheLocalDateAndTime) {
    std::string path = kLog;
    // A space and the local date and time go in before the extension: "QRApp.log" becomes "QRApp
    // 2026-12-06 10-11-12.log".
    EXPECT_TRUE(orlo::makeBackupFileName(path, localTime(2026, 12, 6, 10, 11, 12)));
    EXPECT_EQ(path, "/tmp/logs/QRApp 2026-12-06 10-11-12.log");

    path = "/tmp/logs/QRApp.log";
    // 00:00:05 local summer time is 22:00:05 UTC on the previous day, so a UTC-based name would
    // show 30 June.
    orlo::makeBackupFileName(path, localTime(2026, 7, 1, 0, 0, 5));  // summer time: local, not UTC
    EXPECT_EQ(path, "/tmp/logs/QRApp 2026-07-01 00-00-05.log");

    path = "/tmp/a.b/trace";  // a dot in a folder is no extension
    orlo::makeBackupFileName(path, localTime(2026, 12, 6, 10, 11, 12));
    EXPECT_EQ(path, "/tmp/a.b/trace 2026-12-06 10-11-12");
}

struct NameCase {
    const char* entry;
    bool backup;
};

// Lets gtest print the parameter as its name instead of raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.entry << '"'; }

class BackupNames : public ::testing::TestWithParam<NameCase> {};

// The name must be the log's stem, then exactly one space, then digits with dashes (no colons),
// then exactly ".log". The year itself is not checked against any range, so 1999 still counts as a
// backup.
TEST_P(BackupNames, OnlyTheExactShapeIsABackup) {
    EXPECT_EQ(orlo::isBackupName("QRApp.log", GetParam().entry), GetParam().backup);
}

INSTANTIATE_TEST_SUITE_P(Table, BackupNames,
                         ::testing::Values(NameCase{"QRApp 2026-12-06 10-11-12.log", true},
                                           NameCase{"QRApp 1999-01-01 00-00-00.log", true},
                                           NameCase{"QRApp.log", false}, NameCase{"QRApp.trace", false},
                                           NameCase{"QRApp.debug", false}, NameCase{"QRApp.old", false},
                                           NameCase{"QRApp 2026-12-06.log", false},
                                           NameCase{"QRApp 2026-12-06 10-11-12.txt", false},
                                           NameCase{"QRApp 2026-12-06 10-11-12.log.gz", false},
                                           NameCase{"QRApp 2026-12-06 10:11:12.log", false},
                                           NameCase{"QRApp 2026-12-0x 10-11-12.log", false},
                                           NameCase{"QRAppX 2026-12-06 10-11-12.log", false},
                                           NameCase{"QRApp  2026-12-06 10-11-12.log", false},
                                           NameCase{"Other 2026-12-06 10-11-12.log", false}));

struct MarkerCase {
    std::string content;
    bool keep;
};

// Only the length is printed, because one case contains a NUL byte.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.content.size() << " bytes"; }

class KeepMarker : public ::testing::TestWithParam<MarkerCase> {};

// The content must be exactly "keeplogs"; a trailing newline is enough to fail. In the last case
// the bytes after a NUL are ignored.
TEST_P(KeepMarker, OnlyExactlyKeeplogsKeepsBackups) {
    fixture::writeFile("/tmp/logs/osu.trace", GetParam().content);
    EXPECT_EQ(orlo::keepLogsRequested(kLog), GetParam().keep);
}

INSTANTIATE_TEST_SUITE_P(Table, KeepMarker,
                         ::testing::Values(MarkerCase{"keeplogs", true}, MarkerCase{"keeplogs\n", false},
                                           MarkerCase{"keeplog", false}, MarkerCase{"keeplogsX", false},
                                           MarkerCase{"KEEPLOGS", false}, MarkerCase{"", false},
                                           MarkerCase{std::string("keeplogs\0junk", 13), true}));

// The marker counts only in the log's own folder, not in its parent.
TEST(KeepMarkerFile, MissingMarkerOrMarkerInAnotherFolderDoesNotKeep) {
    fixture::makeDirs("/tmp/logs/sub");
    EXPECT_FALSE(orlo::keepLogsRequested("/tmp/logs/sub/QRApp.log"));
    fixture::writeFile("/tmp/logs/osu.trace", "keeplogs");
    EXPECT_FALSE(orlo::keepLogsRequested("/tmp/logs/sub/QRApp.log"));
    EXPECT_TRUE(orlo::keepLogsRequested("/tmp/logs/QRApp.log"));
}

// With a count of 2, three files stay in all, and the log is one of them when it exists. So only
// two backups remain here. The 08:00 backup goes as surplus, and 5 December 23:00, although from
// yesterday, is older than both kept backups and goes too.
TEST_F(BackupZone, PruningKeepsTheLogAndTheTwoNewestRecentBackups) {
    touch("QRApp.log");
    touch("QRApp 2026-12-06 08-00-00.log");
    touch("QRApp 2026-12-06 09-00-00.log");
    touch("QRApp 2026-12-06 10-00-00.log");
    touch("QRApp 2026-12-05 23-00-00.log");
    touch("QRApp 2026-12-03 12-00-00.log");
    orlo::pruneBackups(kLog, 2, localTime(2026, 12, 6, 12, 0));
    EXPECT_TRUE(present("QRApp.log"));
    EXPECT_TRUE(present("QRApp 2026-12-06 10-00-00.log"));
    EXPECT_TRUE(present("QRApp 2026-12-06 09-00-00.log"));
    EXPECT_FALSE(present("QRApp 2026-12-06 08-00-00.log"));
    EXPECT_FALSE(present("QRApp 2026-12-05 23-00-00.log"));
    EXPECT_FALSE(present("QRApp 2026-12-03 12-00-00.log"));
}

// With no log present, its place goes to a third backup: 09:00, 10:00 and 11:00 stay.
TEST_F(BackupZone, WithoutTheLogItselfThreeBackupsStay) {
    touch("QRApp 2026-12-06 08-00-00.log");
    touch("QRApp 2026-12-06 09-00-00.log");
    touch("QRApp 2026-12-06 10-00-00.log");
    touch("QRApp 2026-12-06 11-00-00.log");
    orlo::pruneBackups(kLog, 2, localTime(2026, 12, 6, 12, 0));
    EXPECT_FALSE(present("QRApp 2026-12-06 08-00-00.log"));
    EXPECT_TRUE(present("QRApp 2026-12-06 09-00-00.log"));
    EXPECT_TRUE(present("QRApp 2026-12-06 11-00-00.log"));
}

// The count is of backups gone, not of backups tried: a folder under a backup's name stays
// and is not counted, old or surplus.
TEST_F(BackupZone, PruningCountsOnlyTheBackupsItRemoved) {
    touch("QRApp.log");
    touch("QRApp 2020-01-01 00-00-00.log");
    fixture::makeDirs("/tmp/logs/QRApp 2020-01-02 00-00-00.log");
    fixture::makeDirs("/tmp/logs/QRApp 2026-12-06 07-00-00.log");
    touch("QRApp 2026-12-06 08-00-00.log");
    touch("QRApp 2026-12-06 09-00-00.log");
    touch("QRApp 2026-12-06 10-00-00.log");
    // The two removed are the 2020-01-01 file, which is too old, and the 08:00 file, which is
    // surplus. The two folders stay and are not counted.
    EXPECT_EQ(2, orlo::pruneBackups(kLog, 2, localTime(2026, 12, 6, 12, 0)));
    EXPECT_TRUE(present("QRApp 2020-01-02 00-00-00.log"));
    EXPECT_TRUE(present("QRApp 2026-12-06 07-00-00.log"));
    EXPECT_FALSE(present("QRApp 2020-01-01 00-00-00.log"));
    EXPECT_FALSE(present("QRApp 2026-12-06 08-00-00.log"));
    EXPECT_TRUE(present("QRApp 2026-12-06 10-00-00.log"));
}

// Only entries directly in the folder whose names have the exact backup shape are candidates. Of
// those, only the 2020-01-03 file is a regular file, so it is the only one that goes.
TEST_F(BackupZone, PruningNeverTouchesFilesThatAreNotBackupsOfTheLog) {
    touch("QRApp.log");
    touch("QRApp.old");
    touch("QRApp.trace");
    touch("QRApp.debug");
    touch("QRApp 2020-01-01.log");
    touch("QRApp 2020-01-01 00-00-00.txt");
    touch("QRApp 2020-01-01 00-00-00.log.gz");
    touch("Other 2020-01-01 00-00-00.log");
    touch("osu.trace");
    fixture::writeFile("/tmp/logs/sub/QRApp 2020-01-01 00-00-00.log", "below the folder");
    fixture::makeDirs("/tmp/logs/QRApp 2020-01-02 00-00-00.log");  // a folder with a backup's name
    touch("QRApp 2020-01-03 00-00-00.log");
    orlo::pruneBackups(kLog, 2, localTime(2026, 12, 6, 12, 0));
    for (const char* name :
         {"QRApp.log", "QRApp.old", "QRApp.trace", "QRApp.debug", "QRApp 2020-01-01.log",
          "QRApp 2020-01-01 00-00-00.txt", "QRApp 2020-01-01 00-00-00.log.gz", "Other 2020-01-01 00-00-00.log",
          "osu.trace", "sub/QRApp 2020-01-01 00-00-00.log", "QRApp 2020-01-02 00-00-00.log"}) {
        EXPECT_TRUE(present(name)) << name;
    }
    EXPECT_FALSE(present("QRApp 2020-01-03 00-00-00.log"));
}

TEST(PruneMarkers, OrloLogPruningKeepsTheThresholdMarkersBesideIt) {
    const std::string logs = "/Users/tester/Library/Logs";
    for (const char* name : {"Orlo.log", "Orlo.trace", "Orlo.debug", "Orlo 2020-01-01 00-00-00.log"}) {
        fixture::writeFile(logs + "/" + name, "x");
    }
    orlo::pruneBackups(logs + "/Orlo.log", 2, time(nullptr));
    EXPECT_TRUE(fixture::exists(logs + "/Orlo.trace"));
    EXPECT_TRUE(fixture::exists(logs + "/Orlo.debug"));
    EXPECT_TRUE(fixture::exists(logs + "/Orlo.log"));
    EXPECT_FALSE(fixture::exists(logs + "/Orlo 2020-01-01 00-00-00.log"));
}

struct DayCase {
    const char* name;
    // A function rather than a value, so that `localTime` runs inside the test after SetUp has set
    // the zone, not while the table is being built.
    time_t (*now)();
    std::vector<std::string> kept;
    std::vector<std::string> deleted;
};

void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

class PruneDays : public BackupZone, public ::testing::WithParamInterface<DayCase> {};

// A backup is recent when its local date is today or yesterday by the calendar. Each case puts
// that on a boundary: midnight, a month end, and both daylight-saving changes.
TEST_P(PruneDays, KeepsTodayAndYesterdayByTheCalendar) {
    const DayCase& c = GetParam();
    for (const std::string& name : c.kept) touch(name);
    for (const std::string& name : c.deleted) touch(name);
    orlo::pruneBackups(kLog, 2, c.now());
    for (const std::string& name : c.kept) EXPECT_TRUE(present(name)) << name;
    for (const std::string& name : c.deleted) EXPECT_FALSE(present(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PruneDays,
    ::testing::Values(DayCase{"JustAfterMidnight",
                              [] { return localTime(2026, 12, 7, 0, 0, 5); },
                              {"QRApp 2026-12-06 23-59-59.log", "QRApp 2026-12-07 00-00-01.log"},
                              {"QRApp 2026-12-05 23-59-59.log"}},
                      DayCase{"AcrossAMonthEnd",
                              [] { return localTime(2027, 1, 1, 9, 0); },
                              {"QRApp 2026-12-31 08-00-00.log", "QRApp 2027-01-01 08-00-00.log"},
                              {"QRApp 2026-12-30 23-59-59.log"}},
                      // After the 23-hour day, 86400 seconds back from half past midnight is two days back.
                      DayCase{"AfterClocksGoForward",
                              [] { return localTime(2026, 3, 30, 0, 30); },
                              {"QRApp 2026-03-29 01-00-00.log", "QRApp 2026-03-30 00-10-00.log"},
                              {"QRApp 2026-03-28 23-00-00.log"}},
                      // At the end of the 25-hour day, 86400 seconds back is still the same day.
                      DayCase{"AtTheEndOfTheDayClocksGoBack",
                              [] { return localTime(2026, 10, 25, 23, 30); },
                              {"QRApp 2026-10-24 09-00-00.log", "QRApp 2026-10-25 23-00-00.log"},
                              {"QRApp 2026-10-23 23-59-59.log"}}),
    [](const ::testing::TestParamInfo<DayCase>& info) { return std::string(info.param.name); });

// Where the kept part of a log cut at an offset begins: never inside a line.
TEST(LineStart, IsTheFirstWholeLineAtOrAfterTheOffset) {
    fixture::makeDirs(kFolder);
    // Lines start at offsets 0, 3 and 6, and the last line has no newline.
    const std::string text = "ab\ncd\nef";
    fixture::writeFile(kLog, text);
    platform::UniqueFd fd(open(kLog, O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // An offset inside a line moves to the next line's start. Inside the unterminated last line,
    // or beyond the end, the result is the file size, 8.
    const struct {
        uint64_t from;
        uint64_t start;
    } cases[] = {{0, 0}, {3, 3}, {4, 6}, {5, 6}, {6, 6}, {7, 8}, {8, 8}, {9, 8}};
    for (const auto& c : cases) {
        // Preset to 99 so a call that returns true without setting `start` is caught.
        uint64_t start = 99;
        ASSERT_TRUE(orlo::lineStartAt(fd.get(), c.from, text.size(), start)) << c.from;
        EXPECT_EQ(start, c.start) << "from " << c.from;
    }
}

}  // namespace
