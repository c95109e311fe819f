/*
 * Tests getSpecialFolderPath, which maps numeric folder ids to folders, mostly below the console
 * user's home. Also tests SwitchToLoginUser, a scope guard that makes root act as the console user
 * for a block, then restores root's user, group and supplementary groups. Unless a test sets
 * another with setConsoleUser, the console user is tester, uid 501. User-domain folders are
 * resolved while switched. The failure tests check that lookups return false and leave the output
 * untouched, and that a refused switch changes nothing and is logged.
 */
#include "utils/special_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <set>
#include <vector>

#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

// One row: a folder id and the exact path it should give.
struct FolderIdCase {
    int id;
    const char* path;  // with "tester" at the console
};

// Lets gtest name a failing row by its id.
std::ostream& operator<<(std::ostream& os, const FolderIdCase& c) { return os << "id " << c.id; }

class SpecialFolderIdTest : public ::testing::TestWithParam<FolderIdCase> {};

TEST_P(SpecialFolderIdTest, ResolvesForTheConsoleUser) {
    const FolderIdCase& c = GetParam();
    std::string out = "previous";
    // Every listed id must succeed, replace "previous" and leave the effective uid back at root.
    ASSERT_TRUE(getSpecialFolderPath(c.id, out));
    EXPECT_EQ(out, c.path);
    EXPECT_EQ(geteuid(), 0u) << "the switch must be undone";
}

// Some expected paths keep a .. or a trailing slash (ids 17, 29, 37, 38), and several ids share a
// folder. The strings are compared exactly, so these forms are part of what is checked.
INSTANTIATE_TEST_SUITE_P(
    Ids, SpecialFolderIdTest,
    ::testing::Values(
        FolderIdCase{0, "/Applications"}, FolderIdCase{2, "/Library/Application Support"},
        FolderIdCase{3, "/Library/Application Support"}, FolderIdCase{9, "/Users/tester"},
        FolderIdCase{10, "/Users/tester"}, FolderIdCase{11, "/Users/tester/Documents"},
        FolderIdCase{13, "/Users/tester/Library/Application Support"}, FolderIdCase{14, "/Users/Shared"},
        FolderIdCase{16, "/Applications/Utilities"}, FolderIdCase{17, "/Library/Application Support/../LaunchAgents/"},
        FolderIdCase{18, "/tmp"}, FolderIdCase{21, "/Library/Application Support/Ombix"},
        FolderIdCase{22, "/Library/Application Support/Ombix"}, FolderIdCase{23, "/Library/Application Support/Ombix"},
        FolderIdCase{24, "/Users/tester/Library/Application Support/Ombix"}, FolderIdCase{25, "/Users/Shared/Ombix"},
        FolderIdCase{26, "/Library/Application Support/Ombix/Orlo"},
        FolderIdCase{27, "/Users/tester/Library/Application Support/Ombix/Orlo"},
        FolderIdCase{28, "/Users/Shared/Ombix/Orlo"},
        FolderIdCase{29, "/Applications/Utilities/Ombix Application Manager/"},
        FolderIdCase{30, "/Library/Application Support/Ombix/Orlo/QRApp"},
        FolderIdCase{31, "/Users/tester/Library/Application Support/Ombix/Orlo/QRApp"},
        FolderIdCase{32, "/Library/Application Support/Ombix/OmbixApplicationManager/OAMRefs"},
        FolderIdCase{33, "/Library/Application Support/Ombix/ODCRefs"},
        FolderIdCase{34, "/Library/Application Support/Ombix/ODCRefs"},
        FolderIdCase{35, "/Library/Application Support/Ombix/Ombix Desktop Common"},
        FolderIdCase{36, "/Library/Application Support/Ombix/Ombix Desktop Common"},
        FolderIdCase{37, "/Applications/Utilities/Ombix Nimbara/"},
        FolderIdCase{38, "/Applications/Utilities/Ombix Nimbara/"}, FolderIdCase{39, "/Library/Preferences"},
        FolderIdCase{40, "/Users/tester/Library/Preferences"}, FolderIdCase{41, "/Users/tester/Library/Logs"},
        FolderIdCase{42, "/Library"}, FolderIdCase{43, "/Users/tester/Library"},
        FolderIdCase{44, "/Users/tester/Desktop"}, FolderIdCase{45, "/Users/tester/Downloads"},
        FolderIdCase{46, "/Library/Application Support/Ombix/QEP"},
        FolderIdCase{47, "/Library/Application Support/Ombix/QEP"}));

