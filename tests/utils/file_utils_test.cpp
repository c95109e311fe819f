/*
 * Tests the FileUtils path helpers inside the fixture's sandboxed Mac tree. They cover joining and
 * trimming paths, looking paths up, the list of special paths, mount points and existing parents,
 * making, renaming and removing folders and files, link checks and reading a bundle's version. The
 * FileUtilsTest fixture captures every message sent through the log hook and the utility sink, so
 * most tests check the reports as well as the result. Several tests set up links, owners, modes
 * and access lists to fix how folder creation and deletion judge the folder a path reaches rather
 * than its spelling. One test hooks the platform's walk step to swap a folder while creation is
 * under way.
 */
#include "utils/file_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include "platform/safe_dir.h"
#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

class FileUtilsTest : public ::testing::Test {
protected:
    // Captures what FileUtils reports. reports is bound to the capture's list and follows it,
    // including after clear().
    fixture::HookCapture capture_{fixture::HookCapture::kLogHookAndUtilities};
    const std::vector<fixture::HookRecord>& reports = capture_.records();
};

// A null expected means the call must return false and leave base unchanged.
struct AppendCase {
    const char* base;
    const char* component;
    const char* expected;  // null: fails
};

// Shown in failure output as "base" + "component".
std::ostream& operator<<(std::ostream& os, const AppendCase& c) {
    return os << '"' << c.base << "\" + \"" << c.component << '"';
}

class AppendPathComponentTest : public ::testing::TestWithParam<AppendCase> {};

// appendPathComponent leaves exactly one slash between base and component, however many slashes
// either side has, and keeps a trailing slash of the component. For example, "/a" + "b/c/" gives
// "/a/b/c/" and "/a" + "//" gives "/a/". An empty base or an empty component fails and leaves base
// as it was.
TEST_P(AppendPathComponentTest, ExactlyOneSlashBetween) {
    const AppendCase& c = GetParam();
    std::string base = c.base;
    EXPECT_EQ(FileUtils::appendPathComponent(base, c.component), c.expected != nullptr);
    EXPECT_EQ(base, c.expected ? c.expected : c.base);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendPathComponentTest,
                         ::testing::Values(AppendCase{"/a", "b", "/a/b"}, AppendCase{"/a", "/b", "/a/b"},
                                           AppendCase{"/a", "//b", "/a/b"}, AppendCase{"/a/", "b", "/a/b"},
                                           AppendCase{"/a/", "//b", "/a/b"}, AppendCase{"/a", "b/c/", "/a/b/c/"},
                                           AppendCase{"/a", "//", "/a/"}, AppendCase{"/a/", "/", "/a/"},
                                           AppendCase{"", "b", nullptr}, AppendCase{"/a", "", nullptr}));

struct DirNameCase {
    const char* path;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const DirNameCase& c) { return os << '"' << c.path << '"'; }

class DirNameTest : public ::testing::TestWithParam<DirNameCase> {};

