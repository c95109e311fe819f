/*
 * Checks how standardFolderPath turns a domain mask and a folder kind into a path, and how
 * standardFolderCreating makes that folder. The parameterized cases expect local-domain kinds to
 * give system-wide paths and user-domain kinds to give paths under the home of the user running
 * the test. Unsupported pairs must return false and leave the output string as it was. The
 * creating tests switch the effective user to 501 and check who owns the folder made. They also
 * check that a plain file standing where the folder belongs makes the call fail.
 */
#include "platform/standard_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include "tests/fixtures/mac_fixture.h"

namespace {

using namespace platform;

struct FolderCase {
    int domain;
    int kind;
    bool found;
    const char* path;  // for the root user, whose home is /var/root
};

// Lets gtest print a readable case in failure messages instead of raw struct bytes.
std::ostream& operator<<(std::ostream& os, const FolderCase& c) {
    return os << "domain " << c.domain << " kind " << c.kind;
}

class StandardFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(StandardFolderTest, PathByKindAndDomain) {
    const FolderCase& c = GetParam();
    // The "kept" sentinel proves that a false result writes nothing to the output string.
    std::string out = "kept";
    EXPECT_EQ(standardFolderPath(c.domain, c.kind, out), c.found);
    EXPECT_EQ(out, c.found ? c.path : "kept");
}

// Local kinds with no system-wide folder (Documents, Desktop, Downloads) and user kinds with no
// per-user folder (Users) are expected to fail. So are the unknown kind 99 and a mask that
// combines both domains.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StandardFolderTest,
    ::testing::Values(FolderCase{kLocalDomainMask, kApplicationDirectory, true, "/Applications"},
                      FolderCase{kLocalDomainMask, kLibraryDirectory, true, "/Library"},
                      FolderCase{kLocalDomainMask, kUserDirectory, true, "/Users"},
                      FolderCase{kLocalDomainMask, kApplicationSupportDirectory, true, "/Library/Application Support"},
                      FolderCase{kLocalDomainMask, kDocumentDirectory, false, ""},
                      FolderCase{kLocalDomainMask, kDesktopDirectory, false, ""},
                      FolderCase{kLocalDomainMask, kDownloadsDirectory, false, ""},
                      FolderCase{kUserDomainMask, kApplicationDirectory, true, "/var/root/Applications"},
                      FolderCase{kUserDomainMask, kLibraryDirectory, true, "/var/root/Library"},
                      FolderCase{kUserDomainMask, kDocumentDirectory, true, "/var/root/Documents"},
                      FolderCase{kUserDomainMask, kDesktopDirectory, true, "/var/root/Desktop"},
                      FolderCase{kUserDomainMask, kApplicationSupportDirectory, true,
                                 "/var/root/Library/Application Support"},
                      FolderCase{kUserDomainMask, kDownloadsDirectory, true, "/var/root/Downloads"},
                      FolderCase{kUserDomainMask, kUserDirectory, false, ""},
                      FolderCase{kUserDomainMask, 99, false, ""},
                      FolderCase{kUserDomainMask | kLocalDomainMask, kLibraryDirectory, false, ""}));

TEST(StandardFolderCreatingTest, CreatesMissingFolderAsEffectiveUser) {
    ASSERT_EQ(seteuid(501), 0);
    std::string out;
    bool ok = standardFolderCreating(kUserDomainMask, kApplicationSupportDirectory, out);
    // The effective user is restored before any ASSERT can return from the test, so a failure does
    // not leave later tests running as user 501.
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_TRUE(ok);
    // The expected path lies under user 501's home rather than root's, so the folder follows the
    // effective user, not the real one.
    EXPECT_EQ(out, "/Users/tester/Library/Application Support");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The new folder belongs to the effective user, not to root.
    EXPECT_EQ(st.st_uid, 501u);
}

TEST(StandardFolderCreatingTest, FailsWhenAFileBlocksTheFolder) {
    // A regular file takes the place of root's Library folder, so the folder cannot be created
    // there.
    fixture::writeFile("/var/root/Library", "not a folder");
    std::string out = "kept";
    EXPECT_FALSE(standardFolderCreating(kUserDomainMask, kLibraryDirectory, out));
    EXPECT_EQ(out, "kept");
}

}  // namespace
