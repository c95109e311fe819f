/*
 * Drives UninstallCmdRunner from a parsed processor over an InstalledProductsIndex built from
 * records in memory. A factory gives each record its removal strategy. ScriptedProduct stands in
 * for real removal: it notes each call in order and returns a preset result per SAP code. exitCode
 * turns execute() into an exit code as main does. The tests pin the order of removals, the starred
 * output blocks, the exit codes for full, partial and failed removal and for missing products, how
 * ZNBD is handled in filters and with --all, config-file selection, and list output as XML or a
 * table.
 */
#include "uninstaller/uninstall_cmd_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/expected_texts.h"
#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

// Returns a shared_ptr because the runner shares ownership of the processor with its creator.
std::shared_ptr<UninstallCmdProcessor> process(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"/usr/local/bin/OmbixUninstaller"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return std::make_shared<UninstallCmdProcessor>(static_cast<int>(argv.size()), argv.data());
}

// --help outranks --version and --list, and the usage text replaces whatever output held.
TEST(UninstallCmdRunnerTest, HelpReplacesOutputWithUsage) {
    UninstallCmdRunner runner(process({"--help", "--version", "--list"}));
    runner.output = "earlier text";
    EXPECT_TRUE(runner.execute());
    EXPECT_TRUE(runner.success);
    EXPECT_EQ(runner.output, UninstallCmdProcessor::getUsage());
}

// --version outranks --list.
TEST(UninstallCmdRunnerTest, VersionWinsOverList) {
    UninstallCmdRunner runner(process({"--version", "--list"}));
    EXPECT_TRUE(runner.execute());
    EXPECT_EQ(runner.output, fixture::kVersionText);
}

TEST(UninstallCmdRunnerTest, SharesTheProcessorWithItsCreator) {
    auto processor = process({"--help"});
    UninstallCmdRunner runner(processor);
    EXPECT_EQ(runner.processor, processor);
    // One count is the local pointer and the other is the runner's copy, so the runner keeps this
    // same object.
    EXPECT_EQ(processor.use_count(), 2);
}

// A removal strategy of the tests' own: removes a product unless its code is set to fail, and
// notes the order in which products were taken.
class ScriptedProduct : public BaseProduct {
public:
    // calls points into the fixture's vector, which must outlive every product made from it.
    ScriptedProduct(std::vector<std::string>* calls, bool result) : calls_(calls), result_(result) {}
    // at() throws on a missing key; every record built by installed() carries both SAPCode and
    // BaseVersion.
    bool uninstall(const std::map<std::string, std::string>& attributes) override {
        calls_->push_back(attributes.at("SAPCode") + "/" + attributes.at("BaseVersion"));
        return result_;
    }

private:
    std::vector<std::string>* calls_;
    bool result_;
};

// CodexVersion is the base version plus ".7", so "6.1" lists as "6.1.7". DisplayName defaults to
// the code plus " App".
InstalledAppRecord installed(const std::string& code, const std::string& version, const std::string& platform,
                             int type = 1, const std::string& name = "") {
    InstalledAppRecord record;
    record.attributes = {{"SAPCode", code},
                         {"BaseVersion", version},
                         {"Platform", platform},
                         {"CodexVersion", version + ".7"},
                         {"DisplayName", name.empty() ? code + " App" : name}};
    record.installerType = type;
    record.isVisible = true;
    return record;
}

// A machine with two recorded products (one in two versions), the desktop application, the
// document product and a hidden service.
std::vector<InstalledAppRecord> standardRecords() {
    // Type 0 gets no strategy from the factory, and this record is also marked not visible.
    InstalledAppRecord service = installed("ZNBDODS", "6.1", "osx10-64", 0);
    service.isVisible = false;
    // ABCD 2.0 comes before 1.0 here, so the tests show that the runner orders records itself.
    return {installed("ABCD", "2.0", "osx10-64"),
            installed("ABCD", "1.0", "osx10-64"),
            installed("EFGH", "3.0", "macuniversal"),
            installed("ZNBD", "6.1", "osx10-64", 4, "Nimbara Desktop"),
            service,
            installed("QPRO", "24.1", "macuniversal", 2, "Quillon")};
}

