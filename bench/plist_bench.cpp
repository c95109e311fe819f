// Times the Info.plist reader on every hostile shape known so far and measures the memory it
// takes, each beside an ordinary list of the same size and form: every shape should cost what
// its size does, however deep it nests, however often it names one object and however many
// attributes or namespace declarations one element carries. For each shape it prints its best
// time and its peak memory (the most bytes allocated at once while it is read, counted by the
// C library's allocation calls, which operator new goes through), and both as a ratio to the
// ordinary list: the targets are 3 times the time and 4 times the memory.
// Usage: plist_bench (no arguments). Counts allocations through glibc's own entry points, so
// it builds on Linux only, as the rest of the project's tests do.
#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/info_plist.h"
#include "tests/fixtures/plist_shapes.h"
#include "tests/fixtures/plist_wide_shapes.h"

// The allocation calls of the whole process, counted by the usable size of each block: what
// is held now and the most held since the last reset. Counting starts once main says so, so
// that what the C library allocates while the process starts is never taken away again.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

bool gCounting = false;
long long gHeld = 0;
long long gPeak = 0;

void took(void* block) {
    if (block == nullptr || !gCounting) return;
    gHeld += static_cast<long long>(malloc_usable_size(block));
    if (gHeld > gPeak) gPeak = gHeld;
}

void giving(void* block) {
    if (block != nullptr && gCounting) gHeld -= static_cast<long long>(malloc_usable_size(block));
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    took(block);
    return block;
}
void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    took(block);
    return block;
}
void* realloc(void* old, std::size_t size) {
    giving(old);
    void* block = __libc_realloc(old, size);
    took(block != nullptr ? block : (size != 0 ? old : nullptr));
    return block;
}
void free(void* block) {
    giving(block);
    __libc_free(block);
}
void* memalign(std::size_t alignment, std::size_t size) {
    void* block = __libc_memalign(alignment, size);
    took(block);
    return block;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* block = memalign(alignment, size);
    if (block == nullptr) return 12;  // ENOMEM
    *out = block;
    return 0;
}
}

namespace {

const char* resultName(platform::PlistRead result) {
    switch (result) {
        case platform::PlistRead::kRead: return "read";
        case platform::PlistRead::kRefused: return "refused";
        case platform::PlistRead::kFailed: return "failed";
        default: return "missing";
    }
}

struct Measure {
    double ms = 0;            // best of the rounds
    long long peakBytes = 0;  // most bytes held at once while reading, beyond what was held before
    platform::PlistRead result = platform::PlistRead::kFailed;
};

Measure measure(const std::string& bytes) {
    Measure m;
    m.ms = 1e30;
    platform::PlistQuery query;
    query.keys = {"CFBundleIdentifier", "CFBundleVersion", "CFBundleName", "CFBundleExecutable"};
    query.extension = "pdf";
    for (int round = 0; round < 5; ++round) {
        platform::PlistFacts facts;
        gCounting = true;
        const long long before = gHeld;
        gPeak = gHeld;
        const auto start = std::chrono::steady_clock::now();
        m.result = platform::parsePropertyList(bytes, query, facts);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (gPeak - before > m.peakBytes) m.peakBytes = gPeak - before;
        if (ms < m.ms) m.ms = ms;
    }
    return m;
}

}  // namespace

int main() {
    struct List {
        const char* name;
        std::string bytes;
    };
    const std::vector<List> lists{
        {"XML nested 240000 deep", fixture::xmlNestedList(240000)},
        {"XML, an empty name 3 x 150000 times", fixture::xmlEmptyNames(150000)},
        {"XML, 540000 attributes on one key", fixture::xmlManyAttributes(540000)},
        {"XML, 200000 attributes on one key", fixture::xmlManyAttributes(200000)},
        {"XML, 20000 attributes on one key", fixture::xmlManyAttributes(20000)},
        {"XML, 250000 namespaces on one element", fixture::xmlManyNamespaces(250000)},
        {"XML, 40000 namespaces on one element", fixture::xmlManyNamespaces(40000)},
        {"binary nested 300000 deep", fixture::deeplyNestedList(300000)},
        {"key nested 300000 deep", fixture::deepKeyDictionary(300000)},
        {"262142 keys naming one 256 KiB key", fixture::sharedKeyDictionary(262142, 256 * 1024)},
        {"262130 references to one 3 MiB string", fixture::sharedStringArray(262130, 3 << 20)},
        {"one dictionary named 500000 times", fixture::offsetTableBomb(300000, 500000)},
        {"20 keys naming one 1500-char text", fixture::binarySharedValues(20, 1500, 1, 1)},
        {"50 types naming one 2001-name list", fixture::binarySharedValues(1, 1, 50, 2001)},
        {"one empty name 4 million times", fixture::binaryEmptyNames(4000000)},
        {"one empty entry 4 million times", fixture::binaryEmptyEntries(4000000)},
    };
    std::printf("%-40s %9s %9s %11s %8s %8s  %s\n", "list", "bytes", "ms (best)", "peak bytes", "time x", "memory x",
                "result");
    bool withinTargets = true;
    for (const List& list : lists) {
        const bool binary = list.bytes.compare(0, 6, "bplist") == 0;
        const std::string ordinary =
            binary ? fixture::binaryOrdinaryList(list.bytes.size()) : fixture::xmlOrdinaryList(list.bytes.size());
        const Measure base = measure(ordinary);
        const Measure shape = measure(list.bytes);
        // A floor for each, so that a list read in no measurable time or memory divides sensibly.
        const double timeRatio = shape.ms / (base.ms > 0.05 ? base.ms : 0.05);
        const double memoryRatio =
            static_cast<double>(shape.peakBytes) / static_cast<double>(base.peakBytes > 65536 ? base.peakBytes : 65536);
        const bool within = timeRatio <= 3.0 && memoryRatio <= 4.0;
        withinTargets = withinTargets && within;
        std::printf("%-40s %9zu %9.2f %11lld %8.2f %8.2f  %s%s\n", list.name, list.bytes.size(), shape.ms,
                    shape.peakBytes, timeRatio, memoryRatio, resultName(shape.result), within ? "" : "  OVER");
        std::printf("%-40s %9zu %9.2f %11lld %8s %8s  %s\n", binary ? "  ordinary binary list" : "  ordinary XML list",
                    ordinary.size(), base.ms, base.peakBytes, "", "", resultName(base.result));
    }
    std::printf(withinTargets ? "every shape within 3x the time and 4x the memory of its ordinary list\n"
                              : "some shapes beyond 3x the time or 4x the memory of their ordinary list (OVER)\n");
    return withinTargets ? 0 : 1;
}
