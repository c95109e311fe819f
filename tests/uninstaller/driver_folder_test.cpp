#include "uninstaller/driver_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/fixtures/failing_new.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/mac_layout.h"
#include "uninstaller/oamee_utilities.h"

namespace {

// A driver folder as a removal leaves it: the request file and what an engine put beside it.
void makeDriverFolder(DriverFolder& folder) {
    ASSERT_TRUE(OAMEEUtilities::createTempDirectory(folder.path, folder.fd));
    ASSERT_TRUE(
        OAMEEUtilities::writeNewFileAt(folder.fd.get(), "A1B2C3D4-0000-0000-0000-000000000000", "<DriverInfo/>"));
    fixture::writeFile(folder.path + "/engine leftovers with a long name/and a file in them", "x");
}

// Memory running out while the folder is removed, at each allocation of the removal in turn:
// the second pass still removes the folder, and the removal then tells that memory ran out
// instead of going on as if nothing had happened.
TEST(DriverFolderTest, MemoryRunningOutWhileRemovingIsTold) {
    const std::vector<std::string> tmpBefore = fixture::tmpEntries();
    bool reached = false;
    for (long n = 1; n <= 40; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        DriverFolder folder;
        makeDriverFolder(folder);
        const std::string path = folder.path;
        gNewFailed = false;
        gFailingNew = n;
        bool threw = false;
        try {
            folder.remove();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        gFailingNew = 0;
        EXPECT_EQ(threw, gNewFailed);
        reached = reached || gNewFailed;
        EXPECT_FALSE(fixture::exists(path)) << "the second pass did not remove the folder";
        EXPECT_FALSE(folder.fd);
    }
    EXPECT_TRUE(reached);
    EXPECT_TRUE(fixture::newTmpEntries(tmpBefore).empty());
}

TEST(DriverFolderTest, RemovalWithEnoughMemoryThrowsNothing) {
    DriverFolder folder;
    makeDriverFolder(folder);
    const std::string path = folder.path;
    EXPECT_NO_THROW(folder.remove());
    EXPECT_FALSE(fixture::exists(path));
    EXPECT_TRUE(folder.path.empty());
}

}  // namespace