class RunnerUninstallTest : public ::testing::Test {
protected:
    // Each call replaces processor_, but calls_ is not cleared. A second runner in one test
    // therefore adds to the first one's calls.
    std::unique_ptr<UninstallCmdRunner> makeRunner(const std::vector<std::string>& args,
                                                   std::vector<InstalledAppRecord> records = standardRecords()) {
        processor_ = process(args);
        EXPECT_TRUE(processor_->valid) << processor_->message;
        return std::unique_ptr<UninstallCmdRunner>(new UninstallCmdRunner(
            processor_, std::unique_ptr<InstalledProductsIndex>(new InstalledProductsIndex(records)),
            [this](const InstalledAppRecord& record) -> std::shared_ptr<BaseProduct> {
                // A null strategy means the record cannot be removed.
                if (record.installerType == 0) return nullptr;
                // The strategy succeeds unless the record's code is in failing_.
                return std::make_shared<ScriptedProduct>(&calls_, failing_.count(record.get("SAPCode")) == 0);
            }));
    }

    // The exit code main would give after execute().
    static int exitCode(UninstallCmdRunner& runner) { return runner.execute() ? kExitSuccess : runner.getReturnCode(); }

    std::shared_ptr<UninstallCmdProcessor> processor_;
    std::vector<std::string> calls_;
    std::set<std::string> failing_;
    fixture::HookCapture capture_;
};

// Each output block starts with a line of 50 stars.
const std::string kStars = std::string(50, '*') + "\n";

// The filter names EFGH first, yet ABCD goes first. Only ABCD 1.0 is taken although 2.0 is
// installed, and each entry prints as code/version/platform, indented eight spaces.
TEST_F(RunnerUninstallTest, TwoInstalledProductsBothRemoved) {
    auto runner = makeRunner({"--products=EFGH,ABCD#1.0"});
    EXPECT_EQ(exitCode(*runner), kExitSuccess);
    EXPECT_EQ(calls_, (std::vector<std::string>{"ABCD/1.0", "EFGH/3.0"}));
    EXPECT_TRUE(capture_.has(30, "Uninstalling (ABCD/1.0/osx10-64)")) << capture_.dump();
    EXPECT_EQ(runner->output,
              kStars + "Removed Products:\n        (ABCD/1.0/osx10-64)\n        (EFGH/3.0/macuniversal)\n");
}

// One removal and one failure gives kExitPartialFailure with the Removed block before the Failed
// block; two failures give kExitFailure.
TEST_F(RunnerUninstallTest, OneRemovedOneFailedIsThreeBothFailedIsOne) {
    failing_ = {"EFGH"};
    auto mixed = makeRunner({"--products=EFGH,ABCD#2.0"});
    EXPECT_EQ(exitCode(*mixed), kExitPartialFailure);
    EXPECT_EQ(mixed->output, kStars + "Removed Products:\n        (ABCD/2.0/osx10-64)\n" + kStars +
                                 "Failed Products:\n        (EFGH/3.0/macuniversal)\n");
    failing_ = {"EFGH", "ABCD"};
    auto failed = makeRunner({"--products=EFGH,ABCD#2.0"});
    EXPECT_EQ(exitCode(*failed), kExitFailure);
}

// ZNBD in a filter fails the whole run before any removal, and only its code is listed.
TEST_F(RunnerUninstallTest, DesktopAppInTheFilterIsRefusedWithoutRemovingAnything) {
    auto runner = makeRunner({"--products=ABCD,ZNBD#6.1"});
    EXPECT_EQ(exitCode(*runner), kExitFailure);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(capture_.has(30,
                             "ZNBD (Nimbara Desktop) cannot be mentioned as part of products filter, Use --all "
                             "to clean up ZNBD"));
    EXPECT_EQ(runner->output, kStars + "Failed Products:\n        (ZNBD)\n");
}

