/*
 * Tests the OrloUtils helpers: local date and time strings, bounded formatting, path arithmetic,
 * file and folder checks, folder creation that refuses linked folders, the console user's logs
 * folder, and copyFile. Date tests run under the New York zone set by FixedZone, so the
 * daylight-saving changes fall on known days. The copy tests expect several things of copyFile. It
 * writes beside the destination and renames into place. It keeps a replaced file's owner and mode.
 * It refuses hard-linked destinations and linked folders unless flag bit zero is set. It leaves
 * the destination unchanged when any read or write fails.
 */
#include "logging/orlo_utils.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/time_zone.h"

namespace {

using fixture::localTime;

class FixedZone : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::useTimeZone("America/New_York");
        // Without the zone data the tests below would run in UTC and prove nothing.
        time_t july = localTime(2026, 7, 1, 12, 0);
        struct tm t;
        localtime_r(&july, &t);
        // An offset of minus four hours in July is New York daylight time; zone data that failed
        // to load would give zero.
        ASSERT_EQ(t.tm_gmtoff, -4 * 3600);
    }
    // Clears the zone so later tests run with the process default.
    void TearDown() override { fixture::clearTimeZone(); }
};

TEST_F(FixedZone, DateStringCountsCalendarDaysAcrossDaylightSavingStart) {
    // Half past midnight on the day after clocks went forward: 86400 seconds back lands on
    // the day before yesterday.
    time_t now = localTime(2026, 3, 9, 0, 30);
    std::string out;
    // Offset 0 gives the date of the given time itself.
    ASSERT_TRUE(OrloUtils::getDateStringAt(out, 0, now));
    EXPECT_EQ(out, "2026-03-09");
    // The day before is counted on the calendar, though March 8 lasted only 23 hours in this zone.
    ASSERT_TRUE(OrloUtils::getDateStringAt(out, -1, now));
    EXPECT_EQ(out, "2026-03-08");
    ASSERT_TRUE(OrloUtils::getDateStringAt(out, -2, now));
    EXPECT_EQ(out, "2026-03-07");
}

TEST_F(FixedZone, DateStringCountsCalendarDaysAcrossDaylightSavingEnd) {
    // Clocks went back on November 1, so that day lasted 25 hours; one day back from late on
    // November 2 is still expected to name November 1.
    time_t now = localTime(2026, 11, 2, 23, 30);
    std::string out;
    ASSERT_TRUE(OrloUtils::getDateStringAt(out, -1, now));
    EXPECT_EQ(out, "2026-11-01");
}

TEST_F(FixedZone, DateStringCrossesMonthAndYearEnds) {
    std::string out;
    // 2026 is not a leap year, so the day before March 1 is February 28.
    ASSERT_TRUE(OrloUtils::getDateStringAt(out, -1, localTime(2026, 3, 1, 9, 0)));
    EXPECT_EQ(out, "2026-02-28");
    // Five minutes into the new year, one day back crosses into the previous year.
    ASSERT_TRUE(OrloUtils::getDateStringAt(out, -1, localTime(2027, 1, 1, 0, 5)));
    EXPECT_EQ(out, "2026-12-31");
}

TEST_F(FixedZone, DateTimeStringIsUsableInFileNames) {
    std::string out;
    // Twelve seconds past 10:11; the time part uses hyphens instead of colons so the string fits
    // in a file name.
    ASSERT_TRUE(OrloUtils::getDateTimeStringAt(out, localTime(2026, 12, 6, 10, 11) + 12));
    EXPECT_EQ(out, "2026-12-06 10-11-12");
}

// formatV takes a pointer to a va_list, so this wrapper starts the list from its own variadic
// arguments and ends it after the call.
int callFormatV(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = OrloUtils::formatV(buffer, size, format, &args);
    va_end(args);
    return n;
}

TEST(FormatV, CutsToSizeMinusTwoAndReturnsFullLength) {
    std::string longText(5000, 'x');
    char buffer[4096];
    // The return is the full length the text needed, 5000, not what fit.
    EXPECT_EQ(callFormatV(buffer, sizeof buffer, "%s", longText.c_str()), 5000);
    // 4096 minus 2 leaves 4094 characters, one fewer than vsnprintf alone would keep.
    EXPECT_EQ(std::string(buffer).size(), 4094u);
}

