/*
 * Checks the launcher's `Logger::getInstance`. The first call creates ~/Library (mode 0700) and
 * Logs, creates the log file under Logs/Nimbara/NBX, registers a single level-30 target under the
 * name "OSU", and obtains a semaphore set for its `LogFileMutex`. Later calls return the same
 * object and repeat none of that file work. A symbolic link found at Logs/QRApp.log is renamed
 * aside with a time stamp and never followed. Records are written only for enabled levels and are
 * cut to 1022 characters. The final tests drive `LogFileMutex` directly: sharing by key, ignored
 * re-initialisation, and giving up after a wait limit.
 */
#include "logging/launcher_logger.h"

#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const std::string kLogs = "/Users/tester/Library/Logs";
// The fixed name in Logs that is checked for a link on first use, as opposed to `kTargetFile`,
// which the target actually writes.
const std::string kGuarded = kLogs + "/QRApp.log";
const std::string kTargetFile = kLogs + "/Nimbara/NBX/QRApp.log";

TEST(LauncherLoggerTest, FirstUsePreparesFoldersTargetAndMutex) {
    ASSERT_FALSE(fixture::exists("/Users/tester/Library"));
    Logger* logger = Logger::getInstance();
    ASSERT_NE(nullptr, logger);

    struct stat st;
    ASSERT_EQ(0, stat("/Users/tester/Library", &st));
    // Masking with 07777 compares the setuid, setgid and sticky bits along with the permissions,
    // so exactly 0700 is required.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(kLogs.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(fixture::exists(kTargetFile));

    auto targets = orlo::LogTargetRegistry::instance()->targets("OSU");
    ASSERT_EQ(1u, targets.size());
    // Cast to the base type so the pointer can be compared with the registry's entries.
    EXPECT_EQ(static_cast<orlo::LogTargetBase*>(logger->target()), targets[0]);
    EXPECT_EQ(30, logger->target()->getLogLevel());
    // semget returns -1 on failure, so any other id means the set was obtained.
    EXPECT_NE(-1, logger->mutex()->semId());
    EXPECT_EQ("OSU", logger->getName());
    EXPECT_EQ("OSU", logger->column2());
}

