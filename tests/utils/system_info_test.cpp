/*
 * Tests the system-info helpers on the machine they run on. Bitness is compared with uname's
 * machine name, and the OS version is read from the system version plist. The tests also cover the
 * display name built from a version and the rule that decides whether a path lies in a trash
 * folder.
 */
#include "utils/system_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ostream>

#include "tests/fixtures/mac_fixture.h"

namespace {

TEST(SystemInfoTest, BitnessFromMachineName) {
    struct utsname info;
    ASSERT_EQ(uname(&info), 0);
    uint32_t bits = 0;
    ASSERT_TRUE(getOSBitness(bits));
    // Only the machine name "i386" is expected to mean 32 bits; any other name must give 64.
    EXPECT_EQ(bits, std::string(info.machine) == "i386" ? 32u : 64u);
}

TEST(SystemInfoTest, VersionFromSystemVersionPlist) {
    OSVersion version;
    ASSERT_TRUE(getOSVersion(version));
    EXPECT_EQ(version.major, 14);
    EXPECT_EQ(version.minor, 0);
    EXPECT_EQ(version.patch, 0);
}

TEST(SystemInfoTest, VersionFailsWithoutSystemVersionPlist) {
    ASSERT_EQ(unlink("/System/Library/CoreServices/SystemVersion.plist"), 0);
    OSVersion version;
    version.major = 99;
    // major is set to 99 beforehand so the check after the failed read shows getOSVersion leaves
    // the struct unchanged.
    EXPECT_FALSE(getOSVersion(version));
    EXPECT_EQ(version.major, 99);
}

struct NameCase {
    int64_t major, minor, patch;
    const char* name;
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.name; }

class OSNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(OSNameTest, MacOsAndThreeNumbers) {
    OSVersion version;
    version.major = GetParam().major;
    version.minor = GetParam().minor;
    version.patch = GetParam().patch;
    std::string name;
    EXPECT_TRUE(getOSName(version, name));
    EXPECT_EQ(name, GetParam().name);
}

// The expected name is "Mac OS " followed by major, minor and patch joined with dots, with zero
// parts printed as well.
INSTANTIATE_TEST_SUITE_P(Versions, OSNameTest,
                         ::testing::Values(NameCase{14, 5, 0, "Mac OS 14.5.0"}, NameCase{10, 12, 6, "Mac OS 10.12.6"},
                                           NameCase{0, 0, 0, "Mac OS 0.0.0"}));

struct TrashCase {
    const char* path;
    bool inTrash;
};

std::ostream& operator<<(std::ostream& os, const TrashCase& c) { return os << c.path; }

class TrashRuleTest : public ::testing::TestWithParam<TrashCase> {};

TEST_P(TrashRuleTest, ByteExactSubstring) { EXPECT_EQ(isPathInTrash(GetParam().path), GetParam().inTrash); }

// A path counts only when it contains "/.Trash/" or "/.Trashes/" with exactly that case and a
// slash after the folder. The bare folder, a lowercase ".trash", or longer names such as
// ".Trashcan" or ".Trash Tools" do not count.
INSTANTIATE_TEST_SUITE_P(Paths, TrashRuleTest,
                         ::testing::Values(TrashCase{"/Users/tester/.Trash/App.app", true},
                                           TrashCase{"/Volumes/X/.Trashes/501/App.app", true},
                                           TrashCase{"/Users/tester/.trash/App.app", false},
                                           TrashCase{"/Users/tester/.Trash", false},
                                           TrashCase{"/Applications/.Trash Tools/App.app", false},
                                           TrashCase{"/Users/tester/.Trashcan/App.app", false},
                                           TrashCase{"/Volumes/X/.Trashes", false},
                                           TrashCase{"/Applications/App.app", false}));

}  // namespace