TEST(FormatV, WithoutArgumentListLeavesBufferAlone) {
    char buffer[16] = "untouched";
    // A null argument list writes nothing and returns 0.
    EXPECT_EQ(OrloUtils::formatV(buffer, sizeof buffer, "%d", nullptr), 0);
    EXPECT_STREQ(buffer, "untouched");
}

// op names the helper, in is the starting path, arg the component or extension, ok the expected
// return, and out the expected path or, for getExt, the expected extension.
struct PathCase {
    const char* op;
    std::string in;
    std::string arg;
    bool ok;
    std::string out;
};

class PathArithmetic : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathArithmetic, GivesTheExpectedPath) {
    const PathCase& c = GetParam();
    std::string path = c.in;
    std::string op = c.op;
    bool ok = false;
    if (op == "append") ok = OrloUtils::appendPathComponent(path, c.arg);
    if (op == "deleteLast") ok = OrloUtils::deleteLastPathComponent(path);
    if (op == "replaceExt") ok = OrloUtils::replacePathExtension(path, c.arg);
    if (op == "appendExt") ok = OrloUtils::appendPathExtension(path, c.arg);
    if (op == "deleteExt") ok = OrloUtils::deletePathExtension(path);
    // The extension goes into its own string first set to "unset", so a failing call that leaves
    // it alone shows as "unset".
    if (op == "getExt") {
        std::string ext = "unset";
        ok = OrloUtils::getPathExtension(c.in, ext);
        path = ext;
    }
    // getBaseName writes into path, replacing the copied input.
    if (op == "baseName") ok = OrloUtils::getBaseName(c.in, path);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(path, c.out);
}

// Duplicate slashes where the two parts meet and inside the component collapse to one, and an
// empty base yields the component alone. Deleting the last part of "/tmp/" leaves "/", and of a
// bare name leaves it empty. Replacing an extension on a name with none appends it, and an empty
// path takes no extension. A dot in a folder name or at the start of a hidden name is not an
// extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathArithmetic,
    ::testing::Values(
        PathCase{"append", "/Users/tester/Library/Logs", "Orlo.log", true, "/Users/tester/Library/Logs/Orlo.log"},
        PathCase{"append", "/a/", "//b//c", true, "/a/b/c"}, PathCase{"append", "", "x.log", true, "x.log"},
        PathCase{"deleteLast", "/tmp/scratch.tiff", "", true, "/tmp"}, PathCase{"deleteLast", "/tmp/", "", true, "/"},
        PathCase{"deleteLast", "scratch.tiff", "", true, ""},
        PathCase{"replaceExt", "Orlo.log", "trace", true, "Orlo.trace"},
        PathCase{"replaceExt", "/x/QRApp.log", "debug", true, "/x/QRApp.debug"},
        PathCase{"replaceExt", "noext", "debug", true, "noext.debug"},
        PathCase{"appendExt", "/x/QRApp 2026-12-06 10-11-12", "log", true, "/x/QRApp 2026-12-06 10-11-12.log"},
        PathCase{"appendExt", "", "log", false, ""}, PathCase{"deleteExt", "/x/QRApp.log", "", true, "/x/QRApp"},
        PathCase{"deleteExt", "/x.d/QRApp", "", true, "/x.d/QRApp"},
        PathCase{"deleteExt", "/x/.hidden", "", true, "/x/.hidden"}, PathCase{"getExt", "name", "", false, "unset"},
        PathCase{"getExt", "name.", "", true, ""}, PathCase{"getExt", "/a.b/c", "", true, "b/c"},
        PathCase{"baseName", "/x/QRApp.log", "", true, "QRApp.log"}),
    [](const ::testing::TestParamInfo<PathCase>& info) {
        // Names each case by helper and index so a failure points to its row.
        return std::string(info.param.op) + "_" + std::to_string(info.index);
    });

TEST(IsBareFileName, OnlyNamesWithoutAFolderPart) {
    EXPECT_TRUE(OrloUtils::isBareFileName("QRApp.log"));
    // Any slash, leading, inside or trailing, makes the name not bare.
    EXPECT_FALSE(OrloUtils::isBareFileName("logs/QRApp.log"));
    EXPECT_FALSE(OrloUtils::isBareFileName("/QRApp.log"));
    EXPECT_FALSE(OrloUtils::isBareFileName("QRApp.log/"));
}

