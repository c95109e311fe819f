// The built tool when memory runs out: each allocation of a run of `--list`, of `--all` and of
// an uninstall from a configuration file, in turn, is made to fail, on the standard machine
// (recorded products, the desktop application and its service, the document product). Judged
// as the sweep of system calls is judged: a run that exits 0 printed exactly what the run with
// enough memory printed; any other run names what failed (the one memory line, or the
// listing's own failure naming memory); no run dies by a signal, except where the fault hit
// inside glibc's user look-up, which does not survive it (the fault library records where a
// fault hit). No removal engine is handed a request without its product's code, version or
// platform, and no driver folder of the tool is left in "/tmp".
//
// Every allocation of a command is thousands of runs, spread over shards that run side by
// side. The suite runs every allocation of `--list` and `--all`, and every kConfigStride-th of
// the configuration run; OMBIX_ALLOC_SWEEP_STRIDE=N runs every Nth of each command instead
// (scripts/alloc-sweep.sh takes it, and runs every one by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const std::string kEngines = "/tmp/engines.log";
const std::string kOutOfMemory = "OmbixUninstaller stopped: memory ran out.\n";
const std::string kListingOutOfMemory =
    "The installed products cannot be found: memory ran out. Nothing was listed or removed.";
const std::string kLookUpOutOfMemory =
    "The user logged in at the console could not be looked up (Cannot allocate memory): this run is not logged to "
    "a file.\n";
const int kExitNotLogged = 8;
const unsigned kShards = 16;
const std::string kConfig = "/tmp/config.xml";
// Two products the standard machine has, as an uninstall-configuration file names them.
const std::string kConfigContent =
    "<UninstallXML><UninstallInfo><Products>"
    "<Product><SAPCode>ZPHO</SAPCode><BaseVersion>25.0</BaseVersion></Product>"
    "<Product><SAPCode>ZLEG</SAPCode><BaseVersion>10.0</BaseVersion></Product>"
    "</Products></UninstallInfo></UninstallXML>";
const unsigned long kConfigStride = 7;
const char* const kLogFiles[] = {"/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log",
                                 "/var/root/Library/Logs/Nimbara/NBX/QRApp.log"};

// The end of the tool's log, to show why a run that was judged wrong did what it did.
std::string logTail() {
    std::string text;
    for (const char* path : kLogFiles)
        if (fixture::exists(path)) text += fixture::readFile(path);
    return "--- log ---\n" + (text.size() > 3000 ? text.substr(text.size() - 3000) : text);
}

void clearLogs() {
    for (const char* path : kLogFiles)
        if (fixture::exists(path)) fixture::writeFile(path, "");
}

// The stride the sweep script asks for, else the suite's own for the command.
unsigned long sweepStride(unsigned long suiteStride) {
    const char* text = std::getenv("OMBIX_ALLOC_SWEEP_STRIDE");
    const unsigned long stride = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
    return stride > 0 ? stride : suiteStride;
}

// What "/tmp" holds besides the engines' record: the driver folders a run left behind.
std::set<std::string> tmpEntries() {
    std::set<std::string> names;
    for (const std::string& name : fixture::folderEntries("/tmp"))
        if ("/tmp/" + name != kEngines) names.insert(name);
    return names;
}

// Whether a fault of the run hit inside the library named as the fault library records it
// ("getpw": glibc's user look-up).
bool faultedInside(const fixture::FaultedRun& run, const std::string& library) {
    for (const std::string& fault : run.faults)
        if (fault.find(" in:" + library) != std::string::npos) return true;
    return false;
}

struct Command {
    const char* label;  // in the cases' names
    std::string argument;
    bool config;  // reads kConfig, which the case writes first
    unsigned long suiteStride;
};

const Command kCommands[] = {
    {"list", "--list", false, 1},
    {"all", "--all", false, 1},
    {"uninstallConfigPath", "--uninstallConfigPath=" + kConfig, true, kConfigStride},
};

struct SweepCase {
    const Command* command;
    const char* function;
    unsigned shard;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.command->argument << " " << c.function << " " << c.shard;
}

class OutOfMemoryTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(OutOfMemoryTest, NoFailedAllocationEndsInAnotherSuccessOrASignal) {
    if (!fixture::allocationFaultsAvailable()) GTEST_SKIP() << "allocation faults cannot be injected in this build";
    const SweepCase sweep = GetParam();
    const std::string function = sweep.function;
    const std::vector<std::string> args{sweep.command->argument};
    fixture::buildFixtureMachine("", kEngines);
    if (sweep.command->config) fixture::writeFile(kConfig, kConfigContent);
    const std::set<std::string> tmpBefore = tmpEntries();

