#include "uninstaller/uninstaller_logger.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <new>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logging/log_target_registry.h"
#include "tests/fixtures/failing_new.h"
#include "tests/fixtures/mac_fixture.h"
#include "uninstaller/log_hook.h"
#include "utils/log_sinks.h"

namespace {

const char kLogPath[] = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";

std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    if (!fixture::exists(kLogPath)) return lines;
    std::istringstream in(fixture::readFile(kLogPath));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Sets the application's logging up as main does.
void startLogging() {
    logHook = uninstallerLogHook;
    uninstallerLogger = new UninstallerLogger();
}

TEST(LogHook, RecordBeforeTheLoggerExistsIsDropped) {
    logHook = uninstallerLogHook;
    EXPECT_EQ(uninstallerLogHook(30, logModuleName, "OmbixUninstaller", "", consoleTag, "early %d", 1), 1);
    EXPECT_TRUE(logLines().empty());
}

TEST(LogHook, ConsoleRecordReachesFileAndStandardOutputWithArguments) {
    startLogging();
    testing::internal::CaptureStdout();
    EXPECT_EQ(logHook(30, logModuleName, "OmbixUninstaller", "", consoleTag, "Uninstalling (%s/%s/%s) %d%%", "PHSP",
                      "25.0", "macuniversal", 3),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Uninstalling (PHSP/25.0/macuniversal) 3%\n");
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    std::regex pattern(
        "^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \\| \\[INFO\\] \\| (\\d+) \\| OAMEE \\| OKD \\| "
        "OmbixUninstaller \\| CONSOLE \\| OKD \\| (\\d+) \\| 0 \\| (.*)$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, pattern)) << lines[0];
    EXPECT_EQ(m[1], std::to_string(getpid()));
    EXPECT_EQ(m[2], std::to_string(gettid()));
    EXPECT_EQ(m[3], "Uninstalling (PHSP/25.0/macuniversal) 3%");
}

TEST(LogHook, ConsolePrintsEveryLevelWhileTheFileKeepsItsThreshold) {
    startLogging();
    testing::internal::CaptureStdout();
    logHook(10, logModuleName, "OmbixUninstaller", "", consoleTag, "%s", "trace for the user");
    logHook(50, logModuleName, "OmbixUninstaller", "", "", "%s", "file only");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "trace for the user\n");
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ERROR]"), std::string::npos);
    EXPECT_NE(lines[0].find("file only"), std::string::npos);
}

TEST(LogHook, OnlyTheSharedConsoleTagPrints) {
    startLogging();
    std::string copy = "CONSOLE";
    testing::internal::CaptureStdout();
    logHook(30, logModuleName, "OmbixUninstaller", "", copy.c_str(), "%s", "not for the console");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(logLines().size(), 1u);
}

TEST(LogHook, LongConsoleTextIsCutTo4094Characters) {
    startLogging();
    std::string longText(5000, 'x');
    testing::internal::CaptureStdout();
    logHook(30, logModuleName, "OmbixUninstaller", "", consoleTag, "%s", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(4094, 'x') + "\n");
}

TEST(LogHook, UtilityReportsReachTheFileOnly) {
    startLogging();
    testing::internal::CaptureStdout();
    utilReport(nullptr, 40, "FileUtils", "Path %s is a special path: %s", "/System", "System path");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("| [WARN] | " + std::to_string(getpid()) + " | OAMEE | OrloUtils | FileUtils |  | OrloUtils | "),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" | Path /System is a special path: System path"), std::string::npos);
}

TEST(LogHook, BannersFrameTheSession) {
    startLogging();
    uninstallerLogger->logSessionStart();
    uninstallerLogger->logSessionEnd();
    std::string content = fixture::readFile(kLogPath);
    const std::string hashes(50, '#');
    // "\n" records leave a line that ends in the separator, then an empty line.
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), " | ");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 50), hashes);
    EXPECT_EQ(lines[3].substr(lines[3].size() - 50), hashes);
    EXPECT_NE(lines[4].find(" | Launching the OmbixUninstaller..."), std::string::npos);
    EXPECT_NE(lines[5].find(" | OmbixUninstaller version is : 1.0.0.7"), std::string::npos);
    EXPECT_EQ(lines[6].substr(lines[6].size() - 50), hashes);
    EXPECT_EQ(lines[7].substr(lines[7].size() - 50), hashes);
    EXPECT_EQ(lines[9], "");
}

