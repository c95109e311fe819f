// Times the Info.plist reader on every hostile shape known so far and measures the memory it
// takes, each beside an ordinary list of the same size and form: every shape should cost what
// its size does, however deep it nests, however often it names one object, however many
// numbers it gives one object, however nearly its keys are the ones the tool reads, however
// long its answers, and however many attributes or namespace declarations one element
// carries. For each shape it prints its best time and its peak memory (the most bytes
// allocated at once while it is read, counted by the C library's allocation calls, which
// operator new goes through), and both as a ratio to the ordinary list: the targets are 3
// times the time and 4 times the memory.
//
// With --list it then measures the same through the built tool: `--list` run inside the
// Mac-like sandbox (tests/sandbox/macroot, so it needs root) on the demo machine, once with
// bundles that user 501 placed under "/Applications" holding a hostile list and once with as
// many holding an ordinary list of the same size and form, under an address-space limit. For
// each pair it prints the best wall time and the peak resident memory of the tool (as
// /usr/bin/time gives it) and their ratios, with the same targets; a run that fails where the
// ordinary one succeeds misses them.
//
// Usage: plist_bench [--list]. Counts allocations through glibc's own entry points, so it
// builds on Linux only, as the rest of the project's tests do. Exit status 1 when a shape
// misses a target.
#include <fcntl.h>
#include <ftw.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/info_plist.h"
#include "tests/fixtures/plist_shapes.h"
#include "tests/fixtures/plist_wide_shapes.h"
#include "utils/tool_identity.h"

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
    // What the tool asks of every bundle it looks at.
    const platform::PlistQuery query = platform::bundleQuery("pdf");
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

// ---- through the tool ----

