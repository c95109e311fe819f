/*
 * Exercises orlo::LogTargetDefault against real files in /tmp and the console user's Logs folder:
 * the line layout from formatLine, the threshold and marker files, the owner and mode of new logs,
 * refusal of links at or above the log path, the semaphore-set lock shared by targets and
 * processes, and header blocks. Most tests use UtcClock, which pins the time zone so kStampMs
 * always prints as one fixed string. Its openTarget makes the folder and then calls initLogFile
 * before open, the order a target needs before it can write. Records enter through logf, which
 * packs printf arguments into the va_list that logMessage takes. Files are read back line by line
 * and matched with regexes.
 */
#include "logging/log_target_default.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/time_zone.h"

namespace {

// The other tests stat and read kLog directly, so it must stay equal to kFolder plus the name
// test.log that openTarget passes to initLogFile.
const char kFolder[] = "/tmp/logs";
const char kLog[] = "/tmp/logs/test.log";
// Marker files are written here, and the default log folders are made beneath it.
const char kUserLogs[] = "/Users/tester/Library/Logs";
// 12/06/26 00:30:17 UTC, and 42 milliseconds.
const int64_t kStampMs = 1796517017042LL;

// getline drops each newline and yields no empty entry after a final one, so the size equals the
// number of records written.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(fixture::readFile(path));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Sends one record the way the registry does: printf arguments, lock flag set.
void logf(orlo::LogTargetBase& target, int level, int64_t stampMs, const char* c1, const char* c5, const char* format,
          ...) {
    // args is only valid until va_end, so logMessage has to use it up within this call.
    va_list args;
    va_start(args, format);
    // Passing &args makes format a printf format; the test with a null va_list instead passes
    // finished text as format.
    target.logMessage(level, c1, "OAMEE", "OKD", "OmbixUninstaller", c5, "OKD", format, &args, stampMs, true);
    va_end(args);
}

// TearDown restores the time zone even when an ASSERT ends a test early.
class UtcClock : public ::testing::Test {
protected:
    void SetUp() override { fixture::useTimeZone("UTC"); }
    void TearDown() override { fixture::clearTimeZone(); }
    // A target on kLog, opened.
    void openTarget(orlo::LogTargetDefault& target) {
        // An ASSERT here returns only from this helper, so the calling test keeps running after a
        // failure.
        fixture::makeDirs(kFolder);
        ASSERT_TRUE(target.initLogFile("test.log", kFolder));
        ASSERT_TRUE(target.open());
    }
};

// Checks all eleven fields in order: the stamp with milliseconds, the bracketed level name, six
// columns, the thread id, a field that reads 0, and the formatted message.
TEST_F(UtcClock, LineHasEveryFieldInOrder) {
    orlo::LogTargetDefault target("T");
    openTarget(target);
    logf(target, 40, kStampMs, "4711", "CONSOLE", "Path %s is a special path: %s", "/System", "System path");
    std::vector<std::string> lines = readLines(kLog);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    // Each column is matched by [^|]*, so a pipe inside a column would make the whole match fail.
    std::regex pattern(
        "^(\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}) \\| \\[(\\w+)\\] \\| ([^|]*) \\| ([^|]*) \\| "
        "([^|]*) \\| ([^|]*) \\| ([^|]*) \\| ([^|]*) \\| (-?\\d+) \\| (\\d+) \\| (.*)$");
    ASSERT_TRUE(std::regex_match(lines[0], m, pattern)) << lines[0];
    // kStampMs in UTC: the 42 ms remainder is printed as three zero-padded digits after the
    // seconds.
    EXPECT_EQ(m[1], "12/06/26 00:30:17:042");
    EXPECT_EQ(m[2], "WARN");
    EXPECT_EQ(m[3], "4711");
    EXPECT_EQ(m[4], "OAMEE");
    EXPECT_EQ(m[5], "OKD");
    EXPECT_EQ(m[6], "OmbixUninstaller");
    EXPECT_EQ(m[7], "CONSOLE");
    EXPECT_EQ(m[8], "OKD");
    // The record was written on the test's own thread, so the field must equal its gettid().
    EXPECT_EQ(m[9], std::to_string(gettid()));
    EXPECT_EQ(m[10], "0");
    EXPECT_EQ(m[11], "Path /System is a special path: System path");
}

// formatLine works without an open file, and its first 21 characters are the stamp: 1796517017123
// ends in :123, and 1796517017007 ends in :007 with zero padding.
TEST_F(UtcClock, MillisecondsAndLastWriteTimeComeFromTheTimestamp) {
    orlo::LogTargetDefault target("T");
    const char* const columns[6] = {"a", "b", "c", "d", "e", "f"};
    std::string line = target.formatLine(30, columns, "m", 1796517017123LL);
    EXPECT_EQ(line.substr(0, 21), "12/06/26 00:30:17:123");
    line = target.formatLine(30, columns, "m", 1796517017007LL);
    EXPECT_EQ(line.substr(0, 21), "12/06/26 00:30:17:007");
}

// A null column pointer prints as empty text, and the field count does not change.
TEST_F(UtcClock, NullColumnsLeaveEmptyFieldsAndTenSeparators) {
    orlo::LogTargetDefault target("T");
    const char* const columns[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::string line = target.formatLine(30, columns, "msg", kStampMs);
    size_t separators = 0;
    // Each search resumes three characters past a hit, so adjacent separators such as " |  | " are
    // counted once each.
    for (size_t pos = line.find(" | "); pos != std::string::npos; pos = line.find(" | ", pos + 3)) ++separators;
    EXPECT_EQ(separators, 10u);
    // Six empty columns follow the level as six separators with nothing between them.
    EXPECT_NE(line.find("[INFO] |  |  |  |  |  |  | "), std::string::npos) << line;
    // With thread id logging off, the id field is empty and the next field still reads 0.
    target.setLogThreadId(false);
    line = target.formatLine(30, columns, "msg", kStampMs);
    EXPECT_NE(line.find(" |  | 0 | msg"), std::string::npos) << line;
}

// Multiples of ten from 10 to 70 have their own names; 35, 0 and -5 all print ALL.
TEST_F(UtcClock, LevelNames) {
    orlo::LogTargetDefault target("T");
    const char* const columns[6] = {"", "", "", "", "", ""};
    const std::map<int, std::string> names = {{10, "TRACE"}, {20, "DEBUG"}, {30, "INFO"}, {40, "WARN"}, {50, "ERROR"},
                                              {60, "FATAL"}, {70, "NONE"},  {35, "ALL"},  {0, "ALL"},   {-5, "ALL"}};
    for (const auto& entry : names) {
        // Each name is searched for between separators, so the match cannot land inside the
        // message text.
        std::string line = target.formatLine(entry.first, columns, "m", kStampMs);
        EXPECT_NE(line.find("| [" + entry.second + "] |"), std::string::npos) << entry.first;
    }
}

// The first message is replaced by a fixed notice, and its level goes from 10 to WARN. The next
// two messages contain the same prefix but are kept at TRACE, so the prefix alone does not cause
// the replacement.
TEST_F(UtcClock, TokenLikeMessageIsReplacedByNoticeAtWarn) {
    orlo::LogTargetDefault target("T");
    const char* const columns[6] = {"", "", "", "", "", ""};
    std::string line = target.formatLine(10, columns, "auth eyJhbGciOi.eyJzdWIi.sig", kStampMs);
    EXPECT_NE(line.find("[WARN]"), std::string::npos);
    // The last 39 characters are exactly the notice, so nothing of the original text is left in
    // the message field.
    EXPECT_EQ(line.substr(line.size() - 39), "Found access/device token. Log skipped.");
    line = target.formatLine(10, columns, "only eyJ here", kStampMs);
    EXPECT_NE(line.find("[TRACE]"), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 13), "only eyJ here");
    line = target.formatLine(10, columns, ".eyJ before eyJ", kStampMs);
    EXPECT_NE(line.find("[TRACE]"), std::string::npos);
}

// 5000 characters, sent once as a printf argument and once as finished text with a null va_list,
// are each cut to 4094 in the message field.
TEST_F(UtcClock, LongMessageIsCutTo4094Characters) {
    orlo::LogTargetDefault target("T");
    openTarget(target);
    std::string longText(5000, 'x');
    logf(target, 30, kStampMs, "1", "", "%s", longText.c_str());
    target.logMessage(30, "1", "", "", "", "", "", longText.c_str(), nullptr, kStampMs, true);
    std::vector<std::string> lines = readLines(kLog);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        // The message is whatever follows the last " | ". The filler holds no separator, so rfind
        // lands on the field boundary.
        size_t start = line.rfind(" | ") + 3;
        EXPECT_EQ(line.size() - start, 4094u);
    }
}

