// The removal engines as the built tool runs them: their noise never reaches the tool's
// output, the installer engine's temporary folder is gone afterwards whatever the engine did,
// and an engine that is missing, not executable or writable by anyone is a failed removal
// with the summary and exit code of one. A folder listing the disk fails is never taken for
// the end of the folder: it is read again, and a folder that still cannot be read is logged.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/mac_layout.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::kStars;
using fixture::summaryLine;
using fixture::uninstallingLine;

const std::string kEngines = "/tmp/engines.log";
const std::string kNoise = "fake engine noise";
const std::string kLogFile = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";

std::string desktopUninstallerPath() { return fixture::kDesktopUninstaller; }
std::string documentRemoverPath() {
    return std::string(fixture::kDocumentProductBundle) + fixture::kDocumentRemoverSubPath;
}

struct EngineCase {
    const char* name;
    void (*prepare)();
    std::vector<std::string> args;
    std::string consoleLines;
    std::string output;
    int code;
    std::size_t engineRuns;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class EngineCaseTest : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineCaseTest, GivesTheSummaryAndLeavesNoTemporaryFolder) {
    const EngineCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    c.prepare();
    const std::vector<std::string> tmpBefore = fixture::tmpEntries();

    fixture::RunResult result = fixture::runTool(c.args);
    EXPECT_EQ(result.out, expectedConsole(c.consoleLines, c.output, c.code));
    EXPECT_EQ(result.exitCode, c.code);
    EXPECT_EQ(result.err.find(kNoise), std::string::npos) << result.err;
    EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), c.engineRuns);
    // Each driver folder the installer engine was given is gone, and nothing else was left in /tmp.
    for (const fixture::EngineRun& run : fixture::readEngineRuns(kEngines)) {
        for (const std::string& argument : run.arguments) {
            if (argument.rfind("--driverXML=", 0) != 0) continue;
            const std::string file = argument.substr(12);
            EXPECT_FALSE(fixture::exists(file.substr(0, file.rfind('/')))) << file;
        }
    }
    EXPECT_EQ(fixture::tmpEntries(), tmpBefore);
}

const std::string kAllRemovedButDesktop = uninstallingLine("QPRO/24.0/macuniversal") +
                                          uninstallingLine("ZILL/28.0/osx10-64") + uninstallingLine("ZLEG/10.0/osx10") +
                                          uninstallingLine("ZPHO/25.0/macuniversal");

const EngineCase kEngineCases[] = {
    {"EveryEngineSucceedsQuietly",
     [] {},
     {"--all"},
     kAllRemovedButDesktop,
     kStars + "Removed Products:\n" + summaryLine("QPRO/24.0/macuniversal") + summaryLine("ZILL/28.0/osx10-64") +
         summaryLine("ZLEG/10.0/osx10") + summaryLine("ZPHO/25.0/macuniversal"),
     0,
     5},
    {"EngineFailsQuietly",
     [] { fixture::makeFakeEngine(fixture::kQZBoxSetup, 7, kEngines); },
     {"--products=ZPHO"},
     uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Failed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"),
     1,
     1},
    {"NoInstallerEngineAtAll",
     [] {
         fixture::removeTree(fixture::kQZBoxSetup);
         fixture::removeTree(fixture::kQZCoreSetup);
     },
     {"--products=ZPHO,QPRO"},
     uninstallingLine("QPRO/24.0/macuniversal") + uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + summaryLine("QPRO/24.0/macuniversal") + kStars + "Failed Products:\n" +
         summaryLine("ZPHO/25.0/macuniversal"),
     3,
     1},
    {"MissingDesktopCommonEngineFallsBackToTheOneBesideTheApp",
     [] { fixture::removeTree(fixture::kQZBoxSetup); },
     {"--products=ZPHO"},
     uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"),
     0,
     1},
    {"InstallerEngineNotExecutable",
     [] { chmod(fixture::kQZBoxSetup, 0644); },
     {"--products=ZPHO"},
     uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Failed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"),
     1,
     0},
    {"InstallerEngineWorldWritable",
     [] { chmod(fixture::kQZBoxSetup, 0777); },
     {"--products=ZPHO"},
     uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Failed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"),
     1,
     0},
    {"DocumentRemoverNotExecutable",
     [] { chmod(documentRemoverPath().c_str(), 0644); },
     {"--products=QPRO,ZPHO"},
     uninstallingLine("QPRO/24.0/macuniversal") + uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/macuniversal") + kStars + "Failed Products:\n" +
         summaryLine("QPRO/24.0/macuniversal"),
     3,
     1},
    {"DocumentRemoverWorldWritable",
     [] { chmod(documentRemoverPath().c_str(), 0757); },
     {"--products=QPRO"},
     uninstallingLine("QPRO/24.0/macuniversal"),
     kStars + "Failed Products:\n" + summaryLine("QPRO/24.0/macuniversal"),
     1,
     0},
    {"DesktopUninstallerWorldWritable",
     [] { chmod(desktopUninstallerPath().c_str(), 0777); },
     {"--all"},
     kAllRemovedButDesktop,
     kStars + "Removed Products:\n" + summaryLine("QPRO/24.0/macuniversal") + summaryLine("ZILL/28.0/osx10-64") +
         summaryLine("ZLEG/10.0/osx10") + summaryLine("ZPHO/25.0/macuniversal") + kStars + "Failed Products:\n" +
         summaryLine("ZNBD/6.2.0/osx10-64"),
     3,
     4},
    {"DesktopUninstallerNotExecutable",
     [] { chmod(desktopUninstallerPath().c_str(), 0644); },
     {"--all"},
     kAllRemovedButDesktop,
     kStars + "Removed Products:\n" + summaryLine("QPRO/24.0/macuniversal") + summaryLine("ZILL/28.0/osx10-64") +
         summaryLine("ZLEG/10.0/osx10") + summaryLine("ZPHO/25.0/macuniversal") + kStars + "Failed Products:\n" +
         summaryLine("ZNBD/6.2.0/osx10-64"),
     3,
     4},
};