    fixture::writeFile(kEngines, "");
    // The 0th call never comes: this run only counts.
    const fixture::FaultedRun clean = fixture::runToolWithFault(args, function + ":0");
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out << clean.result.err;
    const size_t cleanEngineRuns = fixture::readEngineRuns(kEngines).size();
    const unsigned long calls = clean.calls.count(function) ? clean.calls.at(function) : 0;
    // Nothing of the tool's own asks calloc for memory any more; the case stays for what may.
    if (calls == 0 && function == "calloc") GTEST_SKIP() << sweep.command->argument << " makes no calloc call";
    ASSERT_GT(calls, 0u);

    const unsigned long stride = sweepStride(sweep.command->suiteStride);
    unsigned long point = 0;
    for (unsigned long n = 1; n <= calls; n += stride, ++point) {
        if (point % kShards != sweep.shard) continue;
        const std::string spec = function + ":" + std::to_string(n);
        fixture::writeFile(kEngines, "");
        clearLogs();
        const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
        SCOPED_TRACE(spec + " (" + (run.faults.empty() ? "not reached" : run.faults.front()) + ")");
        const fixture::RunResult& result = run.result;
        if (result.exitCode >= 128) {
            EXPECT_TRUE(faultedInside(run, "getpw")) << "died by a signal\n" << result.out << result.err;
        } else if (result.exitCode == 0) {
            EXPECT_EQ(result.out, clean.result.out) << result.err << logTail();
            EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), cleanEngineRuns);
        } else if (result.exitCode == kExitNotLogged && faultedInside(run, "getpw")) {
            // The user look-up answered that memory ran out inside it: the run went on without
            // its log, and said why.
            EXPECT_NE(result.out.find(kLookUpOutOfMemory), std::string::npos) << result.out << result.err;
        } else {
            EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
            EXPECT_TRUE(result.err.find(kOutOfMemory) != std::string::npos ||
                        result.out.find(kListingOutOfMemory) != std::string::npos)
                << "a failed run that does not say memory ran out\n"
                << result.out << result.err << logTail();
        }
        EXPECT_EQ(result.err.find("terminate called"), std::string::npos) << result.err;
        for (const fixture::EngineRun& engine : fixture::readEngineRuns(kEngines)) {
            if (engine.program.find("Setup") == std::string::npos) continue;
            for (const char* element : {"<SAPCode/>", "<BaseVersion/>", "<Platform/>"})
                EXPECT_EQ(engine.driverXml.find(element), std::string::npos) << engine.driverXml;
        }
        EXPECT_EQ(tmpEntries(), tmpBefore) << "a driver folder was left in /tmp";
    }
}

std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    for (const Command& command : kCommands)
        for (const char* function : {"malloc", "calloc", "realloc"})
            for (unsigned shard = 0; shard < kShards; ++shard) cases.push_back({&command, function, shard});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryAllocation, OutOfMemoryTest, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string(info.param.command->label) + "_" + info.param.function + "_" +
                                    std::to_string(info.param.shard);
                         });

// The uninstall configuration file is read after the installed products are found: a run on a
// file that is not XML ends about where the reading of a valid file begins. Every
// allocation from a little before that point to well past the file's reading fails in turn:
// no run dies by a signal, and one that does not succeed says memory ran out. A valid file is
// never called "Invalid XML".
TEST(OutOfMemoryConfigurationTest, AFailedAllocationWhileTheFileIsReadIsMemoryRunningOut) {
    if (!fixture::allocationFaultsAvailable()) GTEST_SKIP() << "allocation faults cannot be injected in this build";
    const std::string config = "/tmp/uninstall.xml";
    fixture::buildFixtureMachine("", kEngines);
    std::string products;
    // Products that are not installed (passed over) make the file's reading long enough to
    // cover the lookups of its elements and the reading of their texts many times.
    for (int i = 0; i < 40; ++i)
        products += "<Product><SAPCode>ZN" + std::to_string(i) + "</SAPCode><BaseVersion>1." + std::to_string(i) +
                    "</BaseVersion><Platform>osx10</Platform></Product>";
    fixture::writeFile(config, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UninstallXML><UninstallInfo><Products>" +
                                   products +
                                   "<Product><SAPCode>ZLEG</SAPCode><BaseVersion>10.0</BaseVersion></Product>"
                                   "</Products></UninstallInfo></UninstallXML>\n");
    fixture::writeFile("/tmp/not-xml.xml", "not xml\n");
    const std::set<std::string> tmpBefore = tmpEntries();
    for (const std::string function : {"malloc", "realloc"}) {
        SCOPED_TRACE(function);
        const std::vector<std::string> args{"--uninstallConfigPath=" + config, "--skipNotInstalled"};
        fixture::writeFile(kEngines, "");
        const fixture::FaultedRun clean = fixture::runToolWithFault(args, function + ":0");
        ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out << clean.result.err;
        ASSERT_EQ(fixture::readEngineRuns(kEngines).size(), 1u);
        const fixture::FaultedRun notXml =
            fixture::runToolWithFault({"--uninstallConfigPath=/tmp/not-xml.xml"}, function + ":0");
        ASSERT_NE(notXml.result.out.find("Invalid XML"), std::string::npos) << notXml.result.out;
        const unsigned long calls = clean.calls.count(function) ? clean.calls.at(function) : 0;
        const unsigned long start = notXml.calls.count(function) ? notXml.calls.at(function) : 0;
        const unsigned long from = start > 200 ? start - 200 : 1;
        const unsigned long to = std::min(calls, start + 2500);
        ASSERT_LT(from, to);
        for (unsigned long n = from; n <= to; ++n) {
            const std::string spec = function + ":" + std::to_string(n);
            fixture::writeFile(kEngines, "");
            const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
            SCOPED_TRACE(spec + " (" + (run.faults.empty() ? "not reached" : run.faults.front()) + ")");
            const fixture::RunResult& result = run.result;
            ASSERT_LT(result.exitCode, 128) << "died by a signal\n" << result.out << result.err;
            EXPECT_EQ(result.out.find("Invalid XML"), std::string::npos) << result.out;
            if (result.exitCode == 0) {
                EXPECT_EQ(result.out, clean.result.out) << result.err;
            } else {
                EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
                EXPECT_TRUE(result.err.find(kOutOfMemory) != std::string::npos ||
                            result.out.find(kListingOutOfMemory) != std::string::npos)
                    << "a failed run that does not say memory ran out\n"
                    << result.out << result.err;
            }
            EXPECT_EQ(tmpEntries(), tmpBefore) << "a driver folder was left in /tmp";
        }
    }
}