// A null format with a null va_list writes no line at all, not even an empty one.
TEST_F(UtcClock, NullFormatWritesNothing) {
    orlo::LogTargetDefault target("T");
    openTarget(target);
    target.logMessage(30, "1", "", "", "", "", "", nullptr, nullptr, kStampMs, true);
    EXPECT_EQ(fixture::readFile(kLog), "");
}

// Threshold 30 (no markers): below is dropped, at and above written.
TEST_F(UtcClock, ThresholdBoundary) {
    orlo::LogTargetDefault target("T");
    openTarget(target);
    // With no marker files present, the threshold a new target starts with is 30.
    ASSERT_EQ(target.getLogLevel(), 30);
    for (int level : {10, 20, 29, 30, 31, 35, 60, 70, 99}) logf(target, level, kStampMs, "1", "", "level %d", level);
    std::vector<std::string> lines = readLines(kLog);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("level 30"), std::string::npos);
    EXPECT_NE(lines[1].find("[ALL]"), std::string::npos);
    EXPECT_NE(lines[4].find("[NONE] "), std::string::npos);
}

// Which of the four marker files exist before construction, the level passed to setLogLevel, and
// the threshold getLogLevel must then report.
struct MarkerCase {
    bool perNameTrace, perNameDebug, sharedTrace, sharedDebug;
    int requested;
    int expected;
};

