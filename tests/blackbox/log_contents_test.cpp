// What the built tool's log file says about the machine and about the removal engines it ran:
// the environment header that opens a rolled-over log, and how an engine ended.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const std::string kEngines = "/tmp/engines.log";
const std::string kLogFile = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";

// ---------------------------------------------------------------------------------------------
// The environment header

// A log already past its roll-over size, so that the next run begins a new one with the header.
void fillLogPastRollOver() {
    std::string old;
    for (int i = 0; old.size() <= 10u * 1024 * 1024 + 4096; ++i)
        old += "12/01/26 10:00:00:000 [INFO] | old line " + std::to_string(i) + " of the previous runs\n";
    fixture::writeFile(kLogFile, old, 0666);
}

TEST(EnvironmentHeaderTest, DesktopApplicationWhoseVersionReadsEmptyKeepsItsLine) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeInfoPlist(std::string(fixture::kDesktopAppBundle) + "/Contents/Info.plist",
                            {{"CFBundleIdentifier", "com.ombix.Nimbara"},
                             {"CFBundleExecutable", "Nimbara"},
                             {"CFBundleName", "Nimbara"},
                             {"CFBundleShortVersionString", ""}},
                            false);
    fillLogPastRollOver();

    fixture::RunResult result = fixture::runTool({"--list"});
    EXPECT_EQ(result.exitCode, 0);
    const std::string log = fixture::readFile(kLogFile);
    ASSERT_NE(log.find(" | Bit: 64\n"), std::string::npos) << "no header was written";
    EXPECT_NE(log.find(" | NBX Version: \n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// An engine ended by a signal

struct EndedEngineCase {
    const char* name;
    std::string engine;  // where the engine that dies lies
    std::string signal;  // the name kill takes
    std::vector<std::string> args;
    std::string endRecord;     // the log record of its end
    std::string returnRecord;  // the record of a return code, which it must not get
};

void PrintTo(const EndedEngineCase& c, std::ostream* os) { *os << c.name; }

class EndedEngineTest : public ::testing::TestWithParam<EndedEngineCase> {};

TEST_P(EndedEngineTest, IsLoggedAsEndedByItsSignalNotByAReturnCode) {
    const EndedEngineCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(
        c.engine, "#!/bin/sh\necho RUN >> " + kEngines + "\necho END >> " + kEngines + "\nkill -" + c.signal + " $$\n",
        0755);
    fixture::RunResult result = fixture::runTool(c.args);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.out.find("Failed Products:"), std::string::npos) << result.out;

    const std::string log = fixture::readFile(kLogFile);
    // The tool's own path of an engine may differ in its folders ("//"), not in its name.
    const std::string name = c.engine.substr(c.engine.rfind('/'));
    EXPECT_NE(log.find(name + " was ended by signal " + c.endRecord + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(c.returnRecord), std::string::npos) << log;
}

const EndedEngineCase kEndedEngineCases[] = {
    {"InstallerEngine",
     fixture::kQZBoxSetup,
     "KILL",
     {"--products=ZPHO"},
     "9 (Killed).",
     "The QZPIM Setup Process return code is"},
    {"DocumentRemover",
     std::string(fixture::kDocumentProductBundle) + fixture::kDocumentRemoverSubPath,
     "TERM",
     {"--products=QPRO"},
     "15 (Terminated).",
     "remover tool has failed to remove the App with return code"},
    {"DesktopUninstaller",
     fixture::kDesktopUninstaller,
     "SEGV",
     {"--all"},
     "11 (Segmentation fault).",
     "The NBDA uninstallation process return code is"},
};

INSTANTIATE_TEST_SUITE_P(Engines, EndedEngineTest, ::testing::ValuesIn(kEndedEngineCases),
                         [](const ::testing::TestParamInfo<EndedEngineCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
