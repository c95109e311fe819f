#include "platform/mount_points.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/fixtures/mac_fixture.h"

namespace {

TEST(MountPointTest, RootAndTmpfs) {
    std::string out;
    ASSERT_EQ(platform::mountPointOf("/", out), 0);
    EXPECT_EQ(out, "/");
    ASSERT_EQ(platform::mountPointOf("/Users/tester", out), 0);
    EXPECT_EQ(out, "/");
    // The sandbox's tmpfs lies at "/private/tmp", reached through the Mac's link "/tmp": the
    // mount point is the folder it is mounted on, never the link.
    fixture::writeFile("/tmp/a/b.txt", "x");
    ASSERT_EQ(platform::mountPointOf("/tmp/a/b.txt", out), 0);
    EXPECT_EQ(out, "/private/tmp");
    ASSERT_EQ(platform::mountPointOf("/tmp", out), 0);
    EXPECT_EQ(out, "/private/tmp");
    ASSERT_EQ(platform::mountPointOf("/private/tmp", out), 0);
    EXPECT_EQ(out, "/private/tmp");
    ASSERT_EQ(platform::mountPointOf("/var/root", out), 0);
    EXPECT_EQ(out, "/");
}

TEST(MountPointTest, MissingPathGivesEnoentAndLeavesOut) {
    std::string out = "kept";
    EXPECT_EQ(platform::mountPointOf("/tmp/none/x", out), ENOENT);
    EXPECT_EQ(out, "kept");
}

}  // namespace