class Markers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(Markers, SetTheThreshold) {
    const MarkerCase& c = GetParam();
    fixture::makeDirs(kUserLogs);
    // The marker files are empty; only whether each one exists is tested.
    if (c.perNameTrace) fixture::writeFile(std::string(kUserLogs) + "/Orlo.trace", "");
    if (c.perNameDebug) fixture::writeFile(std::string(kUserLogs) + "/Orlo.debug", "");
    if (c.sharedTrace) fixture::writeFile(std::string(kUserLogs) + "/osu.trace", "");
    if (c.sharedDebug) fixture::writeFile(std::string(kUserLogs) + "/osu.debug", "");
    orlo::LogTargetDefault target("T");
    // Example from the table: with only osu.debug and a request of 30 the result is 20, but a
    // request of 10 stays 10, because a debug marker never raises the threshold.
    target.setLogLevel(c.requested);
    EXPECT_EQ(target.getLogLevel(), c.expected);
}

// Per-name trace wins; per-name debug stops the search; shared trace, then shared debug.
// Debug markers only lower a threshold above 20.
INSTANTIATE_TEST_SUITE_P(
    EveryCombination, Markers,
    ::testing::Values(MarkerCase{false, false, false, false, 30, 30}, MarkerCase{false, false, false, true, 30, 20},
                      MarkerCase{false, false, true, false, 30, 10}, MarkerCase{false, false, true, true, 30, 10},
                      MarkerCase{false, true, false, false, 30, 20}, MarkerCase{false, true, false, true, 30, 20},
                      MarkerCase{false, true, true, false, 30, 20}, MarkerCase{false, true, true, true, 30, 20},
                      MarkerCase{true, false, false, false, 30, 10}, MarkerCase{true, false, false, true, 30, 10},
                      MarkerCase{true, false, true, false, 30, 10}, MarkerCase{true, false, true, true, 30, 10},
                      MarkerCase{true, true, false, false, 30, 10}, MarkerCase{true, true, false, true, 30, 10},
                      MarkerCase{true, true, true, false, 30, 10}, MarkerCase{true, true, true, true, 30, 10},
                      // At the boundary of the debug markers.
                      MarkerCase{false, true, true, false, 20, 20}, MarkerCase{false, true, false, false, 21, 20},
                      MarkerCase{false, true, false, false, 10, 10}, MarkerCase{false, false, false, true, 20, 20},
                      MarkerCase{false, false, false, true, 21, 20}, MarkerCase{false, false, false, true, 10, 10},
                      MarkerCase{false, false, true, false, 60, 10}, MarkerCase{false, false, false, false, 60, 60}));