TEST(Files, ExistenceAndSize) {
    fixture::writeFile("/tmp/files/a.txt", "12345");
    uint64_t size = 0;
    EXPECT_TRUE(OrloUtils::fileExists("/tmp/files/a.txt"));
    // A folder is not a file for fileExists, nor is a file a folder for directoryExists.
    EXPECT_FALSE(OrloUtils::fileExists("/tmp/files"));
    EXPECT_TRUE(OrloUtils::directoryExists("/tmp/files"));
    EXPECT_FALSE(OrloUtils::directoryExists("/tmp/files/a.txt"));
    ASSERT_TRUE(OrloUtils::getFileSize("/tmp/files/a.txt", size));
    EXPECT_EQ(size, 5u);
    size = 77;
    // On failure the size is left as it was, 77 here.
    EXPECT_FALSE(OrloUtils::getFileSize("/tmp/files/missing", size));
    EXPECT_EQ(size, 77u);
    // The missing levels x and y are made along with z.
    EXPECT_TRUE(OrloUtils::createDirectory("/tmp/files/x/y/z"));
    // Making a folder that already exists succeeds again.
    EXPECT_TRUE(OrloUtils::createDirectory("/tmp/files/x/y/z"));
    // A regular file on the way fails the call.
    EXPECT_FALSE(OrloUtils::createDirectory("/tmp/files/a.txt/sub"));
}

// Unlike FileUtils::createDirectory, a folder on the way that is a link fails the call whoever
// owns it, as the log files' guard refuses a linked folder; nothing is made through it.
TEST(CreateDirectory, AFolderOnTheWayThatIsALinkIsRefusedEvenRoots) {
    fixture::makeDirs("/Library/Moved/real");
    fixture::makeDirs("/Library/Holder");
    // The link sits in /Library/Holder and points into /Library/Moved, both made by the test as
    // root.
    ASSERT_EQ(symlink("/Library/Moved/real", "/Library/Holder/link"), 0);
    // A path through the link and the link itself as the last part are both refused.
    EXPECT_FALSE(OrloUtils::createDirectory("/Library/Holder/link/a"));
    EXPECT_FALSE(OrloUtils::createDirectory("/Library/Holder/link"));
    EXPECT_FALSE(fixture::exists("/Library/Moved/real/a"));
    // The system's link into "/private" is the one followed.
    EXPECT_TRUE(OrloUtils::createDirectory("/tmp/made/here"));
    // The folder is found under the real /private/tmp.
    EXPECT_TRUE(fixture::exists("/private/tmp/made/here"));
}

TEST(LogsFolders, ConsoleUserLogsFolderIsMadeAndFoundTwice) {
    std::string out;
    // The fixture's console user is tester; the folder is made if missing.
    ASSERT_TRUE(OrloUtils::getConsoleUserLogsFolder(out));
    EXPECT_EQ(out, "/Users/tester/Library/Logs");
    EXPECT_TRUE(OrloUtils::directoryExists(out));
    // A second call finds the folder already there and gives the same path.
    ASSERT_TRUE(OrloUtils::getConsoleUserLogsFolder(out));
    EXPECT_EQ(out, "/Users/tester/Library/Logs");
    std::string byName;
    // The lookup without the console user gives the same folder.
    ASSERT_TRUE(OrloUtils::getUserLogsFolder(byName));
    EXPECT_EQ(byName, "/Users/tester/Library/Logs");
    EXPECT_EQ(geteuid(), 0u);  // the identity switch was undone
}

class CopyFile : public ::testing::Test {
protected:
    // The source is 10003 bytes, all 'a' with "end" last, so a lost or doubled piece shows in the
    // content comparison.
    void SetUp() override { fixture::writeFile("/tmp/copy/src.log", std::string(10000, 'a') + "end"); }
};