TEST(LauncherLoggerTest, ALinkedLogFileIsMovedAsideNotFollowed) {
    fixture::makeDirs(kLogs);
    fixture::writeFile("/Users/tester/precious.txt", "keep me");
    ASSERT_EQ(0, symlink("/Users/tester/precious.txt", kGuarded.c_str()));

    Logger::getInstance();

    EXPECT_FALSE(fixture::exists(kGuarded));
    EXPECT_EQ("keep me", fixture::readFile("/Users/tester/precious.txt"));
    std::vector<std::string> moved;
    // The moved name is "QRApp-" followed by year, three-letter month, day, hour, minute and
    // second, separated by dashes.
    const std::regex stamped("QRApp-\\d{4}-[A-Z][a-z]{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}\\.log");
    for (const auto& name : fixture::folderEntries(kLogs))
        if (std::regex_match(name, stamped)) moved.push_back(name);
    ASSERT_EQ(1u, moved.size());
    // readlink does not add a terminating NUL; the zeroed buffer and the size minus one leave room
    // for it so EXPECT_STREQ can read the result.
    char target[256] = {};
    ASSERT_GT(readlink((kLogs + "/" + moved[0]).c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ("/Users/tester/precious.txt", target);
}

TEST(LauncherLoggerTest, ARegularLogFileIsLeftAlone) {
    fixture::writeFile(kGuarded, "old records\n");
    Logger::getInstance();
    EXPECT_EQ("old records\n", fixture::readFile(kGuarded));
}

TEST(LauncherLoggerTest, SecondUseReturnsTheSameLoggerAndRepeatsNoFileWork) {
    Logger* first = Logger::getInstance();
    // The link is planted only after the first call, so an unchanged lstat result shows that the
    // second call did no file work at all.
    ASSERT_EQ(0, symlink("/Users/tester/precious.txt", kGuarded.c_str()));
    EXPECT_EQ(first, Logger::getInstance());
    struct stat st;
    EXPECT_EQ(0, lstat(kGuarded.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(1u, orlo::LogTargetRegistry::instance()->targets("OSU").size());
}

// No level has been enabled, so both calls must leave the file byte for byte unchanged and must
// not leave the mutex held.
TEST(LauncherLoggerTest, WithFlagsClearNothingIsWrittenOrLocked) {
    Logger* logger = Logger::getInstance();
    const std::string before = fixture::readFile(kTargetFile);
    logger->infoModule("OAMEEUtilities", "Launch Process at path %s", "/x");
    logger->errorInModule("OAMEEUtilities", "CreateProcess failed. PathToProcess does not exist.\n");
    EXPECT_EQ(before, fixture::readFile(kTargetFile));
    EXPECT_FALSE(logger->mutex()->held());
}

TEST(LauncherLoggerTest, WithAFlagSetALongTextIsCutTo1022Characters) {
    Logger* logger = Logger::getInstance();
    logger->setLevelEnabled(30, true);
    logger->infoModule("OAMEEUtilities", "%s", std::string(2000, 'x').c_str());
    const std::string content = fixture::readFile(kTargetFile);
    // 2000 characters in, 1022 out, followed by the newline that ends the record.
    const std::string expected = " | " + std::string(1022, 'x') + "\n";
    ASSERT_GE(content.size(), expected.size());
    EXPECT_EQ(expected, content.substr(content.size() - expected.size()));
    // The logger's name fills the column before an empty column, which comes before the module
    // name.
    EXPECT_NE(std::string::npos, content.find(" | OSU |  | OAMEEUtilities | "));
    EXPECT_FALSE(logger->mutex()->held());
}

TEST(LauncherLoggerTest, APercentInTheFormattedTextIsWrittenAsIs) {
    Logger* logger = Logger::getInstance();
    logger->setLevelEnabled(50, true);
    // The formatted result "100%d done" must appear literally, so it is not passed through
    // formatting a second time.
    logger->errorInModule("OAMEEUtilities", "%s", "100%d done");
    EXPECT_NE(std::string::npos, fixture::readFile(kTargetFile).find("100%d done\n"));
}

TEST(LauncherLoggerTest, TheBaseErrorKeepsItsTagMeaningThroughTheInterface) {
    Logger* logger = Logger::getInstance();
    orlo::AbstractLogger* base = logger;
    base->error("TAG", "base error %d", 7);
    const std::string content = fixture::readFile(kTargetFile);
    const size_t at = content.find("base error 7\n");
    ASSERT_NE(std::string::npos, at);
    // If the record were the first line, rfind would return npos, and npos + 1 wraps to 0, which
    // is still the line's start.
    const std::string line = content.substr(content.rfind('\n', at) + 1);
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        const size_t bar = line.find(" | ", from);
        fields.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 3;
    }
    // ... column 4 | column 5 | column 6 | thread | user | message: the tag is column 5.
    ASSERT_GE(fields.size(), 6u);
    // Counting from the end: message is size-1, user size-2, thread size-3, column 6 size-4, so
    // size-5 is column 5.
    EXPECT_EQ("TAG", fields[fields.size() - 5]);
    EXPECT_NE("TAG", fields[fields.size() - 6]);
}

TEST(LogFileMutexTest, UnlockWithoutLockChangesNothing) {
    LogFileMutex mutex;
    // Unlocking a mutex that was never taken reports success, and a mutex that was never
    // initialised cannot be locked.
    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(mutex.held());
    EXPECT_FALSE(mutex.lock());  // never initialised
}

TEST(LogFileMutexTest, TwoHoldersOfOneKeyShareTheSet) {
    fixture::makeDirs("/var/root/key");
    LogFileMutex a, b;
    ASSERT_TRUE(a.init("/var/root/key", 0x7fffff9b));
    ASSERT_TRUE(b.init("/var/root/key", 0x7fffff9b));
    // Same key path and same number give the same semaphore set.
    EXPECT_EQ(a.semId(), b.semId());
    // A second init on an initialised mutex returns true without opening the new path.
    EXPECT_TRUE(a.init("/var/root/missing-after-init", 1));  // already initialised
    ASSERT_TRUE(a.lock());
    EXPECT_TRUE(a.held());
    EXPECT_TRUE(a.unlock());
    ASSERT_TRUE(b.lock());
    EXPECT_TRUE(b.unlock());
    EXPECT_FALSE(LogFileMutex().init("/var/root/none", 1));
}

TEST(LogFileMutexTest, AMutexLeftTakenIsGivenUpOnAfterTheWaitLimit) {
    fixture::makeDirs("/var/root/key");
    LogFileMutex mutex;
    ASSERT_TRUE(mutex.init("/var/root/key", 0x7fffff9b));
    // 20,000,000 nanoseconds, that is 20 ms, so the test does not wait long.
    mutex.setWaitLimit({0, 20000000});
    // Taken without undo by a process that is gone.
    struct sembuf take = {1, -1, 0};
    ASSERT_EQ(semop(mutex.semId(), &take, 1), 0);
    EXPECT_FALSE(mutex.lock());
    EXPECT_FALSE(mutex.held());
    // unlock reports success but leaves the value at 0: it gives back nothing it did not take.
    EXPECT_TRUE(mutex.unlock());
    EXPECT_EQ(semctl(mutex.semId(), 1, GETVAL), 0);
    // Freed again, it is still not waited for: this process gave up on it.
    struct sembuf give = {1, 1, 0};
    ASSERT_EQ(semop(mutex.semId(), &give, 1), 0);
    // Even once the semaphore is free again, lock fails at once, because this mutex has given up
    // on it for the rest of the process.
    EXPECT_FALSE(mutex.lock());
}

}  // namespace
