// Replaces the C++ runtime's allocation for the test binary it is linked into (see
// tests/fixtures/failing_new.h).
#include "tests/fixtures/failing_new.h"

#include <cstdlib>
#include <new>

long gFailingNew = 0;
long gNewFailsAfter = -1;
bool gNewFailed = false;
long gLiveAllocations = 0;
std::size_t gBytesAllocated = 0;

// The replacements pair malloc with free throughout, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    gBytesAllocated += size;
    if (gFailingNew > 0 && --gFailingNew == 0) {
        gNewFailed = true;
        throw std::bad_alloc();
    }
    if (gNewFailsAfter >= 0) {
        if (gNewFailsAfter == 0) {
            gNewFailed = true;
            throw std::bad_alloc();
        }
        --gNewFailsAfter;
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
