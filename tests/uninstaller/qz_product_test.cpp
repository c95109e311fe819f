/*
 * Tests QZProduct::uninstall against fake setup engines that the fixtures place on disk. Each fake
 * appends one entry per run to kRecord: its program, working folder, arguments, the driver XML it
 * was given, and the mode and owner of that XML's folder. The tests read these entries back and
 * check them. HookCapture gathers the log records, and SetUp snapshots /tmp so each test can check
 * that the removal left nothing behind. The cases cover how an exit status maps to a result, the
 * XML's contents, which engine is chosen, engines that are refused or cannot start, incomplete
 * product records, and failures while making or writing the driver file.
 */
#include "uninstaller/qz_product.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/mac_layout.h"

namespace {

// Fake engines append one entry per run here. Tests that expect no run check that the file yields
// no entries at all.
const char* const kRecord = "/var/root/engine-record.txt";

// The attribute map handed to uninstall. SAPCode, BaseVersion and Platform must reappear in the
// driver XML, and DisplayName does not.
const std::map<std::string, std::string> kProduct = {
    {"SAPCode", "ZPHS"}, {"BaseVersion", "25.0"}, {"Platform", "osx10-64"}, {"DisplayName", "Photo Studio"}};

// For "/a/b/Setup" this gives "/a/b". With no slash, find_last_of returns npos and substr keeps
// the whole string.
std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

class QZProductTest : public ::testing::Test {
protected:
    // The sandbox gives each test a fresh /tmp; what is in it at the start (the project, when
    // it lies below /tmp) is not the tool's.
    void SetUp() override { tmpBefore = fixture::tmpEntries(); }

    // What the removal left in /tmp.
    std::vector<std::string> leftInTmp() const { return fixture::newTmpEntries(tmpBefore); }

    // Entries already in /tmp before the test; leftInTmp reports only what was added since.
    std::vector<std::string> tmpBefore;
    // Declared before product, so it is constructed before the product and destroyed after it.
    fixture::HookCapture log;
    QZProduct product;
};

// One row of the exit-status table: the status the fake returns, the expected uninstall result,
// and the level and message expected in the log, where "%d" stands for that status.
struct StatusCase {
    int exitStatus;
    bool removed;
    int level;
    const char* message;
};

class QZProductStatusTest : public QZProductTest, public ::testing::WithParamInterface<StatusCase> {};

// Whatever the status, the engine runs once in its own folder with exactly two arguments, and the
// driver folder is gone afterwards.
TEST_P(QZProductStatusTest, JudgesTheEngineByItsExitStatusAndLeavesNoTemporaryFolder) {
    const StatusCase& c = GetParam();
    fixture::makeFakeEngine(fixture::kQZBoxSetup, c.exitStatus, kRecord);

    EXPECT_EQ(c.removed, product.uninstall(kProduct));

    auto runs = fixture::readEngineRuns(kRecord);
    ASSERT_EQ(1u, runs.size());
    const fixture::EngineRun& run = runs[0];
    EXPECT_EQ(folderOf(fixture::kQZBoxSetup), run.workingFolder);
    ASSERT_EQ(2u, run.arguments.size());
    EXPECT_EQ("--uninstall=1", run.arguments[0]);
    // Uppercase hex in 8-4-4-4-12 groups, 36 characters in all, which is the {36} used for both
    // path parts below.
    const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    // This strips the first 12 characters whether or not they are the prefix; the next line checks
    // separately that the prefix sits at position 0.
    const std::string driverPath = run.arguments[1].substr(std::string("--driverXML=").size());
    EXPECT_EQ(0u, run.arguments[1].find("--driverXML=/tmp/"));
    std::smatch m;
    // Two levels below /tmp: a 36-character folder holding a 36-character file.
    EXPECT_TRUE(std::regex_match(driverPath, std::regex("/tmp/([0-9A-F-]{36})/([0-9A-F-]{36})")));
    EXPECT_TRUE(std::regex_search(driverPath, m, guid));

    // The request file lay in a folder only root could enter.
    EXPECT_EQ("700", run.driverFolderMode);
    // Owner uid 0 is root, so together with mode 700 no other user can enter the folder.
    EXPECT_EQ("0", run.driverFolderOwner);

    EXPECT_EQ(leftInTmp(), std::vector<std::string>());
    // The first "%d" is replaced by the status: for 130 the expected text is "The return code from
    // the QZPIM Setup Process is (130). Successfully installed."
    EXPECT_TRUE(log.has(
        c.level, std::string(c.message).replace(std::string(c.message).find("%d"), 2, std::to_string(c.exitStatus))))
        << log.dump();
    EXPECT_TRUE(log.has(30, "QZ setup piciked from QZBox")) << log.dump();
    // Every record the product writes carries an empty tag.
    for (const auto& r : log.records()) EXPECT_EQ("", r.tag) << r.message;
}

// Statuses 0 and 130 count as a removal; 1, 2, 129 and 255 count as a failure. All six are logged
// at level 30, and the test names end in the status, e.g. "Exit130".
INSTANTIATE_TEST_SUITE_P(
    ExitStatuses, QZProductStatusTest,
    ::testing::Values(
        StatusCase{0, true, 30, "The return code from the QZPIM Setup Process is (%d). Successfully installed."},
        StatusCase{130, true, 30, "The return code from the QZPIM Setup Process is (%d). Successfully installed."},
        StatusCase{1, false, 30, "The QZPIM Setup Process return code is (%d).Stopping the installation process."},
        StatusCase{2, false, 30, "The QZPIM Setup Process return code is (%d).Stopping the installation process."},
        StatusCase{129, false, 30, "The QZPIM Setup Process return code is (%d).Stopping the installation process."},
        StatusCase{255, false, 30, "The QZPIM Setup Process return code is (%d).Stopping the installation process."}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return "Exit" + std::to_string(info.param.exitStatus); });

// The XML has the declaration, then ProductInfo with SAPCode, Platform and BaseVersion in that
// order, then an empty RequestInfo (self-closed or an open/close pair). Whitespace between
// elements is free.
TEST_F(QZProductTest, DriverXmlNamesTheProduct) {
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kRecord);
    ASSERT_TRUE(product.uninstall(kProduct));
    auto runs = fixture::readEngineRuns(kRecord);
    ASSERT_EQ(1u, runs.size());
    const std::string xml = runs[0].driverXml;
    const std::regex shape(
        "<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?>\\s*"
        "<DriverInfo>\\s*<ProductInfo>\\s*"
        "<SAPCode>ZPHS</SAPCode>\\s*<Platform>osx10-64</Platform>\\s*<BaseVersion>25.0</BaseVersion>\\s*"
        "</ProductInfo>\\s*<RequestInfo\\s*/?>(</RequestInfo>)?\\s*</DriverInfo>\\s*");
    EXPECT_TRUE(std::regex_match(xml, shape)) << xml;
}

