/*
 * Exercises the OAMEEUtilities helpers on a test machine where the tests run as root.
 * createTempDirectory makes a private folder under /tmp named by a GUID and can hand back its
 * descriptor, which writeNewFileAt then uses to create only new files inside it. makeUniqueSubPath
 * names a fresh path in a folder, and launchProcess starts a program and returns its exit status.
 * The fake engines touch kRecord when run, so an absent kRecord proves nothing started. The launch
 * tests expect a refusal, with one level 50 log record, whenever root does not own the program and
 * its folders or others can change them.
 */
#include "uninstaller/oamee_utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/mac_layout.h"

namespace {

const char* const kRecord = "/var/root/engine-record.txt";
const char* const kEngine = "/Library/Engines/engine";
// Upper-case hexadecimal in groups of 8-4-4-4-12; folder and file names must match it in full.
const std::regex kGuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

TEST(CreateTempDirectoryTest, MakesAPrivateFolderNamedByAGuid) {
    // Whatever the caller's umask, the folder is root's alone.
    mode_t old = umask(0);
    std::string first, second;
    ASSERT_TRUE(OAMEEUtilities::createTempDirectory(first));
    ASSERT_TRUE(OAMEEUtilities::createTempDirectory(second));
    umask(old);

    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        ASSERT_EQ(0u, path.find("/tmp/"));
        // substr(5) drops the five characters of "/tmp/", so the rest must be a single GUID with
        // no deeper folders.
        EXPECT_TRUE(std::regex_match(path.substr(5), kGuid)) << path;
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // 0700 even under umask 0 shows the mode is set explicitly and not left to the umask.
        EXPECT_EQ(0700u, st.st_mode & 07777);
        EXPECT_EQ(0u, st.st_uid);
    }
}

TEST(CreateTempDirectoryTest, FailsWithoutTouchingOutWhenTmpIsNotWritable) {
    std::string out = "unchanged";
    // With /tmp at 0755 and effective user 501 the folder cannot be made; both are restored before
    // the checks so later tests get a usable /tmp.
    chmod("/tmp", 0755);
    seteuid(501);
    bool made = OAMEEUtilities::createTempDirectory(out);
    seteuid(0);
    chmod("/tmp", 01777);
    EXPECT_FALSE(made);
    EXPECT_EQ("unchanged", out);
}

TEST(CreateTempDirectoryTest, ReachesTmpOnlyThroughTheSystemsOwnLinkAndHandsTheFolderOver) {
    const std::vector<std::string> before = fixture::tmpEntries();
    std::string out = "unchanged";
    platform::UniqueFd folder;
    // lchown changes the owner of the link at /tmp itself; it is restored before the checks so a
    // failure cannot leave it that way.
    ASSERT_EQ(0, lchown("/tmp", 501, 20));  // a link at /tmp that is not root's is not the system's
    errno = 0;
    const bool made = OAMEEUtilities::createTempDirectory(out, folder);
    // errno is saved at once, because the lchown that follows may overwrite it.
    const int error = errno;
    ASSERT_EQ(0, lchown("/tmp", 0, 0));
    EXPECT_FALSE(made);
    EXPECT_EQ(ELOOP, error);
    EXPECT_EQ("unchanged", out);
    EXPECT_FALSE(folder.valid());
    // The refused call must not have created anything under /tmp, not even an empty folder.
    EXPECT_EQ(fixture::newTmpEntries(before), std::vector<std::string>());

    // Once the link is root's again, the same call succeeds and returns an open descriptor.
    ASSERT_TRUE(OAMEEUtilities::createTempDirectory(out, folder));
    ASSERT_TRUE(folder.valid());
    struct stat byDescriptor, byName;
    ASSERT_EQ(0, fstat(folder.get(), &byDescriptor));
    ASSERT_EQ(0, stat(out.c_str(), &byName));
    // Same inode and device: the descriptor refers to the folder named by out, not to another
    // folder reached by the name.
    EXPECT_EQ(byName.st_ino, byDescriptor.st_ino);
    EXPECT_EQ(byName.st_dev, byDescriptor.st_dev);
}

class WriteNewFileAtTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh private folder and its descriptor, plus a file outside it that a
        // planted link can point at.
        ASSERT_TRUE(OAMEEUtilities::createTempDirectory(path, folder));
        fixture::writeFile("/var/root/target", "someone else's");
    }

    std::string path;
    platform::UniqueFd folder;
};

