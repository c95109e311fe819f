/*
 * Checks the environment header block: `buildEnvironmentHeaderBlock` returns a star line as title
 * and footer around a map of labelled values for bit width, locale, OS name and OS version, plus
 * the desktop application's version when the fixture machine has one with a non-empty version. The
 * later tests write through `LogTargetDefault` into a real file and check two things: that the
 * block lands at the top of a rolled-over file, and how `writeHeader` merges a store block into
 * the target's stored header. The `messages` helper cuts the ten leading columns from each record
 * so that only message text is compared.
 */
#include "logging/environment_header.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "logging/log_target_default.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/time_zone.h"

namespace {

const char kFolder[] = "/tmp/logs";
const char kLog[] = "/tmp/logs/test.log";
const int64_t kLogTime = 1893456000LL;  // 1 January 2030, after the real clock
// 78 asterisks, expected both as the block's title and as its footer.
const std::string kStars(78, '*');

// The message of each line: everything after the tenth separator.
std::vector<std::string> messages(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(fixture::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t at = 0;
        for (int i = 0; i < 10 && at != std::string::npos; ++i) {
            at = line.find(" | ", at);
            if (at != std::string::npos) at += 3;
        }
        out.push_back(at == std::string::npos ? line : line.substr(at));
    }
    return out;
}

// SetUp clears LANGUAGE, LC_ALL and LC_MESSAGES so that LANG is the only locale variable set.
// TearDown removes only LANG, because the other three are already unset.
class EnvironmentHeader : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
        setenv("LANG", "de_CH.UTF-8", 1);
    }
    void TearDown() override { unsetenv("LANG"); }
};

// "Six lines" counts the title and the footer around the four entries.
TEST_F(EnvironmentHeader, WithoutTheDesktopApplicationSixLines) {
    orlo::LogHeader header = orlo::buildEnvironmentHeaderBlock();
    EXPECT_EQ(header.title, kStars);
    EXPECT_EQ(header.footer, kStars);
    // LANG is de_CH.UTF-8, yet the locale entry must read de_DE, so the test pins that this entry
    // does not simply echo LANG. As a std::map the entries are ordered by label, which is also the
    // order the later test expects them to appear in the file.
    const std::map<std::string, std::string> expected = {
        {"Bit: ", "64"}, {"OS Locale: ", "de_DE"}, {"OS Name: ", "Mac OS 14.0.0"}, {"OS Version: ", "14.0.0"}};
    EXPECT_EQ(header.lines, expected);
}

TEST_F(EnvironmentHeader, WithTheDesktopApplicationItsVersionToo) {
    fixture::makeDesktopApplication("26.3.1");
    orlo::LogHeader header = orlo::buildEnvironmentHeaderBlock();
    // Five entries: the four basic ones plus the version of the desktop application.
    ASSERT_EQ(header.lines.size(), 5u);
    EXPECT_EQ(header.lines.at("NBX Version: "), "26.3.1");
}

TEST_F(EnvironmentHeader, BundleWithoutAVersionAddsNoLine) {
    fixture::makeDesktopApplication("");
    orlo::LogHeader header = orlo::buildEnvironmentHeaderBlock();
    EXPECT_EQ(header.lines.count("NBX Version: "), 0u);
}

TEST_F(EnvironmentHeader, UnreadableOSVersionShowsZeros) {
    // With the fixture machine's version file gone, the version falls back to "0.0.0", and the
    // name is built from that same fallback.
    unlink("/System/Library/CoreServices/SystemVersion.plist");
    orlo::LogHeader header = orlo::buildEnvironmentHeaderBlock();
    EXPECT_EQ(header.lines.at("OS Version: "), "0.0.0");
    EXPECT_EQ(header.lines.at("OS Name: "), "Mac OS 0.0.0");
}

// A file target whose every size check rolls the file over.
class AlwaysRolling : public orlo::LogTargetDefault {
public:
    AlwaysRolling() : LogTargetDefault("H") {}

protected:
    uint64_t rollOverLimit() const override { return 1; }
};

class HeaderInTheLog : public EnvironmentHeader {
protected:
    void SetUp() override {
        EnvironmentHeader::SetUp();
        fixture::useTimeZone("UTC");
        fixture::makeDirs(kFolder);
    }
    void TearDown() override {
        fixture::clearTimeZone();
        EnvironmentHeader::TearDown();
    }
    void openOn(orlo::LogTargetDefault& target) {
        // The clock is fixed for the opening and anything else the target reads from it, while
        // record times come separately, in milliseconds, from `log`.
        target.setClock([] { return static_cast<time_t>(1796551872); });
        ASSERT_TRUE(target.initLogFile("test.log", kFolder));
        ASSERT_TRUE(target.open());
    }
    void log(orlo::LogTargetDefault& target, int level, int64_t seconds, const char* text) {
        target.logMessage(level, "1", "H", "OKD", "C", "", "OKD", text, nullptr, seconds * 1000, true);
    }
};

TEST_F(HeaderInTheLog, FreshFileHasNoHeaderAndTheFirstRollOverOpensTheNewFileWithIt) {
    fixture::makeDesktopApplication("26.3.1");
    AlwaysRolling target;
    openOn(target);  // empty file: nothing to roll
    // The first record goes into the empty file without a header.
    log(target, 30, kLogTime, "first");
    EXPECT_EQ(messages(kLog), std::vector<std::string>{"first"});
    log(target, 30, kLogTime + 1, "second");  // checks, rolls over
    const std::vector<std::string> expected = {
        kStars, "Bit: 64", "NBX Version: 26.3.1", "OS Locale: de_DE", "OS Name: Mac OS 14.0.0", "OS Version: 14.0.0",
        kStars, "second"};
    // The rolled file starts with the whole block, its entries in label order, followed by the
    // record that triggered the roll-over.
    EXPECT_EQ(messages(kLog), expected);
    log(target, 30, kLogTime + 2, "third");  // within 900 s: no check, no header
    EXPECT_EQ(messages(kLog).size(), expected.size() + 1);
}

// The threshold 40 drops the header's level-30 lines while the level-40 records pass. The header
// counts as handled anyway: it is not kept pending for a later record.
TEST_F(HeaderInTheLog, HeaderIsWrittenAtInfoSoAThresholdAboveItHidesIt) {
    AlwaysRolling target;
    target.setLogLevel(40);
    openOn(target);
    log(target, 40, kLogTime, "first");
    log(target, 40, kLogTime + 1, "second");
    EXPECT_EQ(messages(kLog), std::vector<std::string>{"second"});
    EXPECT_FALSE(target.isHeaderPending());
}

TEST_F(HeaderInTheLog, StoreBlockChangesOnlyItsEntryAndTheWholeStoredBlockIsWritten) {
    orlo::LogTargetDefault target("H");
    openOn(target);
    // The change sets only the locale entry and leaves the title empty.
    orlo::LogHeader change;
    change.store = true;
    change.lines["OS Locale: "] = "ja_JP";
    target.writeHeader(30, "1", "H", "OKD", "C", &change, true);
    const std::vector<std::string> expected = {
        kStars, "Bit: 64", "OS Locale: ja_JP", "OS Name: Mac OS 14.0.0", "OS Version: 14.0.0", kStars};
    // The written block is the whole stored header with only the locale changed, and its star
    // title and footer come from the stored block rather than from the change.
    EXPECT_EQ(messages(kLog), expected);
    EXPECT_EQ(target.storedHeader().title, kStars);
    EXPECT_EQ(target.storedHeader().lines.at("OS Locale: "), "ja_JP");
    EXPECT_EQ(target.storedHeader().lines.size(), 4u);
}

}  // namespace