// When both fakes exist, only the kQZBoxSetup one runs.
TEST_F(QZProductTest, PrefersTheDesktopCommonEngine) {
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kRecord);
    fixture::makeFakeEngine(fixture::kQZCoreSetup, 0, kRecord);
    EXPECT_TRUE(product.uninstall(kProduct));
    auto runs = fixture::readEngineRuns(kRecord);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(fixture::kQZBoxSetup, runs[0].program);
}

// A directory at the kQZBoxSetup path is passed over, and the kQZCoreSetup engine runs instead.
TEST_F(QZProductTest, AFolderNamedSetupIsNoEngine) {
    fixture::makeDirs(fixture::kQZBoxSetup);
    fixture::makeFakeEngine(fixture::kQZCoreSetup, 0, kRecord);
    EXPECT_TRUE(product.uninstall(kProduct));
    auto runs = fixture::readEngineRuns(kRecord);
    ASSERT_EQ(1u, runs.size());
    // The doubled slash is expected, so the program path is compared byte for byte as the product
    // builds it.
    EXPECT_EQ("/Applications/Utilities/Ombix Nimbara//QZCore/Setup", runs[0].program);
    EXPECT_EQ(folderOf(fixture::kQZCoreSetup), runs[0].workingFolder);
    EXPECT_TRUE(log.has(30, "QZ setup piciked from QZ core")) << log.dump();
    EXPECT_EQ(leftInTmp(), std::vector<std::string>());
}

// With no engine present, no temporary folder is made and uninstall returns false.
TEST_F(QZProductTest, WithoutAnyEngineNothingIsMadeAndTheRemovalFails) {
    EXPECT_FALSE(product.uninstall(kProduct));
    EXPECT_TRUE(log.has(30, "Failed to uninstall QZ media (ZPHS, 25.0), library not initialized properly ..."))
        << log.dump();
    EXPECT_EQ(leftInTmp(), std::vector<std::string>());
}

// Mode 0644 has no execute bit, so the launch fails before the fake can record a run.
TEST_F(QZProductTest, AnEngineThatCannotBeStartedIsAFailedRemoval) {
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kRecord, 0644);
    EXPECT_FALSE(product.uninstall(kProduct));
    EXPECT_TRUE(fixture::readEngineRuns(kRecord).empty());
    EXPECT_TRUE(log.has(50, "Failed to launch the QZPIM Setup process.Stopping the installation process."))
        << log.dump();
    EXPECT_EQ(leftInTmp(), std::vector<std::string>());
}