TEST_F(WriteNewFileAtTest, MakesTheFileWithItsBytes) {
    // Under umask 077 a plain create would give 0600, so the 0644 checked below shows
    // writeNewFileAt sets the mode itself.
    mode_t old = umask(077);
    ASSERT_TRUE(OAMEEUtilities::writeNewFileAt(folder.get(), "driver", "<DriverInfo/>\n"));
    umask(old);
    EXPECT_EQ("<DriverInfo/>\n", fixture::readFile(path + "/driver"));
    struct stat st;
    ASSERT_EQ(0, lstat((path + "/driver").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

TEST_F(WriteNewFileAtTest, NeverWritesIntoWhatIsAlreadyThere) {
    fixture::writeFile(path + "/file", "before");
    // A link to the outside target, to check that writing never goes through it.
    ASSERT_EQ(0, symlink("/var/root/target", (path + "/link").c_str()));
    for (const char* name : {"file", "link"}) {
        errno = 0;
        EXPECT_FALSE(OAMEEUtilities::writeNewFileAt(folder.get(), name, "after")) << name;
        // Both an existing file and a link give EEXIST, and the checks below show neither the file
        // nor the link's target changed.
        EXPECT_EQ(EEXIST, errno) << name;
    }
    EXPECT_EQ("before", fixture::readFile(path + "/file"));
    EXPECT_EQ("someone else's", fixture::readFile("/var/root/target"));
}

TEST_F(WriteNewFileAtTest, AFullFileSystemGivesItsReasonAndLeavesNoFile) {
    // While FullTmp is in scope, the 8192-byte write must fail with ENOSPC and leave no partial
    // file behind.
    fixture::FullTmp full;
    errno = 0;
    EXPECT_FALSE(OAMEEUtilities::writeNewFileAt(folder.get(), "driver", std::string(8192, 'x')));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_FALSE(fixture::exists(path + "/driver"));
}

TEST(MakeUniqueSubPathTest, CreatesAMissingFolderAndOnlyNamesTheFile) {
    std::string out;
    ASSERT_TRUE(OAMEEUtilities::makeUniqueSubPath("/var/root/new/folder", out));
    EXPECT_TRUE(fixture::exists("/var/root/new/folder"));
    ASSERT_EQ(0u, out.find("/var/root/new/folder/"));
    // 21 is the length of "/var/root/new/folder/", which leaves just the GUID file name.
    EXPECT_TRUE(std::regex_match(out.substr(21), kGuid)) << out;
    // Only the folder is created; the returned path itself names nothing yet.
    EXPECT_FALSE(fixture::exists(out));

    std::string again;
    ASSERT_TRUE(OAMEEUtilities::makeUniqueSubPath("/var/root/new/folder", again));
    EXPECT_NE(out, again);
}

TEST(LaunchProcessTest, AnEmptyPathIsResultOneAndLeavesTheStatus) {
    int64_t status = -1;
    // Result 1 means no process ran, and status keeps the caller's -1.
    EXPECT_EQ(1, OAMEEUtilities::launchProcess("", {}, &status, ""));
    EXPECT_EQ(-1, status);
}

TEST(LaunchProcessTest, APathThatNamesNothingIsResultOne) {
    int64_t status = -1;
    EXPECT_EQ(1, OAMEEUtilities::launchProcess("/Library/Engines/none", {"x"}, &status, ""));
    EXPECT_EQ(-1, status);
}

TEST(LaunchProcessTest, ExitStatusIsPassedBackWhole) {
    fixture::makeFakeEngine(kEngine, 130, kRecord);
    int64_t status = -1;
    EXPECT_EQ(0, OAMEEUtilities::launchProcess(kEngine, {"a b", "--c=d"}, &status, ""));
    // The full status 130 comes back unchanged.
    EXPECT_EQ(130, status);
    auto runs = fixture::readEngineRuns(kRecord);
    ASSERT_EQ(1u, runs.size());
    // Arguments are passed one by one, so "a b" stays a single argument.
    EXPECT_EQ((std::vector<std::string>{"a b", "--c=d"}), runs[0].arguments);
    // With no working folder given, the engine runs in its own folder.
    EXPECT_EQ("/Library/Engines", runs[0].workingFolder);
}

TEST(LaunchProcessTest, AGivenWorkingFolderIsUsed) {
    fixture::makeFakeEngine(kEngine, 0, kRecord);
    fixture::makeDirs("/var/root/work");
    int64_t status = -1;
    EXPECT_EQ(0, OAMEEUtilities::launchProcess(kEngine, {}, &status, "/var/root/work"));
    EXPECT_EQ(0, status);
    auto runs = fixture::readEngineRuns(kRecord);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ("/private/var/root/work", runs[0].workingFolder);  // "/var" is the Mac's link
}

TEST(LaunchProcessTest, FirstUsePreparesTheLaunchersLog) {
    int64_t status = -1;
    OAMEEUtilities::launchProcess("", {}, &status, "");
    // Even a call with an empty path, which starts nothing, leaves this logs folder in place.
    EXPECT_TRUE(fixture::exists("/Users/tester/Library/Logs"));
}

struct RefusedCase {
    const char* name;
    mode_t mode;
    std::string content;  // empty: a folder is made instead of a file
};

class LaunchProcessRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(LaunchProcessRefusedTest, IsResultOneWithARecordAndNothingRuns) {
    const RefusedCase& c = GetParam();
    fixture::HookCapture log;
    // An empty content makes kEngine a folder, so the path names no file at all.
    if (c.content.empty()) {
        fixture::makeDirs(kEngine, c.mode);
    } else {
        fixture::writeFile(kEngine, c.content, c.mode);
    }
    int64_t status = -1;
    EXPECT_EQ(1, OAMEEUtilities::launchProcess(kEngine, {"x"}, &status, ""));
    EXPECT_EQ(-1, status);
    // kRecorder would create kRecord if it ran, so its absence proves no case started anything.
    EXPECT_FALSE(fixture::exists(kRecord));
    // Exactly one record, at level 50, and it names the engine path.
    ASSERT_EQ(1u, log.records().size()) << log.dump();
    EXPECT_EQ(50, log.records()[0].level);
    EXPECT_NE(std::string::npos, log.records()[0].message.find(kEngine));
}

const std::string kRecorder = std::string("#!/bin/sh\ntouch ") + kRecord + "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchProcessRefusedTest,
    ::testing::Values(RefusedCase{"Folder", 0755, ""}, RefusedCase{"NotExecutable", 0644, kRecorder},
                      RefusedCase{"WorldWritable", 0777, kRecorder}, RefusedCase{"WorldWritableOnly", 0703, kRecorder},
                      RefusedCase{"BadFormat", 0755,
                                  std::string("\x7f"
                                              "ELF garbage",
                                              12)},
                      RefusedCase{"ScriptWithMissingInterpreter", 0755, "#!/no/such/shell\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Engines run as root: one is run only when root owns it and nobody but root (or the wheel
// and admin groups) can change it or a folder from its bundle down to it.
const char* const kBundle = "/Library/Engines/Tool.app";
const char* const kBundleEngine = "/Library/Engines/Tool.app/Contents/MacOS/engine";

struct TrustCase {
    const char* name;
    const char* changed;  // the file or folder given the owner and mode below
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char* reason;  // null: the engine runs
};

// Prints only the case name in failure output instead of the struct's raw bytes.
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class LaunchTrustTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(LaunchTrustTest, RunsOnlyWhatOnlyRootCanChange) {
    const TrustCase& c = GetParam();
    fixture::makeFakeEngine(kBundleEngine, 0, kRecord);
    // The owner and mode are set on the one path the case names, after the fake engine and its
    // folders have been made.
    ASSERT_EQ(0, chown(c.changed, c.uid, c.gid));
    ASSERT_EQ(0, chmod(c.changed, c.mode));
    fixture::HookCapture log;
    int64_t status = -1;
    int result = OAMEEUtilities::launchProcess(kBundleEngine, {}, &status, "");
    if (c.reason == nullptr) {
        EXPECT_EQ(0, result) << log.dump();
        EXPECT_EQ(1u, fixture::readEngineRuns(kRecord).size());
        return;
    }
    EXPECT_EQ(1, result);
    EXPECT_FALSE(fixture::exists(kRecord));
    // The message names the first path that fails the check and why, in the wording the case's
    // reason gives.
    EXPECT_TRUE(log.has(50, std::string("Refusing to launch ") + kBundleEngine + ": " + c.reason + ".")) << log.dump();
}

// Group 80 may write the engine and group 0 may write a folder in the bundle, and the engine still
// runs. Write access for group 20 or for every user is refused, and so is ownership by user 501 of
// the engine or the bundle.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchTrustTest,
    ::testing::Values(TrustCase{"EngineOwnedByAUser", kBundleEngine, 501, 20, 0755, "it is owned by user 501"},
                      TrustCase{"EngineWritableByStaff", kBundleEngine, 0, 20, 0775, "it can be written by group 20"},
                      TrustCase{"EngineWritableByAdmin", kBundleEngine, 0, 80, 0775, nullptr},
                      TrustCase{"BundleOwnedByAUser", kBundle, 501, 20, 0755,
                                "the folder /Library/Engines/Tool.app is owned by user 501"},
                      TrustCase{"FolderInTheBundleWritableByEveryone", "/Library/Engines/Tool.app/Contents", 0, 0, 0777,
                                "the folder /Library/Engines/Tool.app/Contents can be written by every user"},
                      TrustCase{"FolderInTheBundleWritableByStaff", "/Library/Engines/Tool.app/Contents/MacOS", 0, 20,
                                0775, "the folder /Library/Engines/Tool.app/Contents/MacOS can be written by group 20"},
                      TrustCase{"FolderInTheBundleWritableByWheel", "/Library/Engines/Tool.app/Contents", 0, 0, 0775,
                                nullptr}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// Outside a bundle (the installer engine) the program's own folder is judged.
TEST(LaunchTrustTest, AnEngineFolderOwnedByAUserIsRefused) {
    fixture::makeFakeEngine(kEngine, 0, kRecord);
    // Here the engine's own folder, /Library/Engines, is given to user 501.
    ASSERT_EQ(0, chown("/Library/Engines", 501, 20));
    fixture::HookCapture log;
    int64_t status = -1;
    EXPECT_EQ(1, OAMEEUtilities::launchProcess(kEngine, {}, &status, ""));
    EXPECT_FALSE(fixture::exists(kRecord));
    EXPECT_TRUE(log.has(
        50, std::string("Refusing to launch ") + kEngine + ": the folder /Library/Engines is owned by user 501."))
        << log.dump();
}

// A folder in the bundle that is a link: root's own, in folders only root can change, is
// followed to its target (judged from "/" again); a user's is refused.
TEST(LaunchTrustTest, AFolderInTheBundleThatIsALinkIsFollowedOnlyWhenRootsOwn) {
    const char* const macos = "/Library/Engines/Tool.app/Contents/MacOS";
    // Each owner starts from a fresh tree and no record, so the second pass sees nothing left over
    // from the first.
    for (uid_t owner : {0u, 501u}) {
        fixture::removeTree("/Library/Engines");
        fixture::removeTree(kRecord);
        fixture::makeFakeEngine("/Library/Engines/Real/MacOS/engine", 0, kRecord);
        fixture::makeDirs("/Library/Engines/Tool.app/Contents");
        ASSERT_EQ(0, symlink("/Library/Engines/Real/MacOS", macos));
        // lchown sets the owner of the link itself; the folder it points to stays root's.
        ASSERT_EQ(0, lchown(macos, owner, 20));
        fixture::HookCapture log;
        int64_t status = -1;
        if (owner == 0) {
            // Root's link is followed to Real/MacOS, where the engine runs once.
            EXPECT_EQ(0, OAMEEUtilities::launchProcess(kBundleEngine, {}, &status, "")) << log.dump();
            EXPECT_EQ(1u, fixture::readEngineRuns(kRecord).size());
            continue;
        }
        EXPECT_EQ(1, OAMEEUtilities::launchProcess(kBundleEngine, {}, &status, ""));
        EXPECT_FALSE(fixture::exists(kRecord));
        // A link owned by user 501 is refused as a link, not as a folder.
        EXPECT_TRUE(log.has(
            50, std::string("Refusing to launch ") + kBundleEngine + ": the link " + macos + " is owned by user 501."))
            << log.dump();
    }
}

}  // namespace
