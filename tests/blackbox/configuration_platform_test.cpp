// The built tool on an uninstall-configuration file whose products name a platform, on a
// machine where one base version is installed for two platforms: the platform named is the one
// removed, a platform with nothing installed is not found (named by code and version only, as
// every not-found product is), and without a platform the first platform in record order is
// taken as before.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::kStars;
using fixture::summaryLine;
using fixture::uninstallingLine;

const std::string kEngines = "/tmp/engines.log";
const std::string kConfig = "/tmp/config.xml";

// ZPHO 25.0 recorded twice, for "osx10" (32-bit family) and "osx10-64", with a fake engine.
void buildTwoPlatformMachine() {
    fixture::PimDatabase db;
    for (const auto& platform :
         std::vector<std::pair<std::string, std::string>>{{"osx10", "32Bit"}, {"osx10-64", "64Bit"}}) {
        fixture::RecordedProduct phozo;
        phozo.sapCode = "ZPHO";
        phozo.version = "25.0.1";
        phozo.family = platform.second;
        phozo.installDir = "/Applications/Ombix Phozo " + platform.first;
        phozo.meta = {{"Platform", platform.first}, {"Name", "Ombix Phozo"}, {"BaseVersion", "25.0"}};
        fixture::addRecordedProduct(db, phozo);
    }
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kEngines);
}

std::string product(const std::string& platformElement) {
    return "<Product><SAPCode>ZPHO</SAPCode><BaseVersion>25.0</BaseVersion>" + platformElement + "</Product>";
}

std::string config(const std::string& products) {
    return "<UninstallXML><UninstallInfo><Products>" + products + "</Products></UninstallInfo></UninstallXML>";
}

// The Platform of every driver file the engine was given, in order.
std::vector<std::string> removedPlatforms() {
    std::vector<std::string> platforms;
    for (const fixture::EngineRun& run : fixture::readEngineRuns(kEngines)) {
        const size_t start = run.driverXml.find("<Platform>");
        const size_t end = run.driverXml.find("</Platform>");
        if (start == std::string::npos || end == std::string::npos) continue;
        platforms.push_back(run.driverXml.substr(start + 10, end - start - 10));
    }
    return platforms;
}

struct PlatformCase {
    const char* name;
    std::string content;
    std::vector<std::string> removed;
    std::string consoleLines;
    std::string output;
    int code;
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class ConfigurationPlatformTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(ConfigurationPlatformTest, RemovesTheRecordOfTheNamedPlatform) {
    const PlatformCase& c = GetParam();
    buildTwoPlatformMachine();
    fixture::writeFile(kConfig, c.content);
    const fixture::RunResult result = fixture::runTool({"--uninstallConfigPath=" + kConfig});
    EXPECT_EQ(result.out, expectedConsole(c.consoleLines, c.output, c.code));
    EXPECT_EQ(result.exitCode, c.code);
    EXPECT_EQ(removedPlatforms(), c.removed);
}

const PlatformCase kPlatformCases[] = {
    {"SecondPlatformNamed",
     config(product("<Platform>osx10-64</Platform>")),
     {"osx10-64"},
     uninstallingLine("ZPHO/25.0/osx10-64"),
     kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/osx10-64"),
     0},
    {"FirstPlatformNamed",
     config(product("<Platform>osx10</Platform>")),
     {"osx10"},
     uninstallingLine("ZPHO/25.0/osx10"),
     kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/osx10"),
     0},
    // An XML listing given back names both, and both are removed.
    {"BothNamed",
     config(product("<Platform>osx10</Platform>") + product("<Platform>osx10-64</Platform>")),
     {"osx10", "osx10-64"},
     uninstallingLine("ZPHO/25.0/osx10") + uninstallingLine("ZPHO/25.0/osx10-64"),
     kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/osx10") + summaryLine("ZPHO/25.0/osx10-64"),
     0},
    {"PlatformNotInstalled",
     config(product("<Platform>macarm64</Platform>")),
     {},
     "",
     kStars + "Products Not found:\n" + summaryLine("ZPHO/25.0") +
         "Use --list command to list all the installed products\n",
     2},
    // The platform selects, but a not-found line names code and version only: after an empty
    // version it would read as one.
    {"PlatformOfAnEmptyVersion",
     config("<Product><SAPCode>NOPE</SAPCode><BaseVersion></BaseVersion><Platform>osx10</Platform></Product>"),
     {},
     "",
     kStars + "Products Not found:\n" + summaryLine("NOPE") + "Use --list command to list all the installed products\n",
     2},
    {"NoPlatformTakesTheFirst",
     config(product("")),
     {"osx10"},
     uninstallingLine("ZPHO/25.0/osx10"),
     kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/osx10"),
     0},
    {"EmptyPlatformTakesTheFirst",
     config(product("<Platform></Platform>")),
     {"osx10"},
     uninstallingLine("ZPHO/25.0/osx10"),
     kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/osx10"),
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationPlatformTest, ::testing::ValuesIn(kPlatformCases),
                         [](const ::testing::TestParamInfo<PlatformCase>& info) { return info.param.name; });

}  // namespace
