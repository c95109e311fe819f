// The built tool on a machine with two copies of the document product: the copy that a request
// selects is the one whose remover runs, and two copies of one version and platform are two
// products, each removed by its own remover.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::kStars;
using fixture::summaryLine;
using fixture::uninstallingLine;

const std::string kEngines = "/tmp/engines.log";
// Listed before the standard copy, whose path sorts after it.
const std::string kArchiveBundle = "/Applications/Archive/Quillon Pro.app";
const std::string kStandardRemover = std::string(fixture::kDocumentProductBundle) + fixture::kDocumentRemoverSubPath;
const std::string kArchiveRemover = kArchiveBundle + fixture::kDocumentRemoverSubPath;

// A second copy of the document product whose remover records into the engines file.
void makeArchiveCopy(const std::string& bundleVersion) {
    fixture::makeAppBundle(kArchiveBundle, fixture::kDocumentBundleId, bundleVersion, "Quillon", "Quillon",
                           {fixture::kCpuX86_64, fixture::kCpuArm64},
                           fixture::AppBundleOptions{false, {"pdf"}, bundleVersion, false});
    fixture::makeFakeEngine(kArchiveRemover, 0, kEngines);
}

std::vector<std::string> enginePrograms() {
    std::vector<std::string> programs;
    for (const fixture::EngineRun& run : fixture::readEngineRuns(kEngines)) programs.push_back(run.program);
    return programs;
}

struct SelectionCase {
    const char* request;
    const char* key;
    const std::string* remover;
};

// Each version selects its own copy, never the first copy the identifier finds.
TEST(DocumentProductCopiesTest, TheSelectedVersionsCopyIsTheOneRemoved) {
    const SelectionCase cases[] = {
        {"--products=QPRO#24.0", "QPRO/24.0/macuniversal", &kStandardRemover},
        {"--products=QPRO#23.0", "QPRO/23.0/macuniversal", &kArchiveRemover},
    };
    for (const SelectionCase& c : cases) {
        fixture::buildFixtureMachine("", kEngines);
        makeArchiveCopy("23.008.20470");
        const fixture::RunResult result = fixture::runTool({c.request});
        EXPECT_EQ(result.out,
                  expectedConsole(uninstallingLine(c.key), kStars + "Removed Products:\n" + summaryLine(c.key), 0))
            << c.request;
        EXPECT_EQ(enginePrograms(), std::vector<std::string>{*c.remover}) << c.request;
        fixture::removeTree("/Applications");
        fixture::removeTree(kEngines);
    }
}

// Two copies of 24.0 on one platform: listed twice, and --all runs both removers.
TEST(DocumentProductCopiesTest, TwoCopiesOfOneVersionAreEachRemoved) {
    fixture::buildFixtureMachine("", kEngines);
    makeArchiveCopy("24.002.20736");

    const fixture::RunResult listing = fixture::runTool({"--list"});
    EXPECT_EQ(listing.exitCode, 0);
    const std::string row = "Quillon              QPRO         24.0             24.0\n";
    EXPECT_NE(listing.out.find(row + row), std::string::npos) << listing.out;

    const fixture::RunResult removal = fixture::runTool({"--all"});
    EXPECT_EQ(removal.exitCode, 0) << removal.out;
    const std::string key = "QPRO/24.0/macuniversal";
    EXPECT_NE(removal.out.find(uninstallingLine(key) + uninstallingLine(key)), std::string::npos) << removal.out;
    std::vector<std::string> programs = enginePrograms();
    EXPECT_EQ(std::count(programs.begin(), programs.end(), kStandardRemover), 1) << removal.out;
    EXPECT_EQ(std::count(programs.begin(), programs.end(), kArchiveRemover), 1) << removal.out;
}

}  // namespace
