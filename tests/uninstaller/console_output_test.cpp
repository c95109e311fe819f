#include "uninstaller/console_output.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "uninstaller/log_hook.h"

namespace {

struct HookRecord {
    bool console;  // tagged with the console tag itself
    std::string text;
};
std::vector<HookRecord> hookRecords;

int recordingHook(int, const char*, const char*, const char*, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(needed));
    hookRecords.push_back({tag == consoleTag, text});
    return 0;
}

class ConsoleOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        hookRecords.clear();
        savedHook = logHook;
        logHook = recordingHook;
    }
    void TearDown() override { logHook = savedHook; }

    LogHookFn savedHook = nullptr;
};

TEST_F(ConsoleOutputTest, ShortTextIsOneConsoleRecord) {
    ::testing::internal::CaptureStdout();
    printConsoleText("Removed Products:\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(hookRecords.size(), 1u);
    EXPECT_TRUE(hookRecords[0].console);
    EXPECT_EQ(hookRecords[0].text, "Removed Products:\n");
}

TEST_F(ConsoleOutputTest, TextAtTheRecordLimitStaysARecord) {
    const std::string text(kConsoleRecordLimit, 'x');
    ::testing::internal::CaptureStdout();
    printConsoleText(text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(hookRecords.size(), 1u);
    EXPECT_TRUE(hookRecords[0].console);
}

TEST_F(ConsoleOutputTest, LongTextIsPrintedWholeAndLoggedToTheFileOnly) {
    std::string text;
    for (int i = 0; text.size() <= 3 * kConsoleRecordLimit; ++i) text += "row " + std::to_string(i) + "\n";
    ::testing::internal::CaptureStdout();
    printConsoleText(text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), text + "\n");
    ASSERT_EQ(hookRecords.size(), 1u);
    EXPECT_FALSE(hookRecords[0].console);
    EXPECT_EQ(hookRecords[0].text, text);
}

TEST_F(ConsoleOutputTest, NothingWithoutAHook) {
    logHook = nullptr;
    ::testing::internal::CaptureStdout();
    printConsoleText(std::string(2 * kConsoleRecordLimit, 'x'));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(hookRecords.empty());
}

}  // namespace
