/*
 * Checks how utilReport chooses where a message goes. A logger passed in the call comes first,
 * then a hook installed by setLogSinks, then the sink logger installed with it. With none of these
 * set, the message is dropped. RecordingLogger keeps only what reaches logV, flattened as
 * level|tag1|tag2|text, and the fixture's capture keeps what reaches the hook. Each test starts
 * and ends with both sinks cleared.
 */
#include "utils/log_sinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/hook_capture.h"

namespace {

// Every entry point but logV is empty, so a report that reached the logger any other way would
// leave records empty and fail the tests.
class RecordingLogger : public orlo::AbstractLogger {
public:
    std::vector<std::string> records;
    void trace(const char*, ...) override {}
    void debug(const char*, ...) override {}
    void info(const char*, ...) override {}
    void warn(const char*, const char*, ...) override {}
    void error(const char*, const char*, ...) override {}
    void fatal(const char*, const char*, ...) override {}
    void log(int, const char*, const char*, const char*, ...) override {}
    void logV(int level, const char* tag1, const char* tag2, const char* format, va_list args) override {
        char buf[512];
        // The message is formatted into a fixed 512-byte buffer, so longer messages are cut short;
        // the messages in these tests are far shorter.
        vsnprintf(buf, sizeof buf, format, args);
        // Example: level 20, an empty first tag, second tag XMLParser and "n=%d" with 3 give
        // "20||XMLParser|n=3".
        records.push_back(std::to_string(level) + "|" + tag1 + "|" + tag2 + "|" + buf);
    }
    void traceModule(const char*, const char*, ...) override {}
    void debugModule(const char*, const char*, ...) override {}
    void infoModule(const char*, const char*, ...) override {}
    void warnModule(const char*, const char*, const char*, ...) override {}
    void errorModule(const char*, const char*, const char*, ...) override {}
    void fatalModule(const char*, const char*, const char*, ...) override {}
};

class LogSinksTest : public ::testing::Test {
protected:
    // Clearing both sinks before and after each test stops an earlier test's hook or logger from
    // catching this test's reports, and leaves no pointer to a test's stack logger behind.
    void SetUp() override { setLogSinks(nullptr, nullptr); }
    void TearDown() override { setLogSinks(nullptr, nullptr); }

    fixture::HookCapture capture_;
    // A reference, so it shows records added after construction; it must be declared after
    // capture_, because members are initialised in declaration order.
    const std::vector<fixture::HookRecord>& hookCalls = capture_.records();
    const LogHookFn recordingHook = fixture::HookCapture::recorder();
};

TEST_F(LogSinksTest, ReportBeforeSinksAreSetIsDropped) {
    utilReport(nullptr, 50, "FileUtils", "lost %d", 1);
    EXPECT_TRUE(hookCalls.empty());
}

TEST_F(LogSinksTest, HookWinsOverSinkLoggerAndGetsFixedTags) {
    RecordingLogger logger;
    EXPECT_TRUE(setLogSinks(recordingHook, &logger));
    // The hook is expected to get the fixed module OrloUtils, the component as passed, empty
    // sub-component and tag, and the message already formatted.
    utilReport(nullptr, 40, "StringUtils", "value %s=%d", "x", 7);
    ASSERT_EQ(hookCalls.size(), 1u);
    EXPECT_EQ(hookCalls[0].level, 40);
    EXPECT_EQ(hookCalls[0].module, "OrloUtils");
    EXPECT_EQ(hookCalls[0].component, "StringUtils");
    EXPECT_EQ(hookCalls[0].subComponent, "");
    EXPECT_EQ(hookCalls[0].tag, "");
    EXPECT_EQ(hookCalls[0].message, "value x=7");
    // Once a hook is set, the sink logger installed beside it gets nothing.
    EXPECT_TRUE(logger.records.empty());
}

TEST_F(LogSinksTest, SinkLoggerUsedWhenNoHook) {
    RecordingLogger logger;
    setLogSinks(nullptr, &logger);
    utilReport(nullptr, 20, "XMLParser", "n=%d", 3);
    ASSERT_EQ(logger.records.size(), 1u);
    // With no hook, the report reaches the sink logger through logV with an empty first tag and
    // the component as the second tag.
    EXPECT_EQ(logger.records[0], "20||XMLParser|n=3");
}

TEST_F(LogSinksTest, OwnLoggerWinsOverHook) {
    RecordingLogger own;
    setLogSinks(recordingHook, nullptr);
    // A non-null logger in the call wins over the installed hook, which then sees nothing.
    utilReport(&own, 50, "FileUtils", "mine");
    EXPECT_TRUE(hookCalls.empty());
    ASSERT_EQ(own.records.size(), 1u);
    EXPECT_EQ(own.records[0], "50||FileUtils|mine");
}

TEST(LibraryHandleTest, NoOpQueriesLeaveOutputsAlone) {
    LibraryHandle handle;
    EXPECT_EQ(handle.handle(), nullptr);
    std::string out = "kept";
    // Each no-op query returns 0 and, as out shows afterwards, writes nothing to its output
    // string; a default LibraryHandle holds a null handle.
    EXPECT_EQ(LibraryHandle::noOpQuery(nullptr, "pkg"), 0);
    EXPECT_EQ(LibraryHandle::noOpQueryInfo(nullptr, "<x/>", out), 0);
    EXPECT_EQ(LibraryHandle::noOpQueryValue(nullptr, "in", out), 0);
    EXPECT_EQ(out, "kept");
}

}  // namespace