// One version that is not installed (9.9) blocks the installed 1.0 too, so nothing is queued.
TEST_F(RunnerUninstallTest, MissingVersionWithoutSkipRemovesNothing) {
    auto runner = makeRunner({"--products=ABCD#1.0#9.9"});
    EXPECT_EQ(exitCode(*runner), kExitNotInstalled);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(runner->products.empty());
    EXPECT_EQ(runner->output, kStars +
                                  "Products Not found:\n        (ABCD/9.9)\n"
                                  "Use --list command to list all the installed products\n");
}

// "ABCD#" gives an empty version, reported as "(ABCD)". With skipping, that entry is dropped,
// never turned into a record with empty attributes.
TEST_F(RunnerUninstallTest, EmptyVersionIsNotFoundNeverABlankRecord) {
    auto runner = makeRunner({"--products=ABCD#"});
    EXPECT_EQ(exitCode(*runner), kExitNotInstalled);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(runner->output,
              kStars + "Products Not found:\n        (ABCD)\nUse --list command to list all the installed products\n");

    auto skipping = makeRunner({"--products=ABCD#,EFGH", "--skipNotInstalled"});
    EXPECT_EQ(exitCode(*skipping), kExitSuccess);
    EXPECT_EQ(calls_, (std::vector<std::string>{"EFGH/3.0"}));
    for (const auto& entry : skipping->products) EXPECT_FALSE(entry.first.get("SAPCode").empty());
}

// Skipping a missing product still makes a failed run exit kExitNotInstalled, but the not-found
// block is left out.
TEST_F(RunnerUninstallTest, SkippedMissingProductWithAFailureExitsTwoWithoutTheNotFoundBlock) {
    failing_ = {"EFGH"};
    auto runner = makeRunner({"--products=EFGH,NONE", "--skipNotInstalled"});
    EXPECT_EQ(exitCode(*runner), kExitNotInstalled);
    EXPECT_EQ(runner->output, kStars + "Failed Products:\n        (EFGH/3.0/macuniversal)\n");
}

TEST_F(RunnerUninstallTest, SkippedMissingProductWithEveryOtherRemovedSucceeds) {
    auto runner = makeRunner({"--products=EFGH,NONE", "--skipNotInstalled"});
    EXPECT_EQ(exitCode(*runner), kExitSuccess);
    EXPECT_EQ(runner->output, kStars + "Removed Products:\n        (EFGH/3.0/macuniversal)\n");
}

// When every named product is missing and skipped, the run logs "Nothing to uninstall" and prints
// nothing.
TEST_F(RunnerUninstallTest, OnlyMissingProductsSkippedIsNothingToUninstall) {
    auto runner = makeRunner({"--products=NONE", "--skipNotInstalled"});
    EXPECT_EQ(exitCode(*runner), kExitNotInstalled);
    EXPECT_TRUE(capture_.has(30, "Nothing to uninstall"));
    EXPECT_EQ(runner->output, "");
}

TEST_F(RunnerUninstallTest, AllOnAnEmptyMachineSucceeds) {
    auto runner = makeRunner({"--all"}, {});
    EXPECT_EQ(exitCode(*runner), kExitSuccess);
    EXPECT_EQ(runner->output, "");
}

// Codes go in order with ZNBD last, and the hidden type-0 service is never taken. ZNBD's removal
// is neither logged as "Uninstalling" nor listed in the output.
TEST_F(RunnerUninstallTest, AllRemovesTheDesktopAppLastAndListsItNowhereWhenItGoes) {
    auto runner = makeRunner({"--all"});
    EXPECT_EQ(exitCode(*runner), kExitSuccess);
    EXPECT_EQ(calls_, (std::vector<std::string>{"ABCD/1.0", "ABCD/2.0", "EFGH/3.0", "QPRO/24.1", "ZNBD/6.1"}));
    EXPECT_FALSE(capture_.contains("Uninstalling (ZNBD"));
    EXPECT_EQ(runner->output.find("ZNBD"), std::string::npos) << runner->output;
}