// A removal engine is started with a list of actions this process makes (the engine's folder
// is copied into it): that list running out of memory ends the run with the memory line. A
// start the system refuses for want of memory fails that product alone, and the rest go on.
TEST(SpawnMemoryTest, OnlyTheToolsOwnMemoryEndsTheRun) {
    struct Case {
        const char* fault;
        int exitCode;
        bool memoryLine;
    };
    for (const Case& c :
         {Case{"posix_spawn_file_actions_addchdir_np:1:ENOMEM", 1, true}, Case{"posix_spawn:1:ENOMEM", 3, false}}) {
        SCOPED_TRACE(c.fault);
        fixture::buildFixtureMachine("", kEngines);
        const std::set<std::string> tmpBefore = tmpEntries();
        fixture::writeFile(kEngines, "");
        const fixture::FaultedRun run = fixture::runToolWithFault({"--all"}, c.fault);
        EXPECT_EQ(run.faults.size(), 1u);
        EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.err.find(kOutOfMemory) != std::string::npos, c.memoryLine) << run.result.err;
        EXPECT_EQ(tmpEntries(), tmpBefore) << "a driver folder was left in /tmp";
    }
}

// The document product is found only through its bundle's Info.plist, which the Info.plist
// reader decodes in both forms: whichever allocation fails while the bundles are read, the
// listing names it or the run fails; it never exits 0 with the product left out.
TEST(OutOfMemoryListTest, NoFailedAllocationLeavesTheDocumentProductOut) {
    if (!fixture::allocationFaultsAvailable()) GTEST_SKIP() << "allocation faults cannot be injected in this build";
    fixture::makeDocumentProduct(fixture::kDocumentProductBundle, fixture::kDocumentBundleId, 0, "/dev/null");
    // A second bundle in the binary form, so that both readers are on the way.
    fixture::makeAppBundle("/Applications/Viewer.app", "com.example.viewer", "2.0", "Viewer", "Viewer",
                           {fixture::kCpuArm64}, fixture::AppBundleOptions{true, {"pdf"}, "2.0", false});
    for (const std::string function : {"malloc", "realloc"}) {
        SCOPED_TRACE(function);
        const fixture::FaultedRun unfaulted = fixture::runToolWithFault({"--list"}, function + ":0");
        ASSERT_EQ(unfaulted.result.exitCode, 0) << unfaulted.result.out << unfaulted.result.err;
        ASSERT_NE(unfaulted.result.out.find("QPRO"), std::string::npos) << unfaulted.result.out;
        const auto counted = unfaulted.calls.find(function);
        ASSERT_NE(counted, unfaulted.calls.end());
        const unsigned long calls = counted->second;
        const unsigned long stride = std::max(1ul, calls / 3000);
        for (unsigned long n = 1; n <= calls; n += stride) {
            SCOPED_TRACE(function + ":" + std::to_string(n));
            const fixture::FaultedRun run = fixture::runToolWithFault({"--list"}, function + ":" + std::to_string(n));
            if (run.result.exitCode == 0) {
                EXPECT_EQ(run.result.out, unfaulted.result.out);
            }
        }
    }
}

}  // namespace
