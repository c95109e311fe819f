// The launcher's logger is the process's once it is made; memory running out while it is being
// made leaves nothing of it behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "logging/launcher_logger.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "tests/fixtures/mac_fixture.h"

// The C++ runtime's allocations in this test binary are counted while they live, and one of
// them can be made to fail: while gFailingNew is positive it counts down, and the allocation
// that brings it to zero throws.
namespace {
long gFailingNew = 0;
bool gNewFailed = false;
long gLiveAllocations = 0;
}  // namespace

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

TEST(LauncherLoggerMemoryTest, MemoryRunningOutWhileTheLoggerIsMadeLeavesNothingBehind) {
    // What is made once per process, made now: a target's environment header, and the
    // registry's entry for the logger's name (which the registry keeps, as it keeps its targets).
    ASSERT_EQ(orlo::LogTargetRegistry::instance()->addTarget(new orlo::LogTargetDefault("OSU")), 1);
    Logger* logger = nullptr;
    for (long n = 1; n < 2000 && logger == nullptr; ++n) {
        const long before = gLiveAllocations;
        gNewFailed = false;
        gFailingNew = n;
        try {
            logger = Logger::getInstance();
        } catch (const std::bad_alloc&) {}
        gFailingNew = 0;
        if (logger == nullptr) {
            EXPECT_TRUE(gNewFailed);
            EXPECT_EQ(gLiveAllocations, before) << "allocation " << n << " failed and left memory behind";
        }
    }
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(orlo::LogTargetRegistry::instance()->targets("OSU").size(), 2u);
}

}  // namespace