TEST_F(QZProductTest, AnEngineOthersCanWriteIsNeverRun) {
    // Mode 0757 lets others write the file; it is refused before launch, and the generic launch
    // failure is logged as well.
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kRecord, 0757);
    EXPECT_FALSE(product.uninstall(kProduct));
    EXPECT_TRUE(fixture::readEngineRuns(kRecord).empty());
    EXPECT_TRUE(log.contains("can be written by users other than its owner and group")) << log.dump();
    EXPECT_TRUE(log.has(50, "Failed to launch the QZPIM Setup process.Stopping the installation process."));
    EXPECT_EQ(leftInTmp(), std::vector<std::string>());
}

TEST_F(QZProductTest, AGroupWritableEngineStillRuns) {
    // Group write alone (0775) does not stop the engine.
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kRecord, 0775);
    EXPECT_TRUE(product.uninstall(kProduct));
    EXPECT_EQ(1u, fixture::readEngineRuns(kRecord).size());
}

// The four records lack a SAPCode, a BaseVersion, or both, or carry an empty SAPCode. In the log
// messages the missing field shows as empty inside the parentheses.
TEST_F(QZProductTest, ARecordWithoutAttributesDoesNotStopTheRun) {
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kRecord);
    // Without a code or a version the request would name no product: the engine never gets it.
    const std::vector<std::map<std::string, std::string>> records{
        {},
        {{"BaseVersion", "25.0"}, {"Platform", "osx10"}},
        {{"SAPCode", "ZPHS"}, {"Platform", "osx10"}},
        {{"SAPCode", ""}, {"BaseVersion", "25.0"}, {"Platform", "osx10"}}};
    for (const auto& record : records) EXPECT_FALSE(product.uninstall(record));
    EXPECT_TRUE(fixture::readEngineRuns(kRecord).empty());
    EXPECT_TRUE(log.has(50, "Failed to uninstall QZ media (, 25.0), the product has no SAP code.")) << log.dump();
    EXPECT_TRUE(log.has(50, "Failed to uninstall QZ media (ZPHS, ), the product has no base version.")) << log.dump();
    EXPECT_EQ(leftInTmp(), std::vector<std::string>());
}

TEST_F(QZProductTest, ATmpLinkThatIsNotTheSystemsGetsNoDriverFileAndTheReasonIsLogged) {
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kRecord);
    // Gives /tmp itself (not a target it may link to) a non-root owner, uid 501 and gid 20. The
    // product then refuses to make its folder, and the logged reason is the text of ELOOP.
    ASSERT_EQ(0, lchown("/tmp", 501, 20));
    const bool removed = product.uninstall(kProduct);
    // Ownership is restored before any expectation, so a failed check cannot leave /tmp changed
    // for later tests.
    ASSERT_EQ(0, lchown("/tmp", 0, 0));
    EXPECT_FALSE(removed);
    EXPECT_TRUE(fixture::readEngineRuns(kRecord).empty());
    EXPECT_TRUE(
        log.has(50, "Could not make the temporary folder for the driver XML: Too many levels of symbolic links."))
        << log.dump();
    EXPECT_TRUE(log.has(30, "Failed to uninstall QZ media (ZPHS, 25.0), library not initialized properly ..."))
        << log.dump();
    EXPECT_EQ(leftInTmp(), std::vector<std::string>());
}

TEST_F(QZProductTest, ADriverFileThatCannotBeWrittenFailsTheRemovalWithTheReasonInTheLog) {
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kRecord);
    {
        // The block scope ends the full state before the checks below, so leftInTmp reads a normal
        // /tmp again.
        fixture::FullTmp full;
        EXPECT_FALSE(product.uninstall(kProduct));
    }
    EXPECT_TRUE(fixture::readEngineRuns(kRecord).empty());
    const std::regex reason(
        "Could not write the driver XML /tmp/[0-9A-F-]{36}/[0-9A-F-]{36}: No space left on device\\.");
    bool logged = false;
    // The path holds random GUIDs, so the records are scanned with a regex instead of using has(),
    // which needs the exact text.
    for (const auto& r : log.records()) logged = logged || (r.level == 50 && std::regex_match(r.message, reason));
    EXPECT_TRUE(logged) << log.dump();
    EXPECT_EQ(leftInTmp(), std::vector<std::string>());
}

}  // namespace
