// The removal engines as the built tool runs them: their noise never reaches the tool's
// output, the installer engine's temporary folder is gone afterwards whatever the engine did,
// and an engine that is missing, not executable or writable by anyone is a failed removal
// with the summary and exit code of one.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const std::string kEngines = "/tmp/engines.log";
const std::string kStars = std::string(50, '*') + "\n";
const std::string kNoise = "fake engine noise";

std::string expected(const std::string& lines, const std::string& output, int code) {
    return lines + output + "\n" + "OmbixUninstaller exiting with Return Code (" + std::to_string(code) + ")\n";
}
std::string uninstalling(const std::string& key) { return "Uninstalling (" + key + ")\n"; }
std::string line(const std::string& key) { return "        (" + key + ")\n"; }

std::vector<std::string> tmpEntries() {
    fixture::RunResult ls = fixture::run({"/bin/ls", "-A", "/tmp"});
    std::vector<std::string> entries;
    std::string::size_type at = 0;
    while (at < ls.out.size()) {
        const std::string::size_type end = ls.out.find('\n', at);
        entries.push_back(ls.out.substr(at, end - at));
        at = end == std::string::npos ? ls.out.size() : end + 1;
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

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
    const std::vector<std::string> tmpBefore = tmpEntries();

    fixture::RunResult result = fixture::runTool(c.args);
    EXPECT_EQ(result.out, expected(c.consoleLines, c.output, c.code));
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
    EXPECT_EQ(tmpEntries(), tmpBefore);
}

const std::string kAllRemovedButDesktop = uninstalling("QPRO/24.0/macuniversal") + uninstalling("ZILL/28.0/osx10-64") +
                                          uninstalling("ZLEG/10.0/osx10") + uninstalling("ZPHO/25.0/macuniversal");

const EngineCase kEngineCases[] = {
    {"EveryEngineSucceedsQuietly", [] {}, {"--all"}, kAllRemovedButDesktop,
     kStars + "Removed Products:\n" + line("QPRO/24.0/macuniversal") + line("ZILL/28.0/osx10-64") +
         line("ZLEG/10.0/osx10") + line("ZPHO/25.0/macuniversal"),
     0, 5},
    {"EngineFailsQuietly", [] { fixture::makeFakeEngine(fixture::kQZBoxSetup, 7, kEngines); }, {"--products=ZPHO"},
     uninstalling("ZPHO/25.0/macuniversal"), kStars + "Failed Products:\n" + line("ZPHO/25.0/macuniversal"), 1, 1},
    {"NoInstallerEngineAtAll",
     [] {
         fixture::removeTree(fixture::kQZBoxSetup);
         fixture::removeTree(fixture::kQZCoreSetup);
     },
     {"--products=ZPHO,QPRO"}, uninstalling("QPRO/24.0/macuniversal") + uninstalling("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + line("QPRO/24.0/macuniversal") + kStars + "Failed Products:\n" +
         line("ZPHO/25.0/macuniversal"),
     3, 1},
    {"MissingDesktopCommonEngineFallsBackToTheOneBesideTheApp",
     [] { fixture::removeTree(fixture::kQZBoxSetup); }, {"--products=ZPHO"}, uninstalling("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + line("ZPHO/25.0/macuniversal"), 0, 1},
    {"InstallerEngineNotExecutable", [] { chmod(fixture::kQZBoxSetup, 0644); }, {"--products=ZPHO"},
     uninstalling("ZPHO/25.0/macuniversal"), kStars + "Failed Products:\n" + line("ZPHO/25.0/macuniversal"), 1, 0},
    {"InstallerEngineWorldWritable", [] { chmod(fixture::kQZBoxSetup, 0777); }, {"--products=ZPHO"},
     uninstalling("ZPHO/25.0/macuniversal"), kStars + "Failed Products:\n" + line("ZPHO/25.0/macuniversal"), 1, 0},
    {"DocumentRemoverNotExecutable", [] { chmod(documentRemoverPath().c_str(), 0644); }, {"--products=QPRO,ZPHO"},
     uninstalling("QPRO/24.0/macuniversal") + uninstalling("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + line("ZPHO/25.0/macuniversal") + kStars + "Failed Products:\n" +
         line("QPRO/24.0/macuniversal"),
     3, 1},
    {"DocumentRemoverWorldWritable", [] { chmod(documentRemoverPath().c_str(), 0757); }, {"--products=QPRO"},
     uninstalling("QPRO/24.0/macuniversal"), kStars + "Failed Products:\n" + line("QPRO/24.0/macuniversal"), 1, 0},
    {"DesktopUninstallerWorldWritable", [] { chmod(desktopUninstallerPath().c_str(), 0777); }, {"--all"},
     kAllRemovedButDesktop,
     kStars + "Removed Products:\n" + line("QPRO/24.0/macuniversal") + line("ZILL/28.0/osx10-64") +
         line("ZLEG/10.0/osx10") + line("ZPHO/25.0/macuniversal") + kStars + "Failed Products:\n" +
         line("ZNBD/6.2.0/osx10-64"),
     3, 4},
    {"DesktopUninstallerNotExecutable", [] { chmod(desktopUninstallerPath().c_str(), 0644); }, {"--all"},
     kAllRemovedButDesktop,
     kStars + "Removed Products:\n" + line("QPRO/24.0/macuniversal") + line("ZILL/28.0/osx10-64") +
         line("ZLEG/10.0/osx10") + line("ZPHO/25.0/macuniversal") + kStars + "Failed Products:\n" +
         line("ZNBD/6.2.0/osx10-64"),
     3, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, EngineCaseTest, ::testing::ValuesIn(kEngineCases),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return info.param.name; });

}  // namespace
