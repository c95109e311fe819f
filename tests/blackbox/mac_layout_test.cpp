// The built tool on the Mac's own folder layout, where "/tmp", "/var" and "/etc" are root's
// links into "/private": removals through either installer engine, by --all and by a
// configuration file all hand the engine a driver file below the system's "/tmp" link and
// leave nothing there, and a driver file that cannot be written there is a failed removal whose
// reason is logged; a second instance meets the first; root's and the console user's logs are
// written through the links.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/mac_layout.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::kStars;
using fixture::summaryLine;
using fixture::uninstallingLine;

const std::string kEngines = "/var/root/engines.log";
const std::string kGate = "/var/root/engine.gate";

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

const std::string kZphoRemoved =
    expectedConsole(uninstallingLine("ZPHO/25.0/macuniversal"),
                    kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"), 0);

class MacLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture::hasMacLayout());
        fixture::buildFixtureMachine("", kEngines);
        tmpBefore_ = fixture::tmpEntries();
    }

    // Every installer-engine run was handed a driver file in a folder of root's alone below the
    // system's "/tmp", the folder is gone, and nothing else is left in "/tmp". Returns the runs.
    std::vector<fixture::EngineRun> checkedRuns() const {
        const std::vector<fixture::EngineRun> runs = fixture::readEngineRuns(kEngines);
        for (const fixture::EngineRun& run : runs) {
            for (const std::string& argument : run.arguments) {
                if (argument.rfind("--driverXML=", 0) != 0) continue;
                const std::string file = argument.substr(12);
                EXPECT_EQ(file.rfind("/tmp/", 0), 0u) << file;
                EXPECT_EQ(run.driverFolderMode, "700") << file;
                EXPECT_EQ(run.driverFolderOwner, "0") << file;
                EXPECT_NE(run.driverXml.find("<DriverInfo>"), std::string::npos) << run.driverXml;
                EXPECT_FALSE(fixture::exists(folderOf(file))) << file;
            }
        }
        EXPECT_EQ(fixture::newTmpEntries(tmpBefore_), std::vector<std::string>());
        return runs;
    }

private:
    std::vector<std::string> tmpBefore_;
};

struct EngineCase {
    const char* name;
    bool desktopCommonEngine;  // else only the engine beside the desktop application is there
    const char* engineFolder;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class MacLayoutEngineTest : public MacLayoutTest, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(MacLayoutEngineTest, RemovesThroughTheEngineWithADriverFileBelowTmp) {
    const EngineCase& c = GetParam();
    if (!c.desktopCommonEngine) fixture::removeTree(fixture::kQZBoxSetup);

    fixture::RunResult result = fixture::runTool({"--products=ZPHO"});
    EXPECT_EQ(result.out, kZphoRemoved);
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<fixture::EngineRun> runs = checkedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].workingFolder, c.engineFolder);
    ASSERT_EQ(runs[0].arguments.size(), 2u);
    EXPECT_NE(runs[0].driverXml.find("<SAPCode>ZPHO</SAPCode>"), std::string::npos) << runs[0].driverXml;
}

const EngineCase kEngineCases[] = {
    {"DesktopCommonEngine", true, "/Library/Application Support/Ombix/Ombix Desktop Common/QZBox"},
    {"EngineBesideTheDesktopApplication", false, "/Applications/Utilities/Ombix Nimbara/QZCore"},
};

INSTANTIATE_TEST_SUITE_P(Engines, MacLayoutEngineTest, ::testing::ValuesIn(kEngineCases),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return info.param.name; });

TEST_F(MacLayoutTest, AllRemovesEveryProduct) {
    fixture::RunResult result = fixture::runTool({"--all"});
    EXPECT_EQ(result.out, fixture::standardAllRemovedConsole());
    EXPECT_EQ(result.exitCode, 0);
    // The document product's remover, three installer-engine runs, the desktop uninstaller.
    EXPECT_EQ(checkedRuns().size(), 5u);
}

