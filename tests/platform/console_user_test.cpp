/*
 * Checks who counts as logged in, judged by the owner of /dev/console as the fixture sets it, and
 * where home folders are found; each test arranges the console or the effective user before it
 * asks.
 */
#include "platform/console_user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/fixtures/mac_fixture.h"

namespace {

TEST(ConsoleUserTest, OwnerOfConsoleIsTheConsoleUser) {
    fixture::setConsoleUser("other");
    platform::ConsoleUser user;
    ASSERT_TRUE(platform::consoleUser(user));
    EXPECT_EQ(user.name, "other");
    // The console's owner is looked up in the fixture's user database, and these are the ids it
    // holds for "other".
    EXPECT_EQ(user.uid, 502u);
    EXPECT_EQ(user.gid, 20u);
}

TEST(ConsoleUserTest, RootOwnedConsoleMeansNobodyIsLoggedIn) {
    fixture::setConsoleUser("root");
    platform::ConsoleUser user;
    user.name = "kept";
    // When root owns the console, the call returns false and leaves the struct as it was.
    EXPECT_FALSE(platform::consoleUser(user));
    EXPECT_EQ(user.name, "kept");
}

TEST(ConsoleUserTest, MissingConsoleMeansNobodyIsLoggedIn) {
    ASSERT_EQ(unlink("/dev/console"), 0);
    platform::ConsoleUser user;
    EXPECT_FALSE(platform::consoleUser(user));
}

TEST(ConsoleUserTest, ConsoleOwnerUnknownToUserDatabaseIsNobody) {
    ASSERT_EQ(chown("/dev/console", 777, 20), 0);
    platform::ConsoleUser user;
    EXPECT_FALSE(platform::consoleUser(user));
}

TEST(HomeFolderTest, FollowsEffectiveUserNotEnvironment) {
    setenv("HOME", "/nowhere", 1);
    std::string home;
    ASSERT_TRUE(platform::homeFolder(home));
    EXPECT_EQ(home, "/var/root");
    // The effective id is set back to 0 before any assertion, since a failing ASSERT returns early
    // and would leave later tests running as 501.
    ASSERT_EQ(seteuid(501), 0);
    bool found = platform::homeFolder(home);
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(home, "/Users/tester");
}

TEST(HomeFolderTest, ByName) {
    std::string home = "kept";
    ASSERT_TRUE(platform::homeFolderForUser("other", home));
    EXPECT_EQ(home, "/Users/other");
    home = "kept";
    EXPECT_FALSE(platform::homeFolderForUser("nosuchuser", home));
    EXPECT_FALSE(platform::homeFolderForUser("", home));
    EXPECT_EQ(home, "kept");
}

}  // namespace