INSTANTIATE_TEST_SUITE_P(Cases, EngineCaseTest, ::testing::ValuesIn(kEngineCases),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Listings the disk fails while the driver folder is removed

std::string removalFailures(const std::string& log) {
    std::string found;
    for (size_t at = log.find("Failed to remove file."); at != std::string::npos;
         at = log.find("Failed to remove file.", at + 1))
        found += log.substr(at, log.find('\n', at) - at) + "\n";
    return found;
}

TEST(FailedFolderReadTest, OneFailedReadAnywhereLeavesNoDriverFolder) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    const std::vector<std::string> tmpBefore = fixture::tmpEntries();
    // The folder reads that find the products come first (a failure there stops the run before
    // any removal); the ones after them are the removal's. The first run makes the log folders
    // in the user's home, each read once to see that it is the empty one just made: the runs
    // counted find them made.
    fixture::runTool({"--list"});
    const unsigned long findingReads = fixture::runToolWithFault({"--list"}, "").calls["readdir"];
    const unsigned long reads = fixture::runToolWithFault({"--products=ZPHO"}, "").calls["readdir"];
    ASSERT_GT(reads, findingReads);
    for (unsigned long n = findingReads + 1; n <= reads; ++n) {
        fixture::writeFile(kLogFile, "");
        const std::string spec = "readdir:" + std::to_string(n) + ":EIO";
        fixture::FaultedRun run = fixture::runToolWithFault({"--products=ZPHO"}, spec);
        ASSERT_EQ(run.faults.size(), 1u) << spec;
        EXPECT_EQ(run.result.exitCode, 0) << spec;
        EXPECT_EQ(fixture::tmpEntries(), tmpBefore) << spec;
        EXPECT_EQ(removalFailures(fixture::readFile(kLogFile)), "") << spec;
    }
}

TEST(FailedFolderReadTest, DriverFolderThatCannotBeReadIsLoggedWithTheReason) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    fixture::writeFile(kLogFile, "");
    const std::vector<std::string> tmpBefore = fixture::tmpEntries();

    fixture::runTool({"--list"});  // makes the log folders, as above
    const unsigned long findingReads = fixture::runToolWithFault({"--list"}, "").calls["readdir"];
    fixture::FaultedRun run =
        fixture::runToolWithFault({"--products=ZPHO"}, "readdir:" + std::to_string(findingReads + 1) + "+:EIO");
    // The engine did its work: the product counts as removed whatever became of its folder.
    EXPECT_EQ(run.result.out,
              expectedConsole(uninstallingLine("ZPHO/25.0/macuniversal"),
                              kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"), 0));
    EXPECT_EQ(run.result.exitCode, 0);
    // Tried twice (a removal cut short once is finished by the second pass), then the folder
    // that stays is named with the reason.
    const std::string log = fixture::readFile(kLogFile);
    EXPECT_EQ(removalFailures(log),
              "Failed to remove file. Error: Input/output error\n"
              "Failed to remove file. Error: Input/output error\n");
    EXPECT_NE(log.find("Could not remove the temporary folder of the driver XML /tmp/"), std::string::npos) << log;
    EXPECT_NE(log.find(": Input/output error.\n"), std::string::npos) << log;
    EXPECT_EQ(fixture::tmpEntries().size(), tmpBefore.size() + 1);
}

}  // namespace