class UndefinedFolderIdTest : public ::testing::TestWithParam<int> {};

TEST_P(UndefinedFolderIdTest, FalseAndOutputUntouched) {
    std::string out = "previous";
    EXPECT_FALSE(getSpecialFolderPath(GetParam(), out));
    EXPECT_EQ(out, "previous");
}

// Ids with no folder return false without writing; these include a negative id, gaps in the table
// and ids past its end.
INSTANTIATE_TEST_SUITE_P(Ids, UndefinedFolderIdTest, ::testing::Values(-1, 1, 4, 5, 6, 7, 8, 12, 15, 48, 1000));

// Made by path under the switch, so with the user's group as well as the user's id.
TEST(SpecialFolderTest, UserFoldersBelongToTheConsoleUser) {
    std::string out;
    ASSERT_TRUE(getSpecialFolderPath(44, out));
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // 501 and 20 are tester's uid and group, as the switch tests below also expect.
    EXPECT_EQ(st.st_uid, 501u);
    EXPECT_EQ(st.st_gid, 20u);
}

TEST(SpecialFolderTest, WithoutConsoleUserUserFoldersAreTheProcessOwn) {
    // With root at the console there is no one to switch to. So ids 9, 10 and 11 come from the
    // process's own user, root, whose home here is /var/root.
    fixture::setConsoleUser("root");
    std::string out;
    ASSERT_TRUE(getSpecialFolderPath(9, out));
    EXPECT_EQ(out, "/var/root");
    ASSERT_TRUE(getSpecialFolderPath(10, out));
    EXPECT_EQ(out, "/var/root");
    ASSERT_TRUE(getSpecialFolderPath(11, out));
    EXPECT_EQ(out, "/var/root/Documents");
}

TEST(SpecialFolderTest, ConsoleUserHomeOfAnotherUser) {
    fixture::setConsoleUser("other");
    std::string out;
    // Id 10 follows whoever is at the console: other's home rather than tester's.
    ASSERT_TRUE(getSpecialFolderPath(10, out));
    EXPECT_EQ(out, "/Users/other");
}

TEST(SpecialFolderTest, FailedBaseLookupLeavesOutputAlone) {
    // A file where the console user's Library should be: no user-domain folder below it exists.
    fixture::writeFile("/Users/tester/Library", "blocked", 0644, 501, 20);
    // Each of these ids resolves below /Users/tester/Library, as the id table shows. So each must
    // fail and leave its output alone.
    for (int id : {13, 24, 27, 31, 40, 43}) {
        std::string out = "previous";
        EXPECT_FALSE(getSpecialFolderPath(id, out)) << id;
        EXPECT_EQ(out, "previous") << id;
    }
}