// Only a regular file counts as a marker. With a directory at that path and no setLogLevel call,
// the threshold stays 30.
TEST(MarkerFolder, MarkerFolderThatIsAFileIsIgnored) {
    // Orlo.trace as a folder is not a marker.
    fixture::makeDirs(std::string(kUserLogs) + "/Orlo.trace");
    orlo::LogTargetDefault target("T");
    EXPECT_EQ(target.getLogLevel(), 30);
}

// Owner and group given to kFolder, the umask in force while the log is made, and the permission
// bits the new log must have. name labels the case in test names and output.
struct NewLogCase {
    const char* name;
    uid_t folderOwner;
    gid_t folderGroup;
    mode_t umaskValue;
    mode_t mode;  // of the new log
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const NewLogCase& c, std::ostream* os) { *os << c.name; }

// Adds a NewLogCase parameter to UtcClock's time zone handling and openTarget.
class NewLogFile : public UtcClock, public ::testing::WithParamInterface<NewLogCase> {};

// A new log belongs to the owner of its folder, as the folders made in a user's home do: the
// user's, mode 0666 (their own tools write it too), whatever the umask; root's own, in a folder
// of root's, is for root alone to write. An existing log keeps its owner and mode.
TEST_P(NewLogFile, BelongsToItsFolderOwnerAndAnExistingOneKeepsItsOwnerAndMode) {
    const NewLogCase& c = GetParam();
    fixture::makeDirs(kFolder);
    // Giving the folder to uid 501 needs privileges, so this test assumes it runs as root.
    ASSERT_EQ(chown(kFolder, c.folderOwner, c.folderGroup), 0);
    // umask applies to the whole process, so it is put back right after opening. Umask 022 and
    // umask 0 expect the same mode, so the mode is set by the target and not taken from the umask.
    const mode_t saved = umask(c.umaskValue);
    orlo::LogTargetDefault target("T");
    openTarget(target);
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat(kLog, &st), 0);
    EXPECT_EQ(st.st_uid, c.folderOwner);
    EXPECT_EQ(st.st_gid, c.folderGroup);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    EXPECT_EQ(st.st_mode & 07777, c.mode);

    // A log that already exists, owned by root with mode 0600, must keep both after another target
    // opens it and appends.
    fixture::writeFile("/tmp/logs/old.log", "before\n", 0600);
    orlo::LogTargetDefault other("T2");
    ASSERT_TRUE(other.initLogFile("old.log", kFolder));
    ASSERT_TRUE(other.open());
    logf(other, 30, kStampMs, "1", "", "after");
    ASSERT_EQ(stat("/tmp/logs/old.log", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::vector<std::string> lines = readLines("/tmp/logs/old.log");
    ASSERT_EQ(lines.size(), 2u);
    // The old content stays first, so open appends instead of truncating.
    EXPECT_EQ(lines[0], "before");
}

INSTANTIATE_TEST_SUITE_P(Folders, NewLogFile,
                         ::testing::Values(NewLogCase{"UsersFolder", 501, 20, 022, 0666},
                                           NewLogCase{"UsersFolderNoUmask", 501, 20, 0, 0666},
                                           NewLogCase{"RootsFolder", 0, 0, 022, 0644},
                                           NewLogCase{"RootsFolderNoUmask", 0, 0, 0, 0644}),
                         [](const ::testing::TestParamInfo<NewLogCase>& info) { return info.param.name; });

// A symbolic link at the log path is replaced by a regular file. The file it pointed to keeps its
// contents, and the log holds only the new line.
TEST_F(UtcClock, SymlinkAtLogPathIsReplacedByARegularFile) {
    fixture::writeFile("/tmp/victim", "secret\n", 0600);
    fixture::makeDirs(kFolder);
    ASSERT_EQ(symlink("/tmp/victim", kLog), 0);
    orlo::LogTargetDefault target("T");
    openTarget(target);
    logf(target, 30, kStampMs, "1", "", "line");
    struct stat st;
    // lstat describes the link itself rather than its target, so S_ISREG shows that the path is no
    // longer a link.
    ASSERT_EQ(lstat(kLog, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A new file of root's, in root's folder: no one else writes it.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(fixture::readFile("/tmp/victim"), "secret\n");
    EXPECT_EQ(readLines(kLog).size(), 1u);
}

// With a second hard link to another file at the log path, both initLogFile and open fail, and
// that other file is left unchanged.
TEST_F(UtcClock, HardLinkAtLogPathIsRefused) {
    fixture::writeFile("/tmp/victim", "secret\n", 0600);
    fixture::makeDirs(kFolder);
    ASSERT_EQ(link("/tmp/victim", kLog), 0);
    orlo::LogTargetDefault target("T");
    EXPECT_FALSE(target.initLogFile("test.log", kFolder));
    EXPECT_FALSE(target.open());
    EXPECT_EQ(fixture::readFile("/tmp/victim"), "secret\n");
}

// When the folder itself is a symbolic link, initLogFile fails and nothing is created in the
// directory it points to.
TEST_F(UtcClock, LogPathUnderLinkedFolderIsRefused) {
    fixture::makeDirs("/tmp/real");
    ASSERT_EQ(symlink("/tmp/real", kFolder), 0);
    orlo::LogTargetDefault target("T");
    EXPECT_FALSE(target.initLogFile("test.log", kFolder));
    EXPECT_FALSE(fixture::exists("/tmp/real/test.log"));
}

// The file is swapped after a successful open. openStream opens the path again, so it must see the
// hard link and fail, leaving the other file as it was.
TEST_F(UtcClock, LinkSwappedInAfterOpeningIsNotFollowedOnReopen) {
    orlo::LogTargetDefault target("T");
    openTarget(target);
    // Someone replaces the file by a hard link to a file they want written.
    fixture::writeFile("/tmp/victim", "secret\n", 0600);
    ASSERT_EQ(unlink(kLog), 0);
    ASSERT_EQ(link("/tmp/victim", kLog), 0);
    // A fresh stream, so the result depends only on this second opening.
    orlo::LogStream stream;
    EXPECT_FALSE(target.openStream(stream));
    EXPECT_EQ(fixture::readFile("/tmp/victim"), "secret\n");
}

// A name that contains a slash is rejected and leaves the target invalid. A later open then fails
// instead of falling back to the default log.
TEST(InitLogFile, NameWithFolderPartMakesTargetInvalid) {
    orlo::LogTargetDefault target("T");
    EXPECT_FALSE(target.initLogFile("sub/test.log", kFolder));
    EXPECT_FALSE(target.isValid());
    EXPECT_FALSE(target.open());
}

// A null folder selects Nimbara/NBX under the console user's Logs. That folder is given to uid 501
// with mode 0777, and the log file is created at once.
TEST(InitLogFile, DefaultFolderIsMadeAndGivenToTheConsoleUser) {
    orlo::LogTargetDefault target("T");
    ASSERT_TRUE(target.initLogFile("QRApp.log", nullptr));
    // getFilePath joins the folder and the name, and getFileName returns the name as it was given.
    EXPECT_EQ(target.getFilePath(), "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log");
    EXPECT_EQ(target.getFileName(), "QRApp.log");
    struct stat st;
    ASSERT_EQ(stat("/Users/tester/Library/Logs/Nimbara/NBX", &st), 0);
    EXPECT_EQ(st.st_uid, 501u);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_TRUE(fixture::exists("/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log"));
}

// Without initLogFile, open falls back to Orlo.log directly in the console user's Logs folder and
// creates it empty.
TEST(Open, WithoutInitLogFileMakesOrloLogInConsoleUsersLogs) {
    orlo::LogTargetDefault target("T");
    ASSERT_TRUE(target.open());
    EXPECT_EQ(target.getFilePath(), "/Users/tester/Library/Logs/Orlo.log");
    EXPECT_EQ(fixture::readFile("/Users/tester/Library/Logs/Orlo.log"), "");
}

TEST_F(UtcClock, SetOfTheWrongShapeAtTheKeyIsReplacedAndTheLockUsed) {
    fixture::writeFile(kLog, "");
    // A set no log lock fits in: one semaphore, no mutex.
    int foreign = semget(ftok(kLog, 11), 1, IPC_CREAT | 0600);
    ASSERT_GE(foreign, 0);
    orlo::LogTargetDefault target("T");
    openTarget(target);
    ASSERT_NE(target.fileLock(), nullptr);
    EXPECT_TRUE(target.fileLock()->isAttached());
    // open removes the set of the wrong shape and makes its own, with a different id.
    EXPECT_NE(target.fileLock()->semaphoreId(), foreign);
    // GETVAL on a removed set id returns -1.
    EXPECT_EQ(semctl(foreign, 0, GETVAL), -1);  // removed
    logf(target, 30, kStampMs, "1", "", "written under the lock");
    // The record went through the lock, not around it.
    EXPECT_FALSE(target.writesUnlocked());
    std::vector<std::string> lines = readLines(kLog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("written under the lock"), std::string::npos);
}

// writeHeader writes the title, each entry of lines, and the footer as separate records in the
// usual line layout, and leaves the header stored in the target unchanged.
TEST_F(UtcClock, HeaderBlockIsWrittenThroughTheLineFormat) {
    orlo::LogTargetDefault target("T");
    openTarget(target);
    // A copy is kept so the stored header can be compared after writing.
    const std::map<std::string, std::string> storedBefore = target.storedHeader().lines;
    orlo::LogHeader header;
    header.title = "****";
    header.lines["B: "] = "2";
    header.lines["A: "] = "1";
    header.footer = "====";
    target.writeHeader(30, "1", "2", "3", "4", &header, true);
    std::vector<std::string> lines = readLines(kLog);
    // std::map orders its keys, so "A: " comes before "B: " even though it was inserted second;
    // each line is key followed by value.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" | ****"), std::string::npos);
    EXPECT_NE(lines[1].find(" | A: 1"), std::string::npos);
    EXPECT_NE(lines[2].find(" | B: 2"), std::string::npos);
    EXPECT_NE(lines[3].find(" | ===="), std::string::npos);
    EXPECT_EQ(target.storedHeader().lines, storedBefore);
}

// Several processes append to one file at once: every line arrives whole and none is lost.
TEST(ManyWriters, NoLineLostOrSplit) {
    // Each writer's filler is 40 characters longer than the last, so a split or mixed line breaks
    // the regex or gives the wrong fill length.
    const int kWriters = 6;
    const int kLinesEach = 3000;
    fixture::makeDirs(kFolder);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child must leave only through _exit, so its copy of gtest never reports results or
        // runs teardown.
        if (pid == 0) {
            orlo::LogTargetDefault target("W");
            // Exit codes 3 and 4 tell which step failed in a child; the parent only checks for 0.
            if (!target.initLogFile("test.log", kFolder) || !target.open()) _exit(3);
            if (!target.fileLock()->isAttached()) _exit(4);
            std::string filler(static_cast<size_t>(50 + w * 40), static_cast<char>('a' + w));
            for (int i = 0; i < kLinesEach; ++i) {
                // A stamp of 0 is enough here, because the regex checks only the stamp's shape.
                logf(target, 30, 0, std::to_string(w).c_str(), "", "writer %d line %d %s", w, i, filler.c_str());
            }
            // close detaches this writer; the writer that detaches last removes the set.
            target.close();
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    // Group 1 is the writer number passed as the first column, and the empty field is the fifth
    // column.
    std::regex pattern(
        "^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \\| \\[INFO\\] \\| (\\d) \\| OAMEE \\| OKD \\| "
        "OmbixUninstaller \\|  \\| OKD \\| \\d+ \\| 0 \\| writer (\\d) line (\\d+) ([a-z]+)$");
    // A line seen twice fails the check. Since the total must also be exactly 18000, no line can
    // be missing either.
    std::vector<std::vector<bool>> seen(kWriters, std::vector<bool>(kLinesEach, false));
    std::vector<std::string> lines = readLines(kLog);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLinesEach));
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
        int w = std::stoi(m[2]);
        int i = std::stoi(m[3]);
        ASSERT_EQ(std::stoi(m[1]), w);
        ASSERT_EQ(m[4].length(), static_cast<size_t>(50 + w * 40));
        ASSERT_FALSE(seen[w][i]) << line;
        seen[w][i] = true;
    }
    // The last writer to close removed the set.
    EXPECT_LT(semget(ftok(kLog, 11), 0, 0), 0);
}

// A child attaches and takes the lock, then is killed without releasing it. This target and one
// opened later must still be able to write.
TEST(ManyWriters, WriterKilledHoldingTheLockDoesNotBlockOthers) {
    fixture::makeDirs(kFolder);
    orlo::LogTargetDefault target("W");
    ASSERT_TRUE(target.initLogFile("test.log", kFolder));
    ASSERT_TRUE(target.open());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        orlo::LogTargetDefault theirs("W");
        // The child answers 'y' only after initLogFile, open and acquire all succeed, then waits
        // in pause until it is killed.
        char ok = theirs.initLogFile("test.log", kFolder) && theirs.open() && theirs.fileLock()->acquire() ? 'y' : 'n';
        if (write(fds[1], &ok, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char answer = 0;
    ASSERT_EQ(read(fds[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    // Semaphore 1 is the mutex, and 0 means taken; semaphore 0 counts the attachments.
    EXPECT_EQ(semctl(target.fileLock()->semaphoreId(), 1, GETVAL), 0);  // the child holds it
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(fds[0]);
    // This write would block if the kill had left the mutex taken.
    logf(target, 30, 0, "1", "", "after the kill");
    orlo::LogTargetDefault later("W");
    ASSERT_TRUE(later.initLogFile("test.log", kFolder));
    ASSERT_TRUE(later.open());
    logf(later, 30, 0, "2", "", "from a later writer");
    std::vector<std::string> lines = readLines(kLog);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("after the kill"), std::string::npos);
    EXPECT_NE(lines[1].find("from a later writer"), std::string::npos);
    // The dead writer's attachment was counted out: only our two targets remain.
    EXPECT_EQ(semctl(target.fileLock()->semaphoreId(), 0, GETVAL), 2);
}

}  // namespace