// A target that logs through the hook while the hook is busy with a record, as a utility
// reporting from inside a target's own file work would.
class ReentrantTarget : public orlo::LogTargetDefault {
public:
    ReentrantTarget() : orlo::LogTargetDefault("OmbixUninstaller") {
        fixture::makeDirs("/tmp/reentrant");
        initLogFile("reentrant.log", "/tmp/reentrant");
    }
    int logMessage(int, const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                   va_list*, int64_t, bool) override {
        nestedResult = logHook(50, "OrloUtils", "FileUtils", "", consoleTag, "nested %s", "report");
        return 1;
    }
    int nestedResult = -1;
};

TEST(LogHook, RecordFromInsideATargetNeitherDeadlocksNorDisturbsTheRecordInProgress) {
    startLogging();
    ReentrantTarget* reentrant = new ReentrantTarget;  // registered for the rest of the process
    ASSERT_EQ(orlo::LogTargetRegistry::instance()->addTarget(reentrant), 1);
    alarm(60);  // a deadlock ends the test instead of hanging it
    testing::internal::CaptureStdout();
    int result = logHook(30, logModuleName, "OmbixUninstaller", "", consoleTag, "outer %d", 7);
    std::string out = testing::internal::GetCapturedStdout();
    alarm(0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reentrant->nestedResult, 1);
    EXPECT_EQ(out, "outer 7\n");
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("outer 7"), std::string::npos);
    // The hook is free again afterwards.
    testing::internal::CaptureStdout();
    EXPECT_EQ(logHook(30, logModuleName, "OmbixUninstaller", "", consoleTag, "after"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
}

TEST(LogHook, ConsolePrintsWhenItsOwnFileCannotBeOpened) {
    // The console target's default file is a folder: it cannot be opened.
    fixture::makeDirs("/Users/tester/Library/Logs/Orlo.log");
    startLogging();
    testing::internal::CaptureStdout();
    logHook(30, logModuleName, "OmbixUninstaller", "", consoleTag, "still %s", "printed");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still printed\n");
}

TEST(LogHook, WithoutALogFileOnlyTheConsoleWorks) {
    fixture::writeFile("/Users/tester/Library/Logs/Nimbara", "a file where the folder should be");
    startLogging();
    testing::internal::CaptureStdout();
    logHook(30, logModuleName, "OmbixUninstaller", "", consoleTag, "no %s", "file");
    logHook(30, logModuleName, "OmbixUninstaller", "", "", "lost");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no file\n");
    EXPECT_FALSE(fixture::exists(kLogPath));
}

TEST(LogHook, NullFormatIsDropped) {
    startLogging();
    EXPECT_EQ(logHook(30, logModuleName, "OmbixUninstaller", "", consoleTag, nullptr), 1);
    EXPECT_TRUE(logLines().empty());
}

TEST(UninstallerLogger, ConsoleThresholdIsSixtyAndSinksPointAtTheHook) {
    startLogging();
    EXPECT_EQ(uninstallerLogger->consoleTarget().getLogLevel(), 60);
    EXPECT_EQ(utilLogHook, static_cast<LogHookFn>(uninstallerLogHook));
    EXPECT_EQ(utilLogger, nullptr);
    EXPECT_EQ(uninstallerLogger->logger().column1(), std::to_string(getpid()));
    EXPECT_EQ(uninstallerLogger->fileTarget()->getFilePath(), kLogPath);
}

}  // namespace

namespace {

// Memory running out while the logger is made, at each allocation in turn, when its log file
// cannot be opened (the user's Library is a file): the file's target, which nothing else holds,
// is not left behind.
TEST(UninstallerLoggerMemory, UnopenedLogFileTargetIsNotLeftBehind) {
    fixture::makeDirs("/Users/tester");
    fixture::writeFile("/Users/tester/Library", "no folder");
    // Nothing is logged through the hook: the registry keeps the console targets of the loggers
    // that failed, as it keeps every target it was given.
    logHook = nullptr;
    // Once with enough memory, kept as the tool keeps it: what is made once per process is made.
    uninstallerLogger = new UninstallerLogger();
    for (orlo::LogTargetBase* target : orlo::LogTargetRegistry::instance()->targets("OmbixUninstaller"))
        ASSERT_NE(target, static_cast<orlo::LogTargetBase*>(uninstallerLogger->fileTarget())) << "the log file opened";
    // Loggers made with a failure inside (one that logging passes over) are kept as well.
    static std::vector<UninstallerLogger*> made;
    made.reserve(2000);
    long failed = 0;
    EXPECT_TRUE(failEachAllocationInTurn([] { made.push_back(new UninstallerLogger()); },
                                         [&failed](const FailedAllocationRun& run) {
                                             if (!run.threw) return;
                                             ++failed;
                                             EXPECT_EQ(gLiveAllocations, run.liveBefore)
                                                 << "allocation " << run.n << " failed and left memory behind";
                                         }));
    EXPECT_GT(failed, 10);
}

}  // namespace