// dirName replaces the path with its parent. Trailing slashes are dropped first, "/a" gives "/",
// "/" stays "/", and a name with no slash gives ".".
TEST_P(DirNameTest, AsDirnameGivesIt) {
    std::string path = GetParam().path;
    ASSERT_TRUE(FileUtils::dirName(path));
    EXPECT_EQ(path, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DirNameTest,
                         ::testing::Values(DirNameCase{"/a/b", "/a"}, DirNameCase{"/a/b/", "/a"},
                                           DirNameCase{"/a", "/"}, DirNameCase{"/", "/"}, DirNameCase{"a", "."},
                                           DirNameCase{"a/b", "a"}));

// An empty path returns false.
TEST(DirNameEmptyTest, EmptyPathFails) {
    std::string path;
    EXPECT_FALSE(FileUtils::dirName(path));
}

// pathExists follows links: a link to a folder counts as an existing folder and sets isDir, while
// a dangling link counts as missing and clears isDir. The flag is written on every call, even when
// the path is missing.
TEST_F(FileUtilsTest, PathExistsFollowsLinks) {
    fixture::writeFile("/tmp/f", "x");
    fixture::makeDirs("/tmp/d");
    ASSERT_EQ(symlink("/tmp/d", "/tmp/linkToDir"), 0);
    ASSERT_EQ(symlink("/tmp/missing", "/tmp/dangling"), 0);
    bool isDir = true;
    EXPECT_TRUE(FileUtils::pathExists("/tmp/f", isDir));
    EXPECT_FALSE(isDir);
    EXPECT_TRUE(FileUtils::pathExists("/tmp/linkToDir", isDir));
    EXPECT_TRUE(isDir);
    isDir = true;
    EXPECT_FALSE(FileUtils::pathExists("/tmp/dangling", isDir));
    EXPECT_FALSE(isDir);
    EXPECT_FALSE(FileUtils::pathExists("/tmp/dangling"));
    EXPECT_FALSE(FileUtils::pathExists(""));
}

// One look answers both what failed and whether a folder is there, so a caller never reads the
// error of a second look that may have gone otherwise.
TEST_F(FileUtilsTest, PathLookupErrorTellsTheFailureAndAFolderFromOneLook) {
    fixture::writeFile("/tmp/f", "x");
    fixture::makeDirs("/tmp/d");
    ASSERT_EQ(symlink("/tmp/d", "/tmp/linkToDir"), 0);
    ASSERT_EQ(symlink("/tmp/missing", "/tmp/dangling"), 0);
    ASSERT_EQ(symlink("/tmp/loop", "/tmp/loop"), 0);
    // error is the errno value expected from a single lookup that follows links. A dangling link
    // or an empty path gives ENOENT, a file used as a folder gives ENOTDIR, and a link to itself
    // gives ELOOP; 0 means the path was found.
    const struct {
        const char* path;
        int error;
        bool isDirectory;
    } cases[] = {
        {"/tmp/f", 0, false},
        {"/tmp/linkToDir", 0, true},
        {"/tmp/dangling", ENOENT, false},
        {"/tmp/f/under", ENOTDIR, false},
        {"/tmp/loop", ELOOP, false},
        {"", ENOENT, false},
    };
    for (const auto& c : cases) {
        // isDirectory starts opposite to the expected value, so the check proves the call wrote
        // it, on failures too.
        bool isDirectory = !c.isDirectory;
        EXPECT_EQ(FileUtils::pathLookupError(c.path, isDirectory), c.error) << c.path;
        EXPECT_EQ(isDirectory, c.isDirectory) << c.path;
        // The one-argument form returns the same error as the two-argument form.
        EXPECT_EQ(FileUtils::pathLookupError(c.path), c.error) << c.path;
    }
}

// getSpecialPaths appends to what the vector already holds: the fixed system folders in this
// order, then the user's home, here /Users/tester.
TEST_F(FileUtilsTest, SpecialPathsAreTheSystemFoldersThenHome) {
    std::vector<std::string> paths{"first"};
    ASSERT_TRUE(FileUtils::getSpecialPaths(paths));
    std::vector<std::string> expected{"first",
                                      "/Applications",
                                      "/Library",
                                      "/Library/Application Support",
                                      "/Library/Preferences",
                                      "/System",
                                      "/Users",
                                      "/usr",
                                      "/var",
                                      "/bin",
                                      "/sbin",
                                      "/etc",
                                      "/private",
                                      "/usr/local",
                                      "/Users/tester"};
    EXPECT_EQ(paths, expected);
}

// isSpecialPath compares the path exactly as written. A trailing slash, a change of letter case or
// a folder below is not special and reports nothing. A match reports once at level 40 with its
// reason, and the home folder matches too.
TEST_F(FileUtilsTest, SystemPathIsSpecialExactlyAsWritten) {
    EXPECT_TRUE(FileUtils::isSpecialPath("/Library"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, 40);
    EXPECT_EQ(reports[0].message, "Path /Library is a special path: System path");
    capture_.clear();
    EXPECT_FALSE(FileUtils::isSpecialPath("/Library/"));
    EXPECT_FALSE(FileUtils::isSpecialPath("/library"));
    EXPECT_FALSE(FileUtils::isSpecialPath("/Library/Logs"));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(FileUtils::isSpecialPath("/Users/tester"));
}

// "/" is special with the reason Volume Root. isVolumeRoot needs the exact spelling of a mount
// point, so a trailing slash makes it false.
TEST_F(FileUtilsTest, VolumeRootsAreSpecial) {
    EXPECT_TRUE(FileUtils::isSpecialPath("/"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Path / is a special path: Volume Root");
    EXPECT_TRUE(FileUtils::isVolumeRoot("/private/tmp"));  // a tmpfs of its own in the sandbox
    EXPECT_FALSE(FileUtils::isVolumeRoot("/private/tmp/"));
    EXPECT_FALSE(FileUtils::isVolumeRoot("/tmp"));  // the link to it is no mount point
    EXPECT_FALSE(FileUtils::isVolumeRoot("/Users/tester"));
}

// A missing path gets the mount point of its nearest existing ancestor, so a path under /tmp gets
// /private/tmp and one under /Users gets "/". A relative or empty path fails and out keeps its
// value.
TEST_F(FileUtilsTest, MountPointOfMissingPathIsThatOfItsNearestAncestor) {
    std::string out = "previous";
    ASSERT_TRUE(FileUtils::getMountPoint("/tmp/not/yet/there", out));
    EXPECT_EQ(out, "/private/tmp");
    ASSERT_TRUE(FileUtils::getMountPoint("/Users/nobody/x", out));
    EXPECT_EQ(out, "/");
    out = "previous";
    EXPECT_FALSE(FileUtils::getMountPoint("relative/path", out));
    EXPECT_FALSE(FileUtils::getMountPoint("", out));
    EXPECT_EQ(out, "previous");
}

// getExistingParent returns the path itself when it exists, or else its nearest existing ancestor,
// ending at "/" for an absolute path. An empty path gives an empty string.
TEST_F(FileUtilsTest, ExistingParentAlwaysTerminates) {
    fixture::makeDirs("/tmp/a");
    EXPECT_EQ(FileUtils::getExistingParent("/tmp/a"), "/tmp/a");
    EXPECT_EQ(FileUtils::getExistingParent("/tmp/a/b/c"), "/tmp/a");
    EXPECT_EQ(FileUtils::getExistingParent("/nothing/here"), "/");
    EXPECT_EQ(FileUtils::getExistingParent(""), "");
    // A relative path from a folder this user may not search: not even "." can be seen.
    fixture::makeDirs("/tmp/locked", 0700);
    ASSERT_EQ(chdir("/tmp/locked"), 0);
    // As user 501 the folder, mode 0700, cannot be searched, so no ancestor of the relative path
    // is visible and the result is empty. The user and the working folder are restored before
    // parent is checked, so a failed expectation leaves neither behind.
    ASSERT_EQ(seteuid(501), 0);
    std::string parent = FileUtils::getExistingParent("x/y");
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(parent, "");
}

// createDirectory makes every missing parent. Called again on the existing folder with false as
// the second argument it still succeeds, and neither call reports anything.
TEST_F(FileUtilsTest, CreateDirectoryMakesParentsAndAcceptsExisting) {
    EXPECT_TRUE(FileUtils::createDirectory("/tmp/x/y/z"));
    EXPECT_TRUE(FileUtils::pathExists("/tmp/x/y/z"));
    EXPECT_TRUE(FileUtils::createDirectory("/tmp/x/y/z", false));
    EXPECT_TRUE(reports.empty());
}

// Each of the three failures reports once at level 50: a file on the way, a file at the path and
// an empty path.
TEST_F(FileUtilsTest, CreateDirectoryFailsOverAFile) {
    fixture::writeFile("/tmp/file", "x");
    EXPECT_FALSE(FileUtils::createDirectory("/tmp/file/sub"));
    EXPECT_FALSE(FileUtils::createDirectory("/tmp/file"));
    EXPECT_FALSE(FileUtils::createDirectory(""));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].level, 50);
    EXPECT_EQ(reports[0].message, "Failed to create directory at path ex /tmp/file/sub ");
}

// With the third argument true, each folder made gets the owner and group of the nearest existing
// parent and mode 0775. The parent found and the owner taken are each reported once.
TEST_F(FileUtilsTest, CreateDirectoryWithPermissionTakesParentOwner) {
    fixture::makeDirs("/Users/tester/Work");
    ASSERT_EQ(chown("/Users/tester/Work", 501, 20), 0);
    ASSERT_TRUE(FileUtils::createDirectory("/Users/tester/Work/a/b", nullptr, true));
    for (const char* path : {"/Users/tester/Work/a", "/Users/tester/Work/a/b"}) {
        struct stat st;
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_EQ(st.st_uid, 501u) << path;
        EXPECT_EQ(st.st_gid, 20u) << path;
        EXPECT_EQ(st.st_mode & 07777, 0775u) << path;
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, " shouldSetPermission is true, parent folder found  =  /Users/tester/Work ");
    EXPECT_EQ(reports[1].message, "shouldSetPermission is true,owner =501,group =20");
}

// A folder on the way that is a link: root's own, in a folder nobody else can change, is
// followed as the folder it stands for; any other is refused and nothing is made through it.
struct LinkOnTheWayCase {
    const char* name;
    uid_t linkOwner;
    mode_t holderMode;  // of the folder holding the link
    // followed tells whether createDirectory must succeed by making the folders inside the link's
    // target.
    bool followed;
    bool usersAccessList = false;  // the holder's access control list lets user 501 change it
};

std::ostream& operator<<(std::ostream& os, const LinkOnTheWayCase& c) { return os << c.name; }

class CreateDirectoryLinkTest : public ::testing::TestWithParam<LinkOnTheWayCase> {
protected:
    fixture::HookCapture capture_{fixture::HookCapture::kLogHookAndUtilities};
};

// Success must match c.followed, and only on success may the target hold a/b. Either way the link
// stays a link, and a refusal gives exactly one level-50 report.
TEST_P(CreateDirectoryLinkTest, FollowsOnlyRootsLinkInARootOnlyFolder) {
    const LinkOnTheWayCase& c = GetParam();
    fixture::makeDirs("/Library/Moved/real");
    fixture::makeDirs("/Library/Holder");
    ASSERT_EQ(chmod("/Library/Holder", c.holderMode), 0);
    // Adds the access list entry that lets user 501 change the holder, while its mode stays as
    // set.
    if (c.usersAccessList) fixture::setAccessList("/Library/Holder", {{false, 501, 7}});
    ASSERT_EQ(symlink("/Library/Moved/real", "/Library/Holder/link"), 0);
    // A link owned by root gets group 0 and any other link gets group 20.
    ASSERT_EQ(lchown("/Library/Holder/link", c.linkOwner, c.linkOwner == 0 ? 0 : 20), 0);
    EXPECT_EQ(FileUtils::createDirectory("/Library/Holder/link/a/b"), c.followed);
    EXPECT_EQ(fixture::exists("/Library/Moved/real/a/b"), c.followed);
    struct stat st;
    ASSERT_EQ(lstat("/Library/Holder/link", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (c.followed) {
        EXPECT_TRUE(capture_.records().empty());
    } else {
        ASSERT_EQ(capture_.records().size(), 1u);
        EXPECT_EQ(capture_.records()[0].message, "Failed to create directory at path ex /Library/Holder/link/a/b ");
    }
}

// Only the first row is followed. A link owned by user 501, a holder everyone may write, a sticky
// holder everyone may write, and a holder that an access list opens to user 501 each lead to a
// refusal.
INSTANTIATE_TEST_SUITE_P(Cases, CreateDirectoryLinkTest,
                         ::testing::Values(LinkOnTheWayCase{"RootsLinkInRootsFolder", 0, 0755, true},
                                           LinkOnTheWayCase{"UsersLink", 501, 0755, false},
                                           LinkOnTheWayCase{"RootsLinkInAFolderEveryoneWrites", 0, 0777, false},
                                           LinkOnTheWayCase{"RootsLinkInAStickyFolder", 0, 01777, false},
                                           LinkOnTheWayCase{"RootsLinkInAFolderAUserChangesThroughItsAccessList", 0,
                                                            0755, false, true}),
                         [](const ::testing::TestParamInfo<LinkOnTheWayCase>& info) { return info.param.name; });

// A relative link text is resolved from the folder that holds the link, so ../Store/data placed in
// Front reaches Store/data.
TEST_F(FileUtilsTest, CreateDirectoryFollowsARelativeRootLinkAndItsDotDot) {
    fixture::makeDirs("/Library/Store/data");
    fixture::makeDirs("/Library/Front");
    ASSERT_EQ(symlink("../Store/data", "/Library/Front/data"), 0);
    EXPECT_TRUE(FileUtils::createDirectory("/Library/Front/data/new"));
    EXPECT_TRUE(fixture::exists("/Library/Store/data/new"));
    // A link back to itself ends, refused, instead of walking for ever.
    ASSERT_EQ(symlink("loop", "/Library/Front/loop"), 0);
    EXPECT_FALSE(FileUtils::createDirectory("/Library/Front/loop/x"));
    // ".." in a link's text goes up from the folder the walk has reached, as the kernel takes
    // it: through "deep" (root's link to Store/data) it climbs to Store, never back to Front.
    ASSERT_EQ(symlink("../Store/data", "/Library/Front/deep"), 0);
    ASSERT_EQ(symlink("deep/../made", "/Library/Front/climb"), 0);
    EXPECT_TRUE(FileUtils::createDirectory("/Library/Front/climb/new"));
    EXPECT_TRUE(fixture::exists("/Library/Store/made/new"));
    EXPECT_FALSE(fixture::exists("/Library/Front/made"));
    // The matching inode shows that the folder the kernel reaches through climb is the very folder
    // createDirectory made.
    struct stat byKernel, made;
    ASSERT_EQ(stat("/Library/Front/climb/new", &byKernel), 0);
    ASSERT_EQ(stat("/Library/Store/made/new", &made), 0);
    EXPECT_EQ(byKernel.st_ino, made.st_ino);
}

// Between the make and the open, whoever owns the folder can put another folder at the name
// (here a folder of root's they moved there): only the folder made gets the mode and owner,
// never one swapped in.
void swapInRootsFolder(int dirFd, const std::string& name, bool made) {
    // Acts only once Made has just been created: it moves Made aside and puts RootsFolder under
    // its name.
    if (!made || name != "Made") return;
    ASSERT_EQ(renameat(dirFd, "Made", dirFd, "Made.made"), 0);
    ASSERT_EQ(renameat(dirFd, "RootsFolder", dirFd, "Made"), 0);
}

TEST_F(FileUtilsTest, CreateDirectoryGivesItsAttributesOnlyToTheFolderItMade) {
    fixture::makeDirs("/Users/tester/Work");
    ASSERT_EQ(chown("/Users/tester/Work", 501, 20), 0);
    fixture::makeDirs("/Users/tester/Work/RootsFolder", 0700);
    fixture::writeFile("/Users/tester/Work/RootsFolder/data", "root's", 0600);
    // The hook is given the folder descriptor, the name and whether that name was just made. It is
    // cleared straight after the call so later tests run without it.
    platform::setWalkStepHook(swapInRootsFolder);
    FileUtils::createDirectory("/Users/tester/Work/Made", nullptr, true);
    platform::setWalkStepHook(nullptr);
    struct stat st;
    ASSERT_EQ(stat("/Users/tester/Work/Made/data", &st), 0) << "the swap should have happened";
    ASSERT_EQ(stat("/Users/tester/Work/Made", &st), 0);
    // The folder swapped in keeps root's owner and its 0700 mode, so the permission step did not
    // touch it.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// With shouldSetPermission the owner comes from the nearest existing parent unless that is a
// link: the folders are still made through root's link, with mode 0775 and root's owner.
TEST_F(FileUtilsTest, CreateDirectoryWithPermissionTakesNoOwnerFromALinkedParent) {
    fixture::makeDirs("/Users/tester/Work");
    ASSERT_EQ(chown("/Users/tester/Work", 501, 20), 0);
    ASSERT_EQ(symlink("/Users/tester/Work", "/Library/Work"), 0);
    ASSERT_TRUE(FileUtils::createDirectory("/Library/Work/a", nullptr, true));
    struct stat st;
    ASSERT_EQ(stat("/Users/tester/Work/a", &st), 0);
    // The new folder keeps root as owner because no owner is taken from a parent reached through a
    // link, yet the 0775 mode is still set.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    // Only the parent found is reported; no owner report follows it.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, " shouldSetPermission is true, parent folder found  =  /Library/Work ");
}

// renameDirectory also moves a plain file. A failed rename reports at level 50 with the errno
// value and its text, here 2 for the missing source.
TEST_F(FileUtilsTest, RenameFailureReportsErrno) {
    fixture::writeFile("/tmp/from", "x");
    EXPECT_TRUE(FileUtils::renameDirectory("/tmp/from", "/tmp/to"));
    EXPECT_TRUE(fixture::exists("/tmp/to"));
    EXPECT_FALSE(FileUtils::renameDirectory("/tmp/from", "/tmp/to2"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, 50);
    EXPECT_EQ(reports[0].message,
              "Failed to rename Error code (2:No such file or directory) the directory from /tmp/from to /tmp/to2.");
}

// removeFile removes the link entry itself, so a dangling link is removed too.
TEST_F(FileUtilsTest, RemoveFileLeavesNoDanglingLink) {
    ASSERT_EQ(symlink("/tmp/missing", "/tmp/dangling"), 0);
    EXPECT_TRUE(FileUtils::removeFile("/tmp/dangling"));
    EXPECT_FALSE(fixture::exists("/tmp/dangling"));
}

TEST_F(FileUtilsTest, RemoveFileRemovesTheLinkNotItsTarget) {
    fixture::writeFile("/tmp/target", "keep");
    ASSERT_EQ(symlink("/tmp/target", "/tmp/link"), 0);
    EXPECT_TRUE(FileUtils::removeFile("/tmp/link"));
    EXPECT_FALSE(fixture::exists("/tmp/link"));
    EXPECT_EQ(fixture::readFile("/tmp/target"), "keep");
}

// A missing path counts as removed. A folder is removed only when it is empty, so a full one stays
// with its contents.
TEST_F(FileUtilsTest, RemoveFileOfMissingNonEmptyAndEmptyFolders) {
    EXPECT_TRUE(FileUtils::removeFile("/tmp/never"));
    fixture::writeFile("/tmp/full/f", "x");
    EXPECT_FALSE(FileUtils::removeFile("/tmp/full"));
    EXPECT_TRUE(fixture::exists("/tmp/full/f"));
    fixture::makeDirs("/tmp/empty");
    EXPECT_TRUE(FileUtils::removeFile("/tmp/empty"));
    EXPECT_FALSE(fixture::exists("/tmp/empty"));
}

// With the last argument true a special path is refused. isSpecialPath makes its report first,
// deleteDirectory then adds a level-40 skip, and nothing under the folder is removed.
TEST_F(FileUtilsTest, DeleteProtectedFolderIsRefusedWithTwoReports) {
    fixture::makeDirs("/Users/Shared/keep");
    EXPECT_FALSE(FileUtils::deleteDirectory("/Users", true, nullptr, false, true));
    EXPECT_TRUE(fixture::exists("/Users/Shared/keep"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, "Path /Users is a special path: System path");
    EXPECT_EQ(reports[1].level, 40);
    EXPECT_EQ(reports[1].message, "Directory to delete: /Users is a special path, skipping.");
}

TEST_F(FileUtilsTest, DeleteProtectedFolderSpelledOtherwiseIsRefused) {
    fixture::makeDirs("/Library/Application Support/keep");
    // Trailing or doubled slashes, ".." and "." all reach /Library, and each spelling is refused.
    for (const char* path : {"/Library/", "/Library//", "/Applications/../Library", "/./Library"}) {
        EXPECT_FALSE(FileUtils::deleteDirectory(path, true, nullptr, false, true)) << path;
    }
    EXPECT_TRUE(fixture::exists("/Library/Application Support/keep"));
}

// The folder a path reaches is judged, not its spelling: a link (with or without a trailing
// slash, or on the way) to a protected folder or a volume root never gets it emptied.
TEST_F(FileUtilsTest, DeleteProtectedFolderReachedThroughALinkIsRefused) {
    fixture::writeFile("/Library/Application Support/keep", "x");
    fixture::writeFile("/Users/tester/keep", "x");
    fixture::makeDirs("/Users/Shared/links");
    ASSERT_EQ(symlink("/Library", "/Users/Shared/links/lnk2"), 0);
    ASSERT_EQ(symlink("/", "/Users/Shared/links/top"), 0);
    ASSERT_EQ(symlink("/Users", "/Users/Shared/links/users"), 0);
    for (const char* path : {"/Users/Shared/links/lnk2/", "/Users/Shared/links/lnk2/.", "/Users/Shared/links/top/",
                             "/Users/Shared/links/top/Library", "/Users/Shared/links/users/"}) {
        // The capture is cleared in each round so the two reports belong to this path. The skip
        // message names the path as it was given.
        capture_.clear();
        EXPECT_FALSE(FileUtils::deleteDirectory(path, true, nullptr, false, true)) << path;
        ASSERT_EQ(reports.size(), 2u) << path;
        EXPECT_EQ(reports[1].message, std::string("Directory to delete: ") + path + " is a special path, skipping.");
    }
    EXPECT_TRUE(fixture::exists("/Library/Application Support/keep"));
    EXPECT_TRUE(fixture::exists("/Users/tester/keep"));
    EXPECT_TRUE(fixture::exists("/Users/Shared/links/lnk2"));
}

// Deleting through a link to an ordinary folder, written with a trailing slash, removes only the
// link; the folder and its contents stay.
TEST_F(FileUtilsTest, DeleteOfALinkToAnOrdinaryFolderRemovesTheLinkOnly) {
    fixture::writeFile("/Users/Shared/real/keep", "x");
    ASSERT_EQ(symlink("/Users/Shared/real", "/Users/Shared/via"), 0);
    EXPECT_TRUE(FileUtils::deleteDirectory("/Users/Shared/via/", true, nullptr, false, true));
    EXPECT_FALSE(fixture::exists("/Users/Shared/via"));
    EXPECT_TRUE(fixture::exists("/Users/Shared/real/keep"));
}

// With the last argument false the special check is skipped, so even /Library/Preferences is
// removed with its contents.
TEST_F(FileUtilsTest, DeleteWithoutSpecialCheckRemovesAnyFolder) {
    fixture::writeFile("/Library/Preferences/p.plist", "x");
    EXPECT_TRUE(FileUtils::deleteDirectory("/Library/Preferences", true, nullptr, false, false));
    EXPECT_FALSE(fixture::exists("/Library/Preferences"));
}

// A folder with contents is kept when recursive is false, with no report. With recursive true the
// whole tree is removed and one level-30 report says so.
TEST_F(FileUtilsTest, DeleteNonEmptyFolderNeedsRecursive) {
    fixture::writeFile("/tmp/tree/a/b", "x");
    EXPECT_FALSE(FileUtils::deleteDirectory("/tmp/tree", false, nullptr, true, true));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(fixture::exists("/tmp/tree/a/b"));
    EXPECT_TRUE(FileUtils::deleteDirectory("/tmp/tree", true, nullptr, true, true));
    EXPECT_FALSE(fixture::exists("/tmp/tree"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, 30);
    EXPECT_EQ(reports[0].message, "Successfully deleted directory from path: /tmp/tree. Recursive: 1");
}

// A link inside the tree is removed as an entry, and the file at its target survives.
TEST_F(FileUtilsTest, DeleteNeverFollowsLinksInsideTheTree) {
    fixture::writeFile("/Users/Shared/precious", "keep");
    fixture::makeDirs("/tmp/tree");
    ASSERT_EQ(symlink("/Users/Shared", "/tmp/tree/shared"), 0);
    EXPECT_TRUE(FileUtils::deleteDirectory("/tmp/tree", true, nullptr, false, true));
    EXPECT_EQ(fixture::readFile("/Users/Shared/precious"), "keep");
}

// A plain file is removed without recursion. The second call on the now missing path fails and its
// report starts with "Failed to remove file. Error: ". An empty path also fails.
TEST_F(FileUtilsTest, DeleteSingleFileAndMissingPath) {
    fixture::writeFile("/tmp/single", "x");
    EXPECT_TRUE(FileUtils::deleteDirectory("/tmp/single", false, nullptr, false, true));
    EXPECT_FALSE(fixture::exists("/tmp/single"));
    EXPECT_FALSE(FileUtils::deleteDirectory("/tmp/single", false, nullptr, false, true));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message.rfind("Failed to remove file. Error: ", 0), 0u) << reports[0].message;
    EXPECT_FALSE(FileUtils::deleteDirectory("", true, nullptr, false, false));
}

// Each test here starts with a folder link via, a file link link.log, a hard link hard.log that
// shares file.log's inode, and a plain file.
class PathLinksTest : public FileUtilsTest {
protected:
    void SetUp() override {
        FileUtilsTest::SetUp();
        fixture::writeFile("/Users/Shared/real/file.log", "x");
        ASSERT_EQ(symlink("/Users/Shared/real", "/Users/Shared/via"), 0);
        ASSERT_EQ(symlink("/Users/Shared/real/file.log", "/Users/Shared/link.log"), 0);
        ASSERT_EQ(link("/Users/Shared/real/file.log", "/Users/Shared/hard.log"), 0);
        fixture::writeFile("/Users/Shared/plain.log", "x");
    }
};

// With the second argument true, a link on the way gives kParentIsSymlink, even when later parts
// of the path do not exist yet. With it false the parents are not looked at.
TEST_F(PathLinksTest, FolderOnTheWayIsALink) {
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/via/file.log", true, false), FileUtils::kParentIsSymlink);
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/via/file.log", false, false), FileUtils::kNoLink);
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/via/new/deeper.log", true, false), FileUtils::kParentIsSymlink);
}

// A path that is itself a link gives kPathIsSymlink whatever the flags.
TEST_F(PathLinksTest, PathItselfIsALinkWhateverTheFlags) {
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/link.log", false, false), FileUtils::kPathIsSymlink);
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/link.log", true, true), FileUtils::kPathIsSymlink);
    EXPECT_TRUE(FileUtils::isSymlink("/Users/Shared/link.log"));
    EXPECT_FALSE(FileUtils::isSymlink("/Users/Shared/plain.log"));
}

// kHardLinked comes only when the third argument is true. A file with a single link, or a missing
// path, gives kNoLink.
TEST_F(PathLinksTest, HardLinkOnlyWhenAskedFor) {
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/hard.log", true, true), FileUtils::kHardLinked);
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/hard.log", false, true), FileUtils::kHardLinked);
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/hard.log", true, false), FileUtils::kNoLink);
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/plain.log", true, true), FileUtils::kNoLink);
    EXPECT_EQ(FileUtils::checkPathLinks("/Users/Shared/missing.log", true, true), FileUtils::kNoLink);
}

TEST_F(PathLinksTest, VarAndAboveAreNotTested) {
    // The sandbox's /var is the Mac's link into /private; nothing is swapped for this test.
    ASSERT_TRUE(FileUtils::isSymlink("/var"));
    fixture::makeDirs("/var/log");
    // No link is reported here, although /var is one.
    EXPECT_EQ(FileUtils::checkPathLinks("/var/log/x.log", true, true), FileUtils::kNoLink);
}

// A top-level link other than the system's links into /private is reported.
TEST_F(PathLinksTest, LinkedTmpIsTested) {
    fixture::makeDirs("/private/tmp2");
    ASSERT_EQ(symlink("/private/tmp2", "/tmp2"), 0);
    EXPECT_EQ(FileUtils::checkPathLinks("/tmp2/x.log", true, false), FileUtils::kParentIsSymlink);
}

// On a Mac "/tmp", "/var" and "/etc" are root's links into "/private": a path through them is
// safe, a link anywhere below them is not.
TEST_F(PathLinksTest, TheSystemsLinksIntoPrivateAreTrustedNothingBelowThem) {
    for (const char* name : {"/tmp", "/var", "/etc"}) ASSERT_TRUE(FileUtils::isSymlink(name)) << name;
    fixture::makeDirs("/tmp/real");
    ASSERT_EQ(symlink("/tmp/real", "/tmp/via"), 0);
    fixture::writeFile("/tmp/real/file.log", "x");
    ASSERT_EQ(symlink("/tmp/real/file.log", "/tmp/link.log"), 0);

    struct Case {
        const char* path;
        int expected;
    };
    // A link below /tmp is still reported, whether the path goes through /tmp or /private/tmp, and
    // a path that is itself a link inside /tmp gives kPathIsSymlink.
    const Case cases[] = {
        {"/tmp/real/file.log", FileUtils::kNoLink},
        {"/tmp/new.log", FileUtils::kNoLink},
        {"/etc/x.plist", FileUtils::kNoLink},
        {"/var/root/Library/Logs/x.log", FileUtils::kNoLink},
        {"/tmp", FileUtils::kNoLink},  // never reported, so no caller removes it
        {"/tmp/via/file.log", FileUtils::kParentIsSymlink},
        {"/private/tmp/via/file.log", FileUtils::kParentIsSymlink},
        {"/tmp/link.log", FileUtils::kPathIsSymlink},
    };
    for (const Case& c : cases) EXPECT_EQ(FileUtils::checkPathLinks(c.path, true, true), c.expected) << c.path;
}

// /tmp is passed over only while root owns it. Once it belongs to user 501 it is reported both on
// the way and as the path itself, and after root owns it again it is passed over.
TEST_F(PathLinksTest, ALinkAtTmpThatIsNotRootsIsTested) {
    ASSERT_EQ(lchown("/tmp", 501, 20), 0);
    EXPECT_EQ(FileUtils::checkPathLinks("/tmp/x.log", true, false), FileUtils::kParentIsSymlink);
    EXPECT_EQ(FileUtils::checkPathLinks("/tmp", false, false), FileUtils::kPathIsSymlink);
    ASSERT_EQ(lchown("/tmp", 0, 0), 0);
    EXPECT_EQ(FileUtils::checkPathLinks("/tmp/x.log", true, false), FileUtils::kNoLink);
}

// getBundleVersion reads CFBundleShortVersionString from Contents/Info.plist. A missing bundle, a
// missing key or an unreadable plist fails and leaves out unchanged.
TEST_F(FileUtilsTest, BundleVersionFromInfoPlist) {
    fixture::writeFile("/Applications/App.app/Contents/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                       "<key>CFBundleShortVersionString</key><string>6.2.0.554</string></dict></plist>");
    std::string out = "previous";
    ASSERT_TRUE(FileUtils::getBundleVersion("/Applications/App.app", out));
    EXPECT_EQ(out, "6.2.0.554");
    out = "previous";
    EXPECT_FALSE(FileUtils::getBundleVersion("/Applications/None.app", out));
    fixture::writeFile("/Applications/Bare.app/Contents/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>");
    EXPECT_FALSE(FileUtils::getBundleVersion("/Applications/Bare.app", out));
    fixture::writeFile("/Applications/Junk.app/Contents/Info.plist", "not a plist");
    EXPECT_FALSE(FileUtils::getBundleVersion("/Applications/Junk.app", out));
    EXPECT_EQ(out, "previous");
}

}  // namespace