// When ZNBD fails after every other product is removed, the run exits kExitPartialFailure. When
// ZNBD is the only product and fails, the run exits kExitFailure.
TEST_F(RunnerUninstallTest, AllFailsWhenTheDesktopAppIsNotRemoved) {
    failing_ = {"ZNBD"};
    auto runner = makeRunner({"--all"});
    EXPECT_EQ(exitCode(*runner), kExitPartialFailure);
    EXPECT_EQ(calls_.back(), "ZNBD/6.1");
    EXPECT_NE(runner->output.find(kStars + "Failed Products:\n        (ZNBD/6.1/osx10-64)\n"), std::string::npos)
        << runner->output;

    auto alone = makeRunner({"--all"}, {installed("ZNBD", "6.1", "osx10-64", 4)});
    EXPECT_EQ(exitCode(*alone), kExitFailure);
}

TEST_F(RunnerUninstallTest, AllLeavesTheDesktopAppWhenAnotherProductFails) {
    failing_ = {"ABCD"};
    auto runner = makeRunner({"--all"});
    EXPECT_EQ(exitCode(*runner), kExitPartialFailure);
    // The desktop application is not removed while products that depend on it remain.
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "ZNBD/6.1"), 0);
}

// Writes a config file wrapping the given Product elements and passes its path after any extra
// flags.
class RunnerConfigTest : public RunnerUninstallTest {
protected:
    std::unique_ptr<UninstallCmdRunner> makeConfigRunner(const std::string& products,
                                                         std::vector<std::string> extra = {}) {
        fixture::writeFile("/tmp/uninstall.xml", "<UninstallXML><UninstallInfo><Products>" + products +
                                                     "</Products></UninstallInfo></UninstallXML>");
        extra.push_back("--uninstallConfigPath=/tmp/uninstall.xml");
        return makeRunner(extra);
    }
    static std::string product(const std::string& code, const std::string& version) {
        return "<Product><SAPCode>" + code + "</SAPCode><BaseVersion>" + version + "</BaseVersion></Product>";
    }
};

// Entries from the file are ordered like filter entries, ABCD before EFGH.
TEST_F(RunnerConfigTest, SelectsTheNamedVersions) {
    auto runner = makeConfigRunner(product("EFGH", "3.0") + product("ABCD", "2.0"));
    EXPECT_EQ(exitCode(*runner), kExitSuccess);
    EXPECT_EQ(calls_, (std::vector<std::string>{"ABCD/2.0", "EFGH/3.0"}));
}

TEST_F(RunnerConfigTest, DesktopAppIsRefusedAsInTheFilter) {
    auto runner = makeConfigRunner(product("ABCD", "2.0") + product("ZNBD", "6.1"));
    EXPECT_EQ(exitCode(*runner), kExitFailure);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(capture_.has(30,
                             "ZNBD (Nimbara Desktop) cannot be mentioned as part of products filter, Use --all "
                             "to clean up ZNBD"));
    EXPECT_EQ(runner->output, kStars + "Failed Products:\n        (ZNBD)\n");
}

TEST_F(RunnerConfigTest, MissingProductIsSkippedAndNotRecordedWithSkip) {
    auto runner = makeConfigRunner(product("NONE", "1.0") + product("ABCD", "2.0"), {"--skipNotInstalled"});
    EXPECT_EQ(exitCode(*runner), kExitSuccess);
    EXPECT_TRUE(runner->notFound.empty());
    EXPECT_EQ(calls_, (std::vector<std::string>{"ABCD/2.0"}));
}

// An empty BaseVersion element and a missing one both report "(ABCD)" and stop EFGH as well.
// calls_ stays empty across both loop passes.
TEST_F(RunnerConfigTest, EmptyOrMissingVersionIsNotFound) {
    for (const std::string& entry : {product("ABCD", ""), std::string("<Product><SAPCode>ABCD</SAPCode></Product>")}) {
        auto runner = makeConfigRunner(entry + product("EFGH", "3.0"));
        EXPECT_EQ(exitCode(*runner), kExitNotInstalled);
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(runner->output, kStars +
                                      "Products Not found:\n        (ABCD)\n"
                                      "Use --list command to list all the installed products\n");
    }
}