TEST_F(CopyFile, CopiesWholeFileAcrossChunks) {
    // Flags 0 means the destination is replaced and the guard is on.
    ASSERT_TRUE(OrloUtils::copyFile("/tmp/copy/src.log", "/tmp/copy/dst.log", 0));
    EXPECT_EQ(fixture::readFile("/tmp/copy/dst.log"), std::string(10000, 'a') + "end");
}

// The copy replaces the destination with a new file, which takes the old one's owner, group
// and mode, as writing into the old one would have kept them; a new destination belongs to the
// owner of its folder: root's own for root alone to write, a user's for the user.
TEST_F(CopyFile, AReplacedDestinationKeepsItsOwnerAndMode) {
    fixture::writeFile("/tmp/copy/dst.log", "old content");
    ASSERT_EQ(chown("/tmp/copy/dst.log", 501, 20), 0);
    ASSERT_EQ(chmod("/tmp/copy/dst.log", 0640), 0);
    struct stat before;
    ASSERT_EQ(stat("/tmp/copy/dst.log", &before), 0);
    ASSERT_TRUE(OrloUtils::copyFile("/tmp/copy/src.log", "/tmp/copy/dst.log", 0));
    EXPECT_EQ(fixture::readFile("/tmp/copy/dst.log"), std::string(10000, 'a') + "end");
    struct stat after;
    ASSERT_EQ(stat("/tmp/copy/dst.log", &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // still a new file, renamed into place
    EXPECT_EQ(after.st_uid, 501u);
    EXPECT_EQ(after.st_gid, 20u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    // With umask 0 the modes below are what copyFile sets, not trimmed by the test process's mask;
    // the old mask is restored afterwards.
    const mode_t saved = umask(0);
    ASSERT_TRUE(OrloUtils::copyFile("/tmp/copy/src.log", "/tmp/copy/fresh.log", 0));
    ASSERT_EQ(stat("/tmp/copy/fresh.log", &after), 0);
    // A new file in root's folder belongs to root and gets mode 0644.
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0644u);

    fixture::makeDirs("/tmp/copy/users", 0755);
    ASSERT_EQ(chown("/tmp/copy/users", 501, 20), 0);
    // Both a plain copy and kCopyAppend into a new file in a folder of user 501, group 20 give the
    // file that owner, that group and mode 0666.
    for (uint32_t flags : {0u, OrloUtils::kCopyAppend}) {
        const std::string to = "/tmp/copy/users/fresh" + std::to_string(flags) + ".log";
        ASSERT_TRUE(OrloUtils::copyFile("/tmp/copy/src.log", to, flags)) << to;
        ASSERT_EQ(stat(to.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, 501u) << to;
        EXPECT_EQ(after.st_gid, 20u) << to;
        EXPECT_EQ(after.st_mode & 07777, 0666u) << to;
    }
    umask(saved);
}

TEST_F(CopyFile, EmptySourceGivesEmptyDestination) {
    fixture::writeFile("/tmp/copy/empty", "");
    fixture::writeFile("/tmp/copy/old", "old content");
    ASSERT_TRUE(OrloUtils::copyFile("/tmp/copy/empty", "/tmp/copy/old", 0));
    // An empty source leaves the old destination empty.
    EXPECT_EQ(fixture::readFile("/tmp/copy/old"), "");
}

TEST_F(CopyFile, SymlinkAtDestinationIsReplacedNotFollowed) {
    fixture::writeFile("/tmp/copy/victim", "keep");
    ASSERT_EQ(symlink("/tmp/copy/victim", "/tmp/copy/dst.log"), 0);
    ASSERT_TRUE(OrloUtils::copyFile("/tmp/copy/src.log", "/tmp/copy/dst.log", 0));
    struct stat st;
    ASSERT_EQ(lstat("/tmp/copy/dst.log", &st), 0);
    // lstat reports what is at the name itself: a regular file now, not the link.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // victim keeps its content, so nothing was written through the link.
    EXPECT_EQ(fixture::readFile("/tmp/copy/victim"), "keep");
}

TEST_F(CopyFile, HardLinkedDestinationIsRefusedUntouched) {
    fixture::writeFile("/tmp/copy/victim", "keep");
    // A second name for victim gives the destination a link count of 2.
    ASSERT_EQ(link("/tmp/copy/victim", "/tmp/copy/dst.log"), 0);
    EXPECT_FALSE(OrloUtils::copyFile("/tmp/copy/src.log", "/tmp/copy/dst.log", 0));
    EXPECT_EQ(fixture::readFile("/tmp/copy/victim"), "keep");
}

TEST_F(CopyFile, DestinationUnderLinkedFolderIsRefused) {
    fixture::makeDirs("/tmp/copy/real");
    ASSERT_EQ(symlink("/tmp/copy/real", "/tmp/copy/linked"), 0);
    // The destination's folder is a link, so the copy is refused and nothing appears in the real
    // folder.
    EXPECT_FALSE(OrloUtils::copyFile("/tmp/copy/src.log", "/tmp/copy/linked/dst.log", 0));
    EXPECT_FALSE(fixture::exists("/tmp/copy/real/dst.log"));
}

TEST_F(CopyFile, FlagBitZeroSkipsTheGuard) {
    fixture::makeDirs("/tmp/copy/real");
    ASSERT_EQ(symlink("/tmp/copy/real", "/tmp/copy/linked"), 0);
    // Flag value 1 sets bit zero, which skips the link guard, so the copy goes through the link
    // into the real folder.
    EXPECT_TRUE(OrloUtils::copyFile("/tmp/copy/src.log", "/tmp/copy/linked/dst.log", 1));
    EXPECT_TRUE(fixture::exists("/tmp/copy/real/dst.log"));
}

TEST_F(CopyFile, AppendKeepsWhatTheDestinationHeld) {
    fixture::writeFile("/tmp/copy/dst.log", "earlier backup\n");
    // kCopyAppend adds the source after what the destination already held.
    ASSERT_TRUE(OrloUtils::copyFile("/tmp/copy/src.log", "/tmp/copy/dst.log", OrloUtils::kCopyAppend));
    EXPECT_EQ(fixture::readFile("/tmp/copy/dst.log"), "earlier backup\n" + std::string(10000, 'a') + "end");
}

TEST_F(CopyFile, FailedAppendLeavesTheDestinationAsItWas) {
    fixture::writeFile("/tmp/copy/dst.log", "earlier backup\n");
    // A folder as source fails on its first read.
    EXPECT_FALSE(OrloUtils::copyFile("/tmp/copy", "/tmp/copy/dst.log", OrloUtils::kCopyAppend));
    // The earlier content stays exactly, with nothing added from the failed read.
    EXPECT_EQ(fixture::readFile("/tmp/copy/dst.log"), "earlier backup\n");
}

// The copy is written beside and renamed into place: one that fails midway (here a write past
// the file size limit) leaves an existing destination as it was and no working file behind.
TEST_F(CopyFile, FailedCopyLeavesAnExistingDestinationAsItWas) {
    fixture::writeFile("/tmp/copy/dst.log", "earlier backup\n");
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit small = saved;
    // A 4096-byte limit is below the 10003-byte source, so a write fails midway.
    small.rlim_cur = 4096;
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process; the limit and the handler are put back right after the copy.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const bool copied = OrloUtils::copyFile("/tmp/copy/src.log", "/tmp/copy/dst.log", 0);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(copied);
    EXPECT_EQ(fixture::readFile("/tmp/copy/dst.log"), "earlier backup\n");
    // Listing order is not fixed, so entries are sorted; finding only dst.log and src.log means no
    // working file was left.
    std::vector<std::string> entries = fixture::folderEntries("/tmp/copy");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ((std::vector<std::string>{"dst.log", "src.log"}), entries);
}

TEST_F(CopyFile, ReadAndWriteErrorsAreFailures) {
    // A folder as source fails on read; /dev/full fails every write.
    EXPECT_FALSE(OrloUtils::copyFile("/tmp/copy", "/tmp/copy/out", 0));
    // The failed read leaves no destination file.
    EXPECT_FALSE(fixture::exists("/tmp/copy/out"));
    // /dev/full is written with flag 1, so the guard is skipped and the write itself fails.
    EXPECT_FALSE(OrloUtils::copyFile("/tmp/copy/src.log", "/dev/full", 1));
    // A missing source fails.
    EXPECT_FALSE(OrloUtils::copyFile("/tmp/copy/missing", "/tmp/copy/out", 0));
}

}  // namespace