// A configuration file read through each of the links, and through "/private" itself.
TEST_F(MacLayoutTest, AConfigurationFileRemovesWhatItNames) {
    const std::string config =
        "<UninstallXML><UninstallInfo><Products>"
        "<Product><SAPCode>ZPHO</SAPCode><BaseVersion>25.0</BaseVersion></Product>"
        "<Product><SAPCode>ZLEG</SAPCode><BaseVersion>10.0</BaseVersion></Product>"
        "</Products></UninstallInfo></UninstallXML>";
    for (const char* path : {"/tmp/config.xml", "/var/root/config.xml", "/etc/config.xml", "/private/tmp/other.xml"}) {
        SCOPED_TRACE(path);
        fixture::writeFile(path, config);
        fixture::RunResult result = fixture::runTool({std::string("--uninstallConfigPath=") + path});
        EXPECT_EQ(result.out,
                  expectedConsole(uninstallingLine("ZLEG/10.0/osx10") + uninstallingLine("ZPHO/25.0/macuniversal"),
                                  kStars + "Removed Products:\n" + summaryLine("ZLEG/10.0/osx10") +
                                      summaryLine("ZPHO/25.0/macuniversal"),
                                  0));
        EXPECT_EQ(result.exitCode, 0);
        fixture::removeTree(path);
    }
    EXPECT_EQ(checkedRuns().size(), 8u);
}

// Two instances at once: the one that gets to run is held inside its installer engine, so the
// other one meets it and is the first to end.
TEST_F(MacLayoutTest, ASecondInstanceMeetsTheFirstAndExitsWithFive) {
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kEngines, 0755, kGate);
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<fixture::RunResult> results;
    std::vector<std::thread> instances;
    {
        fixture::EngineGate gate(kGate);
        for (int i = 0; i < 2; ++i) {
            instances.emplace_back([&] {
                fixture::RunResult result = fixture::runTool({"--products=ZPHO"});
                std::lock_guard<std::mutex> lock(mutex);
                results.push_back(result);
                ended.notify_all();
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return !results.empty(); });
    }
    for (std::thread& instance : instances) instance.join();

    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].out, expectedConsole("Another instance of OmbixUninstaller is already running.\n", "", 5));
    EXPECT_EQ(results[0].exitCode, 5);
    EXPECT_EQ(results[1].out, kZphoRemoved);
    EXPECT_EQ(results[1].exitCode, 0);
    EXPECT_EQ(checkedRuns().size(), 1u);
}

// "/tmp" full: the removal fails, and the log says why.
TEST_F(MacLayoutTest, ADriverFileThatCannotBeWrittenIsAFailedRemovalWithTheReasonInTheLog) {
    fixture::setConsoleUser("root");
    fixture::RunResult result;
    {
        fixture::FullTmp full;
        result = fixture::runTool({"--products=ZPHO"});
    }
    EXPECT_EQ(result.out, expectedConsole(uninstallingLine("ZPHO/25.0/macuniversal"),
                                          kStars + "Failed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"), 1));
    EXPECT_EQ(result.exitCode, 1);
    const std::string log = fixture::readFile("/var/root/Library/Logs/Nimbara/NBX/QRApp.log");
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Could not write the driver XML /tmp/[0-9A-F-]{36}/[0-9A-F-]{36}: No space left on device\\.")))
        << log;
    EXPECT_TRUE(checkedRuns().empty());
}

struct LogCase {
    const char* name;
    const char* consoleUser;
    const char* log;          // as the tool names it
    const char* privatePath;  // the same file below "/private", or null
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class MacLayoutLogTest : public MacLayoutTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(MacLayoutLogTest, TheRemovalIsLoggedThroughTheLinks) {
    const LogCase& c = GetParam();
    fixture::setConsoleUser(c.consoleUser);

    fixture::RunResult result = fixture::runTool({"--products=ZPHO"});
    EXPECT_EQ(result.out, kZphoRemoved);
    EXPECT_EQ(result.exitCode, 0);

    struct stat st;
    ASSERT_EQ(lstat(c.log, &st), 0) << c.log;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::string log = fixture::readFile(c.log);
    const std::vector<std::string> inOrder = {
        "Command used : " + fixture::toolPath() + " --products=ZPHO",
        "QZ setup piciked from QZBox",
        "The return code from the QZPIM Setup Process is (0). Successfully installed.",
        "OmbixUninstaller exiting with Return Code (0)",
    };
    std::string::size_type at = 0;
    for (const std::string& text : inOrder) {
        const std::string::size_type found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << log;
        at = found + text.size();
    }
    EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
    if (c.privatePath != nullptr) {
        EXPECT_EQ(fixture::readFile(c.privatePath), log);
    }
    checkedRuns();
}

const LogCase kLogCases[] = {
    {"RootWithoutConsoleUser", "root", "/var/root/Library/Logs/Nimbara/NBX/QRApp.log",
     "/private/var/root/Library/Logs/Nimbara/NBX/QRApp.log"},
    {"ConsoleUser", "tester", "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Logs, MacLayoutLogTest, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase>& info) { return info.param.name; });

}  // namespace
