// The built tool when memory runs out in the middle of --all: each allocation of the run, in
// turn, is made to fail. Whatever fails, no exception of the tool's escapes (the run ends with
// its own line and code instead), no engine is handed a request without a product's code or
// version, and the run never claims success unless it told the user exactly what a run with
// enough memory tells. (The C library's user lookup is not safe when memory runs out: it can
// crash inside itself, which no code of the tool can catch; such runs are not judged here.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

const std::string kEngines = "/tmp/engines.log";
const std::string kOutOfMemory = "OmbixUninstaller stopped: memory ran out.\n";

// One recorded product removed by the installer engine, and the desktop application with its
// uninstaller: both kinds of engine, and little else to allocate for.
void buildSmallMachine() {
    fixture::PimDatabase db;
    fixture::RecordedProduct legacy;
    legacy.sapCode = "ZLEG";
    legacy.version = "10.0";
    legacy.family = "32Bit";
    legacy.installDir = "/Applications/Ombix Legacy";
    legacy.meta = {{"Platform", "osx10"}, {"Name", "Ombix Legacy"}, {"BaseVersion", "10.0"}};
    fixture::addRecordedProduct(db, legacy);
    fixture::makeDesktopApplication("6.2.0.554");
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kEngines);
    fixture::makeFakeEngine(fixture::kDesktopUninstaller, 0, kEngines);
}

struct AllocationCase {
    const char* function;
};

class OutOfMemoryTest : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(OutOfMemoryTest, AllNeverAbortsNorMisleadsWhateverAllocationFails) {
    if (!fixture::allocationFaultsAvailable()) GTEST_SKIP() << "allocation faults cannot be injected in this build";
    const std::string function = GetParam().function;
    buildSmallMachine();

    fixture::writeFile(kEngines, "");
    // The 0th call never comes: this run only counts.
    const fixture::FaultedRun unfaulted = fixture::runToolWithFault({"--all"}, function + ":0");
    ASSERT_EQ(unfaulted.result.exitCode, 0) << unfaulted.result.out << unfaulted.result.err;
    ASSERT_NE(unfaulted.result.out.find("Uninstalling (ZLEG/10.0/osx10)"), std::string::npos) << unfaulted.result.out;
    ASSERT_EQ(fixture::readEngineRuns(kEngines).size(), 2u);
    const auto counted = unfaulted.calls.find(function);
    ASSERT_NE(counted, unfaulted.calls.end());
    const unsigned long calls = counted->second;
    ASSERT_GT(calls, 0u);

    // Every allocation of the first couple of hundred (start-up), then enough of the rest
    // (reading the products back, the removals, the summary) to keep the sweep short.
    const unsigned long stride = std::max(1ul, calls / 250);
    unsigned long reached = 0;
    for (unsigned long n = 1; n <= calls; n += n < 200 ? 1 : stride) {
        SCOPED_TRACE(function + ":" + std::to_string(n));
        fixture::writeFile(kEngines, "");
        const fixture::FaultedRun run = fixture::runToolWithFault({"--all"}, function + ":" + std::to_string(n));
        if (!run.faults.empty()) ++reached;
        const int code = run.result.exitCode;
        EXPECT_EQ(run.result.err.find("terminate called"), std::string::npos) << run.result.out << run.result.err;
        for (const fixture::EngineRun& engine : fixture::readEngineRuns(kEngines)) {
            if (engine.program.find("Setup") == std::string::npos) continue;
            EXPECT_NE(engine.driverXml.find("<SAPCode>ZLEG</SAPCode>"), std::string::npos) << engine.driverXml;
            EXPECT_NE(engine.driverXml.find("<BaseVersion>10.0</BaseVersion>"), std::string::npos) << engine.driverXml;
        }
        if (code == 0) {
            EXPECT_EQ(run.result.out, unfaulted.result.out);
        } else if (run.result.err.find(kOutOfMemory) != std::string::npos) {
            EXPECT_EQ(code, 1) << run.result.out;
        }
    }
    EXPECT_GT(reached, 0u);
}

INSTANTIATE_TEST_SUITE_P(Allocations, OutOfMemoryTest,
                         ::testing::Values(AllocationCase{"malloc"}, AllocationCase{"calloc"},
                                           AllocationCase{"realloc"}),
                         [](const ::testing::TestParamInfo<AllocationCase>& info) {
                             return std::string(info.param.function);
                         });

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