// A config with no product exits kExitInvalidUsage, unlike a filter whose products are all
// skipped, which exits kExitNotInstalled.
TEST_F(RunnerConfigTest, NoProductIsNothingToUninstall) {
    auto runner = makeConfigRunner("");
    EXPECT_EQ(exitCode(*runner), kExitInvalidUsage);
    EXPECT_TRUE(capture_.has(30, "Nothing to uninstall"));
}

// A file that does not parse prints "Invalid XML" and exits kExitInvalidUsage.
TEST_F(RunnerConfigTest, FileThatDoesNotParseIsInvalidXml) {
    fixture::writeFile("/tmp/broken.xml", "<UninstallXML><UninstallInfo>");
    auto runner = makeRunner({"--uninstallConfigPath=/tmp/broken.xml"});
    EXPECT_EQ(exitCode(*runner), kExitInvalidUsage);
    EXPECT_EQ(runner->output, "Invalid XML\n");
    EXPECT_TRUE(capture_.has(50, "Initialize with XML failed!"));
}

class RunnerListTest : public RunnerUninstallTest {};

// The XML list is ordered by code and version, leaves out ZNBD and the hidden service, and gives
// each product its Platform. No removal happens.
TEST_F(RunnerListTest, XmlLeavesOutTheDesktopAppAndHiddenProducts) {
    auto runner = makeRunner({"--list", "--format=XML"});
    EXPECT_EQ(exitCode(*runner), kExitSuccess);
    EXPECT_EQ(runner->output,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UninstallXML>\n  <UninstallInfo>\n    <Products>\n"
              "      <Product>\n        <SAPCode>ABCD</SAPCode>\n        <BaseVersion>1.0</BaseVersion>\n"
              "        <Platform>osx10-64</Platform>\n      </Product>\n"
              "      <Product>\n        <SAPCode>ABCD</SAPCode>\n        <BaseVersion>2.0</BaseVersion>\n"
              "        <Platform>osx10-64</Platform>\n      </Product>\n"
              "      <Product>\n        <SAPCode>EFGH</SAPCode>\n        <BaseVersion>3.0</BaseVersion>\n"
              "        <Platform>macuniversal</Platform>\n      </Product>\n"
              "      <Product>\n        <SAPCode>QPRO</SAPCode>\n        <BaseVersion>24.1</BaseVersion>\n"
              "        <Platform>macuniversal</Platform>\n      </Product>\n"
              "    </Products>\n  </UninstallInfo>\n</UninstallXML>\n");
    EXPECT_TRUE(calls_.empty());
}

TEST_F(RunnerListTest, TableHoldsTheDesktopAppAndFilterMissesAreSilent) {
    // Lower-case "xml" is not taken as XML, so a table is printed. The filter limits the table to
    // ZNBD, and NONE#1 goes into notFound without reaching the output.
    auto runner = makeRunner({"--list", "--format=xml", "--products=ZNBD,NONE#1"});
    EXPECT_EQ(exitCode(*runner), kExitSuccess);
    // Longest name 15 bytes gives 21, then 13, 17 and "Version" unpadded: 58 bytes, and the rule
    // is 61.
    EXPECT_EQ(runner->output, "\nName                 SapCode      BaseVersion      Version\n" + std::string(61, '-') +
                                  "\nNimbara Desktop      ZNBD         6.1              6.1.7\n");
    EXPECT_EQ(runner->notFound.size(), 1u);
}

TEST_F(RunnerListTest, EmptyMachineListsTheHeaderOrAnEmptyProductsElement) {
    auto table = makeRunner({"--list"}, {});
    EXPECT_EQ(exitCode(*table), kExitSuccess);
    // With no rows, "Name" sets the first width to 10, so the header is 10+13+17+7=47 bytes and
    // the rule is 50.
    EXPECT_EQ(table->output, "\nName      SapCode      BaseVersion      Version\n" + std::string(50, '-') + "\n");
    auto xml = makeRunner({"--list", "--format=XML"}, {});
    EXPECT_EQ(exitCode(*xml), kExitSuccess);
    // With no products, the XML holds a self-closed Products element.
    EXPECT_EQ(xml->output,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UninstallXML>\n  <UninstallInfo>\n"
              "    <Products/>\n  </UninstallInfo>\n</UninstallXML>\n");
}

}  // namespace