TEST(SpecialFolderTest, LogsFolderTwiceSucceedsBothTimes) {
    std::string first, second;
    ASSERT_TRUE(getSpecialFolderPath(41, first));
    // The second call meets the Logs folder the first one found or made, and must still succeed
    // with the same path.
    ASSERT_TRUE(getSpecialFolderPath(41, second));
    EXPECT_EQ(first, second);
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(SpecialFolderTest, LogsFolderFailsWhenItCannotBeCreated) {
    // A plain file at the Logs path means the folder can neither be found nor made.
    fixture::writeFile("/Users/tester/Library/Logs", "blocked");
    std::string out = "previous";
    EXPECT_FALSE(getSpecialFolderPath(41, out));
    EXPECT_EQ(out, "previous");
}

TEST(SpecialFolderTest, LogsFolderInAHomeIsTheHomeOwnersAndNeverReachedThroughALink) {
    fixture::makeDirs("/Users/other", 0755);
    ASSERT_EQ(chown("/Users/other", 502, 20), 0);
    // Library and Logs are made below the given home, owned by that home's owner (502 here), with
    // no permission bits beyond the mode passed, 0750.
    LogsFolder logs = openLogsFolderIn("/Users/other", 0750);
    ASSERT_TRUE(logs.fd);
    EXPECT_EQ(logs.path, "/Users/other/Library/Logs");
    for (const char* made : {"/Users/other/Library", "/Users/other/Library/Logs"}) {
        struct stat st;
        ASSERT_EQ(lstat(made, &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
        EXPECT_EQ(st.st_uid, 502u) << made;
        EXPECT_EQ(st.st_mode & 0777 & ~0750, 0u) << made;
    }

    // A Library that is a link is not followed, and the path is told all the same.
    fixture::makeDirs("/Users/linked", 0755);
    ASSERT_EQ(symlink("/Users/other/Library", "/Users/linked/Library"), 0);
    // The linked home's Library points into other's home; opening Logs through it must give no
    // descriptor.
    logs = openLogsFolderIn("/Users/linked");
    EXPECT_FALSE(logs.fd);
    EXPECT_EQ(logs.path, "/Users/linked/Library/Logs");
}

TEST(SpecialFolderTest, ProgramPathAndItsFolderOutsideABundle) {
    std::string program, folder;
    // Id 19 gives the running program's path and id 20 its folder. Outside a bundle, the folder
    // plus /utils_tests must equal the program path.
    ASSERT_TRUE(getSpecialFolderPath(19, program));
    ASSERT_TRUE(getSpecialFolderPath(20, folder));
    EXPECT_NE(program.find("/utils_tests"), std::string::npos) << program;
    EXPECT_EQ(folder + "/utils_tests", program);
}

TEST(SwitchToLoginUserTest, SwitchesForTheScopeAndBack) {
    {
        // The guard switches the effective uid to the console user's 501 when it is built and back
        // to root when the scope ends.
        SwitchToLoginUser asConsoleUser;
        EXPECT_EQ(geteuid(), 501u);
    }
    EXPECT_EQ(geteuid(), 0u);
}

std::set<gid_t> supplementaryGroups() {
    // getgroups with a count of 0 returns the number of groups. The second call fills the vector
    // and may return fewer, hence the resize. A set makes the comparison ignore order and
    // duplicates.
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    return std::set<gid_t>(groups.begin(), groups.end());
}

struct GroupsCase {
    const char* console;
    uid_t uid;
    std::set<gid_t> groups;  // as the sandbox's group database lists the user, primary group first
};

void PrintTo(const GroupsCase& c, std::ostream* os) { *os << c.console; }

class SwitchGroupsTest : public ::testing::TestWithParam<GroupsCase> {};

// Root's group and groups (wheel among them) would otherwise go on giving their rights to what
// is done as the user; all of root's come back afterwards.
TEST_P(SwitchGroupsTest, ActsWithTheConsoleUsersGroupsForTheScopeAndGetsRootsBack) {
    const GroupsCase& c = GetParam();
    fixture::setConsoleUser(c.console);
    // Root's group and groups are taken before the scope, so the test can check that all of them
    // come back unchanged.
    const gid_t rootsGroup = getegid();
    const std::set<gid_t> rootsGroups = supplementaryGroups();
    {
        SwitchToLoginUser asConsoleUser;
        EXPECT_FALSE(asConsoleUser.failure().failed());
        EXPECT_EQ(geteuid(), c.uid);
        // Both users get group 20 and exactly the supplementary groups the group database lists
        // for them, with none of root's left.
        EXPECT_EQ(getegid(), 20u);
        EXPECT_EQ(supplementaryGroups(), c.groups);
    }
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(getegid(), rootsGroup);
    EXPECT_EQ(supplementaryGroups(), rootsGroups);
}

INSTANTIATE_TEST_SUITE_P(Users, SwitchGroupsTest,
                         ::testing::Values(GroupsCase{"tester", 501, {20, 80}}, GroupsCase{"other", 502, {20}}),
                         [](const ::testing::TestParamInfo<GroupsCase>& info) { return info.param.console; });

// A folder only root's group may write: the console user may not, so neither may root while it
// works as them.
TEST(SwitchToLoginUserTest, RootsGroupGivesNoRightsWhileSwitched) {
    fixture::makeDirs("/tmp/wheel-only", 0770);
    // chown and chmod after makeDirs make sure the folder is owned by uid 0 and group 0 with mode
    // 0770, whatever the umask left.
    ASSERT_EQ(chown("/tmp/wheel-only", 0, 0), 0);
    ASSERT_EQ(chmod("/tmp/wheel-only", 0770), 0);
    int made;
    int error;
    {
        SwitchToLoginUser asConsoleUser;
        ASSERT_EQ(geteuid(), 501u);
        made = mkdir("/tmp/wheel-only/by-tester", 0700);
        // errno is read inside the scope, before the guard's calls to switch back run.
        error = errno;
    }
    // EACCES and no folder: being root underneath gives no way round the folder's permissions
    // while switched.
    EXPECT_EQ(made, -1);
    EXPECT_EQ(error, EACCES);
    EXPECT_FALSE(fixture::exists("/tmp/wheel-only/by-tester"));
}

// A process that may not act as the console user (here: acting as another user already) is
// refused at the first call of the switch, changes nothing, says so in the log, and finds none
// of the console user's folders: its own user's do not stand in for them.
TEST(SwitchToLoginUserTest, RefusedSwitchChangesNothingAndNoOtherUsersFoldersStandIn) {
    // The capture is opened so the refusal's log line can be found below with has().
    fixture::HookCapture capture(fixture::HookCapture::kLogHookAndUtilities);
    // Acting as 502 already, the process may not change its groups, so the switch's first call,
    // setgroups, fails with EPERM.
    ASSERT_EQ(seteuid(502), 0);
    const gid_t groupBefore = getegid();
    const std::set<gid_t> groupsBefore = supplementaryGroups();
    ConsoleUserFailure failure;
    uid_t during;
    gid_t groupDuring;
    std::set<gid_t> groupsDuring;
    {
        SwitchToLoginUser asConsoleUser;
        failure = asConsoleUser.failure();
        during = geteuid();
        groupDuring = getegid();
        groupsDuring = supplementaryGroups();
    }
    std::string home = "kept";
    // errno is cleared first, so the EPERM read afterwards can only have come from
    // getHomeDirectory.
    errno = 0;
    const bool homeFound = getHomeDirectory(home);
    const int homeError = errno;
    ConsoleUserFailure homeFailure;
    // The overload with a ConsoleUserFailure reports which call refused: the same setgroups.
    getHomeDirectory(home, homeFailure);
    std::string desktop = "kept";
    const bool desktopFound = getSpecialFolderPath(44, desktop);
    const uid_t after = geteuid();
    // Back to root before any ASSERT below can end the test early, so later tests do not run as
    // 502.
    ASSERT_EQ(seteuid(0), 0);

    ASSERT_NE(failure.call, nullptr);
    EXPECT_STREQ(failure.call, "setgroups");
    EXPECT_EQ(failure.error, EPERM);
    EXPECT_EQ(during, 502u);
    EXPECT_EQ(groupDuring, groupBefore);
    EXPECT_EQ(groupsDuring, groupsBefore);
    EXPECT_EQ(after, 502u);
    // The log line names the console user and uid, the failed call and strerror's text for the
    // error.
    EXPECT_TRUE(capture.has(kLogError, "Could not switch to the console user tester (501): setgroups: " +
                                           std::string(strerror(EPERM)) + "."))
        << capture.dump();

    EXPECT_FALSE(homeFound);
    EXPECT_EQ(homeError, EPERM);
    EXPECT_EQ(home, "kept");
    ASSERT_NE(homeFailure.call, nullptr);
    EXPECT_STREQ(homeFailure.call, "setgroups");
    // Desktop (44) also fails and keeps its old value, so user 502's own Desktop is not given
    // instead.
    EXPECT_FALSE(desktopFound);
    EXPECT_EQ(desktop, "kept");
}

TEST(SwitchToLoginUserTest, NoConsoleUserNoSwitch) {
    // Root at the console means no switch, so the uid stays 0 inside and after the scope.
    fixture::setConsoleUser("root");
    {
        SwitchToLoginUser asConsoleUser;
        EXPECT_EQ(geteuid(), 0u);
    }
    EXPECT_EQ(geteuid(), 0u);
}

TEST(SwitchToLoginUserTest, AlreadyTheConsoleUserChangesNothing) {
    // Already at euid 501, the guard leaves the uid alone and, as after shows, does not set it to
    // root on exit.
    ASSERT_EQ(seteuid(501), 0);
    {
        SwitchToLoginUser asConsoleUser;
        EXPECT_EQ(geteuid(), 501u);
    }
    uid_t after = geteuid();
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(after, 501u);
}

TEST(SwitchToLoginUserTest, NestedScopeRestoresTheOuterUser) {
    {
        // The inner guard, built while already switched, changes nothing, so its exit keeps the
        // outer switch. Only the outer guard's exit gives back root.
        SwitchToLoginUser outer;
        {
            SwitchToLoginUser inner;
            EXPECT_EQ(geteuid(), 501u);
        }
        EXPECT_EQ(geteuid(), 501u);
    }
    EXPECT_EQ(geteuid(), 0u);
}

}  // namespace
