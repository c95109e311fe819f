/*
 * Checks how printConsoleText routes text. Text up to orlo::kMaxMessageLength goes to the log hook
 * as one console record, with nothing on stdout. Longer text is written to stdout with a trailing
 * newline and logged once as a non-console record. With no hook set, nothing appears at all.
 * HookCapture gathers the records the hook receives.
 */
#include "uninstaller/console_output.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/hook_capture.h"

namespace {

class ConsoleOutputTest : public ::testing::Test {
protected:
    fixture::HookCapture capture_;
    // A reference bound to the capture's list, so each test reads the records made after its call.
    const std::vector<fixture::HookRecord>& hookRecords = capture_.records();
};

TEST_F(ConsoleOutputTest, ShortTextIsOneConsoleRecord) {
    ::testing::internal::CaptureStdout();
    printConsoleText("Removed Products:\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(hookRecords.size(), 1u);
    EXPECT_TRUE(hookRecords[0].console);
    EXPECT_EQ(hookRecords[0].message, "Removed Products:\n");
}

TEST_F(ConsoleOutputTest, TextAtTheRecordLimitStaysARecord) {
    // Text exactly at the limit still counts as short.
    const std::string text(orlo::kMaxMessageLength, 'x');
    ::testing::internal::CaptureStdout();
    printConsoleText(text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(hookRecords.size(), 1u);
    EXPECT_TRUE(hookRecords[0].console);
}

TEST_F(ConsoleOutputTest, LongTextIsPrintedWholeAndLoggedToTheFileOnly) {
    std::string text;
    // Appends numbered rows until the text is more than three times the limit.
    for (int i = 0; text.size() <= 3 * orlo::kMaxMessageLength; ++i) text += "row " + std::to_string(i) + "\n";
    ::testing::internal::CaptureStdout();
    printConsoleText(text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), text + "\n");
    ASSERT_EQ(hookRecords.size(), 1u);
    EXPECT_FALSE(hookRecords[0].console);
    EXPECT_EQ(hookRecords[0].message, text);
}

TEST_F(ConsoleOutputTest, NothingWithoutAHook) {
    // Without a hook, even long text is not printed to stdout.
    logHook = nullptr;
    ::testing::internal::CaptureStdout();
    printConsoleText(std::string(2 * orlo::kMaxMessageLength, 'x'));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(hookRecords.empty());
}

}  // namespace
