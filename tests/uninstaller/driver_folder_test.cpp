#include "uninstaller/driver_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/mac_layout.h"
#include "uninstaller/oamee_utilities.h"

#include "tests/uninstaller/failing_new.h"

long gFailingNew = 0;
bool gNewFailed = false;
long gLiveAllocations = 0;

// The replacements pair malloc with free throughout, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (gFailingNew > 0 && --gFailingNew == 0) {
        gNewFailed = true;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++gLiveAllocations;
    return p;
}
// Every other form goes the same way, so that no allocation of one kind is freed as another.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    --gLiveAllocations;
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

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