// Runs `command` through the shell; its standard output, and whether it exited 0.
bool runShell(const std::string& command, std::string& out) {
    out.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    return pclose(pipe) == 0;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool writeFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
int giveToUser(const char* path, const struct stat*, int, struct FTW*) { return ::lchown(path, 501, 20); }

// Bundles of one list: `files` copies of it, and as many more names (hard links of those
// copies, in turn) as make `bundles` bundles.
struct Placement {
    const char* name;
    std::string list;
    unsigned bundles;
    unsigned files;
};

// What `--list` cost on the machine of one placement.
struct Run {
    double seconds = 1e30;  // best wall time
    long peakKiB = 0;       // largest peak resident memory
    int exitCode = 0;       // of the last run that did not succeed, else 0
};

class ListBench {
public:
    ListBench() : root_(std::string(PLIST_BENCH_WORK) + "/root") {}

    // The demo machine, made once.
    bool prepare() {
        nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        std::string out;
        if (!runShell(
                "mkdir -p " + quoted(root_) + " && " + sandbox() + " " + quoted(PLIST_BENCH_DEMO_ROOT) + " >/dev/null",
                out)) {
            std::fprintf(stderr, "plist_bench: the demo machine could not be made in %s\n", root_.c_str());
            return false;
        }
        return true;
    }

    // Places the bundles under "/Applications/Bench", the user's, and runs --list `runs` times.
    bool measure(const Placement& placement, int runs, Run& run) {
        const std::string folder = root_ + "/Applications/Bench";
        nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        if (::mkdir(folder.c_str(), 0755) != 0) return false;
        std::vector<std::string> files;
        for (unsigned i = 0; i < placement.bundles; ++i) {
            const std::string bundle = folder + "/Bundle" + std::to_string(i) + ".app";
            const std::string contents = bundle + "/Contents";
            if (::mkdir(bundle.c_str(), 0755) != 0 || ::mkdir(contents.c_str(), 0755) != 0) return false;
            const std::string list = contents + "/Info.plist";
            if (i < placement.files) {
                if (!writeFile(list, placement.list)) return false;
                files.push_back(list);
            } else if (::link(files[i % files.size()].c_str(), list.c_str()) != 0) {
                return false;
            }
        }
        if (nftw(folder.c_str(), giveToUser, 16, FTW_PHYS) != 0) return false;
        // Inside the sandbox: the logs removed before each run, the tool's address space held
        // to 2 GiB (so that a run that would keep what the lists hold fails instead of
        // exhausting this machine), its wall time and its peak memory.
        const std::string script =
            "ulimit -v 2097152; i=0; while [ $i -lt " + std::to_string(runs) +
            " ]; do find /Users/tester/Library/Logs /var/root/Library/Logs -type f -name '*.log' -delete "
            "2>/dev/null; s=$(date +%s%N); /usr/bin/time -f %M -o /tmp/bench.mem " +
            quoted(PLIST_BENCH_TOOL) +
            " --list >/dev/null 2>&1; code=$?; e=$(date +%s%N); echo \"RUN $((e - s)) $(tail -n 1 /tmp/bench.mem) "
            "$code\"; i=$((i + 1)); done";
        std::string out;
        if (!runShell(sandbox() + " /bin/sh -c " + quoted(script), out)) return false;
        run = Run();
        for (std::size_t at = out.find("RUN "); at != std::string::npos; at = out.find("RUN ", at + 1)) {
            long long nanoseconds = 0;
            long kib = 0;
            int code = 0;
            if (std::sscanf(out.c_str() + at, "RUN %lld %ld %d", &nanoseconds, &kib, &code) != 3) return false;
            run.seconds = std::min(run.seconds, nanoseconds / 1e9);
            run.peakKiB = std::max(run.peakKiB, kib);
            if (code != 0) run.exitCode = code;
        }
        return run.seconds < 1e30;
    }

private:
    std::string sandbox() const {
        return quoted(std::string(PLIST_BENCH_SOURCE_DIR) + "/tests/sandbox/macroot") + " --root " + quoted(root_) +
               " --bind-ro " + quoted(PLIST_BENCH_BUILD_DIR) + " --";
    }

    std::string root_;
};

// A list of the document product's own identifier (listed, then) whose version and name are
// as long as a bundle's facts may be, or ordinary ones.
std::string documentProductList(bool longest) {
    fixture::BinaryListBuilder list(1);
    const std::string version = longest ? "24." + std::string(platform::kMaxBundleTextBytes - 3, '1') : "24.001.20643";
    const std::string name = longest ? std::string(platform::kMaxBundleTextBytes, 'N') : "Quillon";
    const uint64_t entry = list.dict({{list.ascii("CFBundleTypeRole"), list.ascii("Editor")},
                                      {list.ascii("CFBundleTypeExtensions"), list.array({list.ascii("pdf")})}});
    return list.bytes(list.dict({{list.ascii("CFBundleIdentifier"), list.ascii(ToolIdentity::kDocumentBundleId)},
                                 {list.ascii("CFBundleVersion"), list.ascii(version)},
                                 {list.ascii("CFBundleName"), list.ascii(name)},
                                 {list.ascii("CFBundleDocumentTypes"), list.array({entry})}}));
}

// Each hostile placement beside an ordinary one of the same size and form, through the tool.
bool measureThroughTheTool() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "plist_bench: --list runs the tool in the sandbox, which needs root\n");
        return false;
    }
    ListBench bench;
    if (!bench.prepare()) return false;
    auto ordinaryOf = [](const std::string& list) {
        return list.compare(0, 6, "bplist") == 0 ? fixture::binaryOrdinaryList(list.size())
                                                 : fixture::xmlOrdinaryList(list.size());
    };
    struct Pair {
        Placement hostile;
        std::string ordinary;
    };
    const std::string aliased = fixture::binaryAliasedEntries(590000);
    const std::string nearMissEntries = fixture::binaryNearMissEntries(261, 2000);
    const std::string nearMissKeys = fixture::binaryNearMissTopKeys(74000);
    const std::string longAnswers = fixture::binaryLongSharedAnswers(2000000, false);
    const std::string aliasedAnswers = fixture::binaryLongSharedAnswers(2000000, true);
    const std::string xmlAnswers = fixture::xmlLongAnswers(4000000);
    const std::vector<Pair> pairs{
        {{"aliased entries, 8 bundles", aliased, 8, 8}, ordinaryOf(aliased)},
        {{"near-miss entry keys, 8 bundles", nearMissEntries, 8, 8}, ordinaryOf(nearMissEntries)},
        {{"near-miss top keys, 8 bundles", nearMissKeys, 8, 8}, ordinaryOf(nearMissKeys)},
        {{"long shared answers, 64 bundles of 16 files", longAnswers, 64, 16}, ordinaryOf(longAnswers)},
        {{"long answers, 3 numbers, 64 bundles of 16", aliasedAnswers, 64, 16}, ordinaryOf(aliasedAnswers)},
        {{"XML long answers, 64 bundles of 16 files", xmlAnswers, 64, 16}, ordinaryOf(xmlAnswers)},
        {{"long shared answers, 1000 bundles of 8", longAnswers, 1000, 8}, ordinaryOf(longAnswers)},
        {{"longest facts listed, 1000 bundles", documentProductList(true), 1000, 1000}, documentProductList(false)},
    };
    std::printf("\nthrough the tool: --list on the demo machine with the bundles of user 501\n");
    std::printf("%-44s %9s %10s %8s %8s  %s\n", "bundles", "s (best)", "peak KiB", "time x", "memory x", "exit");
    bool within = true;
    for (const Pair& pair : pairs) {
        Run hostile, ordinary;
        const Placement plain{"", pair.ordinary, pair.hostile.bundles, pair.hostile.files};
        if (!bench.measure(plain, 3, ordinary) || !bench.measure(pair.hostile, 3, hostile)) {
            std::fprintf(stderr, "plist_bench: could not run the tool for %s\n", pair.hostile.name);
            return false;
        }
        const double timeRatio = hostile.seconds / ordinary.seconds;
        const double memoryRatio = static_cast<double>(hostile.peakKiB) / static_cast<double>(ordinary.peakKiB);
        const bool ok = timeRatio <= 3.0 && memoryRatio <= 4.0 && (hostile.exitCode == 0 || ordinary.exitCode != 0);
        within = within && ok;
        std::printf("%-44s %9.3f %10ld %8.2f %8.2f  %d%s\n", pair.hostile.name, hostile.seconds, hostile.peakKiB,
                    timeRatio, memoryRatio, hostile.exitCode, ok ? "" : "  OVER");
        std::printf("%-44s %9.3f %10ld %8s %8s  %d\n", "  as many ordinary ones", ordinary.seconds, ordinary.peakKiB,
                    "", "", ordinary.exitCode);
    }
    std::printf(within ? "every placement within 3x the time and 4x the memory of its ordinary one\n"
                       : "some placements beyond 3x the time or 4x the memory of their ordinary one (OVER)\n");
    return within;
}

}  // namespace

int main(int argc, char** argv) {
    const bool throughTheTool = argc > 1 && std::strcmp(argv[1], "--list") == 0;
    if (argc > 2 || (argc == 2 && !throughTheTool)) {
        std::fprintf(stderr, "usage: plist_bench [--list]\n");
        return 2;
    }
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
        {"one entry named by 590000 numbers", fixture::binaryAliasedEntries(590000)},
        {"261 entries of 2000 near-miss keys", fixture::binaryNearMissEntries(261, 2000)},
        {"74000 near-miss top keys", fixture::binaryNearMissTopKeys(74000)},
        {"3 answers of one 2M-char string", fixture::binaryLongSharedAnswers(2000000, false)},
        {"the same through 3 numbers", fixture::binaryLongSharedAnswers(2000000, true)},
        {"XML, 3 answers of 1.3 MB", fixture::xmlLongAnswers(4000000)},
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
    if (throughTheTool && !measureThroughTheTool()) withinTargets = false;
    return withinTargets ? 0 : 1;
}
