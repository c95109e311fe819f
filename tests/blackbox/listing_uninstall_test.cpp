// The built tool on fixture machines: whole standard output and exit code of listings (table
// and XML), of uninstalls by filter, by --all and by configuration file, with fake removal
// engines that succeed or fail, and of the summary that closes each uninstall.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::kStandardTable;
using fixture::kStars;
using fixture::summaryLine;
using fixture::uninstallingLine;

// The log that the fake engines append a record to on each run; readEngineRuns parses it, so its
// count and order show which products reached an engine.
const std::string kEngines = "/tmp/engines.log";
// Printed after the "Products Not found:" list; every case that prints it exits 2 and starts no
// engine.
const std::string kNotFoundHint = "Use --list command to list all the installed products\n";
// Printed as a console line, before the summary, when ZNBD is named in a filter or in a
// configuration file; the summary then lists ZNBD under "Failed Products:", the run exits 1 and no
// engine runs, not even for the other products named.
const std::string kDesktopRefused =
    "ZNBD (Nimbara Desktop) cannot be mentioned as part of products filter, Use --all to clean up ZNBD\n";

// One <Product> element, indented exactly as the tool prints it (six spaces, its children eight,
// every line ending in a newline), because the tests compare the whole output byte for byte.
std::string xmlProduct(const std::string& code, const std::string& version, const std::string& platform) {
    return "      <Product>\n        <SAPCode>" + code + "</SAPCode>\n        <BaseVersion>" + version +
           "</BaseVersion>\n        <Platform>" + platform + "</Platform>\n      </Product>\n";
}

// With no products the tool prints the self-closing <Products/> rather than an empty open/close
// pair, so the empty case needs its own text.
std::string xmlListing(const std::string& products) {
    if (products.empty()) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UninstallXML>\n  <UninstallInfo>\n    <Products/>\n"
               "  </UninstallInfo>\n</UninstallXML>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UninstallXML>\n  <UninstallInfo>\n    <Products>\n" +
           products + "    </Products>\n  </UninstallInfo>\n</UninstallXML>\n";
}

// The standard fixture machine's four products in SAPCode order; the desktop app ZNBD is absent
// here, although kStandardTable shows it.
const std::string kStandardXml =
    xmlListing(xmlProduct("QPRO", "24.0", "macuniversal") + xmlProduct("ZILL", "28.0", "osx10-64") +
               xmlProduct("ZLEG", "10.0", "osx10") + xmlProduct("ZPHO", "25.0", "macuniversal"));

// The programs the fake engines were started as, in order.
std::vector<std::string> enginePrograms() {
    // Keeps only each run's program path; tests that also check arguments or driver XML read the
    // runs themselves.
    std::vector<std::string> programs;
    for (const fixture::EngineRun& run : fixture::readEngineRuns(kEngines)) programs.push_back(run.program);
    return programs;
}

// Compact and without an XML declaration; the TwoProducts case shows that the tool accepts it.
std::string configFile(const std::string& products) {
    return "<UninstallXML><UninstallInfo><Products>" + products + "</Products></UninstallInfo></UninstallXML>";
}

// Carries no Platform element: the tool takes the platform from the installed product, so
// ZLEG#10.0 is reported as ZLEG/10.0/osx10.
std::string configProduct(const std::string& code, const std::string& version) {
    return "<Product><SAPCode>" + code + "</SAPCode><BaseVersion>" + version + "</BaseVersion></Product>";
}

// A recorded product that the installed-products document lists (its folder exists).
void record(fixture::PimDatabase& db, const std::string& code, const std::string& version, const std::string& name,
            bool visible = true) {
    // Platform is always osx10-64, so every key built on an own machine ends in /osx10-64.
    fixture::RecordedProduct product;
    product.sapCode = code;
    product.version = version;
    product.installDir = "/Applications/" + name + " " + version;
    product.meta = {{"Platform", "osx10-64"}, {"Name", name}, {"BaseVersion", version}};
    // A false isVisibleProduct hides the product both from the listings and from --products, as
    // HiddenProductsAreNeitherListedNorRemovable shows.
    if (!visible) product.meta["isVisibleProduct"] = "false";
    fixture::addRecordedProduct(db, product);
}

class StandardMachineTest : public ::testing::Test {
protected:
    // Each test gets a freshly built standard machine whose fake engines log to kEngines; machine_
    // keeps what the build reports as listed.
    void SetUp() override { machine_ = fixture::buildFixtureMachine("", kEngines); }

    // Forms the summary key of the listed ZNBD as code/baseVersion/platform; returns an empty
    // string when the machine lists no ZNBD.
    std::string desktopKey() const {
        for (const fixture::MachineProduct& product : machine_.listed) {
            if (product.sapCode == "ZNBD") return "ZNBD/" + product.baseVersion + "/" + product.platform;
        }
        return "";
    }

    fixture::FixtureMachine machine_;
};

// No machine is built here, so nothing is installed and no engine exists.
TEST(EmptyMachineTest, ListsAnEmptyTableOrDocumentAndRemovesNothing) {
    fixture::RunResult table = fixture::runTool({"--list"});
    // With no rows the Name column keeps the width of "Name" plus six spaces (10), and the rule is
    // that width plus 40 dashes (50).
    EXPECT_EQ(
        table.out,
        expectedConsole("", "\nName      SapCode      BaseVersion      Version\n" + std::string(50, '-') + "\n", 0));
    EXPECT_EQ(table.exitCode, 0);

    fixture::RunResult xml = fixture::runTool({"--list", "--format=XML"});
    EXPECT_EQ(xml.out, expectedConsole("", xmlListing(""), 0));
    EXPECT_EQ(xml.exitCode, 0);

    // --all with nothing installed prints no summary at all and exits 0, whereas naming a product
    // that is absent exits 2 with the not-found summary.
    fixture::RunResult all = fixture::runTool({"--all"});
    EXPECT_EQ(all.out, expectedConsole("", "", 0));
    EXPECT_EQ(all.exitCode, 0);

    fixture::RunResult named = fixture::runTool({"--products=ZPHO"});
    EXPECT_EQ(named.out,
              expectedConsole("", kStars + "Products Not found:\n" + summaryLine("ZPHO") + kNotFoundHint, 2));
    EXPECT_EQ(named.exitCode, 2);
}

TEST_F(StandardMachineTest, ListsAsTableWithTheDesktopApp) {
    // No format, TABLE and lowercase "xml" all give the table; only "XML" selects the document, as
    // the next test shows.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--list"}, {"--list", "--format=TABLE"}, {"--list", "--format=xml"}}) {
        fixture::RunResult result = fixture::runTool(args);
        EXPECT_EQ(result.out, expectedConsole("", kStandardTable, 0)) << args.back();
        EXPECT_EQ(result.exitCode, 0);
    }
    // Listing never starts an engine.
    EXPECT_TRUE(enginePrograms().empty());
}

TEST_F(StandardMachineTest, ListsAsXmlWithoutTheDesktopAppAndTheListingRemovesWhatItLists) {
    fixture::RunResult listing = fixture::runTool({"--list", "--format=XML"});
    EXPECT_EQ(listing.out, expectedConsole("", kStandardXml, 0));
    EXPECT_EQ(listing.exitCode, 0);

    // The exit line is the console's own; what comes before it is the document.
    fixture::writeFile("/tmp/listing.xml", kStandardXml);
    // The listing's own document, declaration and indentation included, is read back as a
    // configuration file and selects every product it names.
    fixture::RunResult removal = fixture::runTool({"--uninstallConfigPath=/tmp/listing.xml"});
    EXPECT_EQ(removal.out,
              expectedConsole(uninstallingLine("QPRO/24.0/macuniversal") + uninstallingLine("ZILL/28.0/osx10-64") +
                                  uninstallingLine("ZLEG/10.0/osx10") + uninstallingLine("ZPHO/25.0/macuniversal"),
                              kStars + "Removed Products:\n" + summaryLine("QPRO/24.0/macuniversal") +
                                  summaryLine("ZILL/28.0/osx10-64") + summaryLine("ZLEG/10.0/osx10") +
                                  summaryLine("ZPHO/25.0/macuniversal"),
                              0));
    EXPECT_EQ(removal.exitCode, 0);
    const std::vector<fixture::EngineRun> runs = fixture::readEngineRuns(kEngines);
    ASSERT_EQ(runs.size(), 4u);
    // QPRO is removed by the document product's own remover, not by the installer engine; ZILL
    // goes to kQZBoxSetup with a driver XML that names its SAPCode.
    EXPECT_EQ(runs[0].program, std::string(fixture::kDocumentProductBundle) + fixture::kDocumentRemoverSubPath);
    EXPECT_EQ(runs[1].program, fixture::kQZBoxSetup);
    EXPECT_NE(runs[1].driverXml.find("<SAPCode>ZILL</SAPCode>"), std::string::npos) << runs[1].driverXml;
}

TEST_F(StandardMachineTest, ListingFilterWithVersionsShowsOnlyWhatIsInstalled) {
    // ZPHO#25.0 matches, ZILL#27.0 does not (28.0 is installed), NONE is absent and a bare ZLEG
    // matches any version. The listing drops what does not match and still exits 0, unlike an
    // uninstall.
    fixture::RunResult result = fixture::runTool({"--list", "--products=ZPHO#25.0,ZILL#27.0,NONE,ZLEG"});
    // The longest name, "Ombix Legacy" (12 characters), sets the Name column to 12 + 6 = 18 and
    // the rule to 18 + 40 = 58 dashes.
    EXPECT_EQ(result.out,
              expectedConsole("",
                              "\nName              SapCode      BaseVersion      Version\n" + std::string(58, '-') +
                                  "\nOmbix Legacy      ZLEG         10.0             10.0\n"
                                  "Ombix Phozo       ZPHO         25.0             25.1.0.12\n",
                              0));
    EXPECT_EQ(result.exitCode, 0);
}

struct UninstallCase {
    const char* name;
    std::vector<std::string> args;
    // Statuses are given to the fake engines before the run; routing decides which one a product
    // meets, e.g. QPRO to the remover and ZPHO to the installer engine.
    int qzEngineStatus;        // the installer engine's exit status
    int removerStatus;         // the document product's remover's exit status
    std::string consoleLines;  // printed while the run goes on
    std::string output;        // the summary
    // The expected exit status, which expectedConsole also needs to build the closing line.
    int code;
    // The number of runs recorded in kEngines.
    std::size_t engineRuns;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const UninstallCase& c, std::ostream* os) { *os << c.name; }

class StandardUninstallTest : public ::testing::TestWithParam<UninstallCase> {};

TEST_P(StandardUninstallTest, PrintsTheSummaryAndExitsWithItsCode) {
    const UninstallCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    // Made after the machine is built, so these engines, with the case's statuses, are the ones
    // the tool starts.
    fixture::makeFakeEngine(fixture::kQZBoxSetup, c.qzEngineStatus, kEngines);
    fixture::makeDocumentProduct(fixture::kDocumentProductBundle, fixture::kDocumentBundleId, c.removerStatus,
                                 kEngines);
    fixture::RunResult result = fixture::runTool(c.args);
    EXPECT_EQ(result.out, expectedConsole(c.consoleLines, c.output, c.code));
    EXPECT_EQ(result.exitCode, c.code);
    EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), c.engineRuns);
}

// Keys are processed in sorted order whatever the filter's order: "ZPHO,QPRO#24.0" starts QPRO
// first. A mixed outcome, e.g. QPRO removed by a remover with status 0 and ZPHO failed by an
// engine with status 1, exits 3. A single unknown code or version stops the run before any engine
// starts, unless --skipNotInstalled is given, and then the run that skips NONE and fails ZPHO
// exits 2, not 1. "ZPHO#25.0#26.0" names two versions of one code, and "ZPHO#" is reported as
// plain ZPHO.
const UninstallCase kUninstallCases[] = {
    {"EveryProductRemoved",
     {"--products=ZPHO,QPRO#24.0"},
     0,
     0,
     uninstallingLine("QPRO/24.0/macuniversal") + uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + summaryLine("QPRO/24.0/macuniversal") + summaryLine("ZPHO/25.0/macuniversal"),
     0,
     2},
    {"EngineStatus130CountsAsRemoved",
     {"--products=ZILL"},
     130,
     0,
     uninstallingLine("ZILL/28.0/osx10-64"),
     kStars + "Removed Products:\n" + summaryLine("ZILL/28.0/osx10-64"),
     0,
     1},
    {"EveryProductFailed",
     {"--products=ZPHO,ZILL"},
     1,
     0,
     uninstallingLine("ZILL/28.0/osx10-64") + uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Failed Products:\n" + summaryLine("ZILL/28.0/osx10-64") + summaryLine("ZPHO/25.0/macuniversal"),
     1,
     2},
    {"SomeRemovedSomeFailed",
     {"--products=ZPHO,QPRO"},
     1,
     0,
     uninstallingLine("QPRO/24.0/macuniversal") + uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + summaryLine("QPRO/24.0/macuniversal") + kStars + "Failed Products:\n" +
         summaryLine("ZPHO/25.0/macuniversal"),
     3,
     2},
    {"RemoverFailureIsAFailure",
     {"--products=QPRO,ZLEG"},
     0,
     3,
     uninstallingLine("QPRO/24.0/macuniversal") + uninstallingLine("ZLEG/10.0/osx10"),
     kStars + "Removed Products:\n" + summaryLine("ZLEG/10.0/osx10") + kStars + "Failed Products:\n" +
         summaryLine("QPRO/24.0/macuniversal"),
     3,
     2},
    {"UnknownProductStopsEverything",
     {"--products=ZPHO,NONE"},
     0,
     0,
     "",
     kStars + "Products Not found:\n" + summaryLine("NONE") + kNotFoundHint,
     2,
     0},
    {"UnknownVersionStopsEverything",
     {"--products=ZPHO#25.0#26.0"},
     0,
     0,
     "",
     kStars + "Products Not found:\n" + summaryLine("ZPHO/26.0") + kNotFoundHint,
     2,
     0},
    {"EmptyVersionIsNotFound",
     {"--products=ZPHO#"},
     0,
     0,
     "",
     kStars + "Products Not found:\n" + summaryLine("ZPHO") + kNotFoundHint,
     2,
     0},
    {"SkippedUnknownWithTheRestRemoved",
     {"--products=ZPHO,NONE", "--skipNotInstalled"},
     0,
     0,
     uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"),
     0,
     1},
    {"SkippedUnknownWithAFailure",
     {"--products=ZPHO,NONE#1.0", "--skipNotInstalled"},
     1,
     0,
     uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Failed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"),
     2,
     1},
    {"OnlyUnknownSkipped", {"--products=NONE", "--skipNotInstalled"}, 0, 0, "", "", 2, 0},
    {"DesktopAppInTheFilter",
     {"--products=ZPHO,ZNBD"},
     0,
     0,
     kDesktopRefused,
     kStars + "Failed Products:\n" + summaryLine("ZNBD"),
     1,
     0},
    {"ServiceIsHiddenSoNotFound",
     {"--products=ZNBDODS"},
     0,
     0,
     "",
     kStars + "Products Not found:\n" + summaryLine("ZNBDODS") + kNotFoundHint,
     2,
     0},
    {"ReferencedProductIsNotFound",
     {"--products=ZCOR"},
     0,
     0,
     "",
     kStars + "Products Not found:\n" + summaryLine("ZCOR") + kNotFoundHint,
     2,
     0},
};

// Test names come from each case's name, so every name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, StandardUninstallTest, ::testing::ValuesIn(kUninstallCases),
                         [](const ::testing::TestParamInfo<UninstallCase>& info) { return info.param.name; });

// Five runs, one per listed product; the desktop app's uninstaller comes last and gets the single
// argument "-u".
TEST_F(StandardMachineTest, AllRemovesTheDesktopAppLast) {
    fixture::RunResult result = fixture::runTool({"--all"});
    EXPECT_EQ(result.out, fixture::standardAllRemovedConsole());
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> programs = enginePrograms();
    ASSERT_EQ(programs.size(), 5u);
    EXPECT_EQ(fixture::readEngineRuns(kEngines).back().arguments, std::vector<std::string>{"-u"});
    EXPECT_NE(programs.back().find("Nimbara Uninstaller"), std::string::npos) << programs.back();
}

TEST_F(StandardMachineTest, AllFailsWhenTheDesktopAppCannotBeRemoved) {
    // With its uninstaller gone, the desktop app alone fails: four removed, one failed, exit 3.
    fixture::removeTree(fixture::kDesktopUninstaller);
    fixture::RunResult result = fixture::runTool({"--all"});
    EXPECT_EQ(result.out,
              expectedConsole(uninstallingLine("QPRO/24.0/macuniversal") + uninstallingLine("ZILL/28.0/osx10-64") +
                                  uninstallingLine("ZLEG/10.0/osx10") + uninstallingLine("ZPHO/25.0/macuniversal"),
                              kStars + "Removed Products:\n" + summaryLine("QPRO/24.0/macuniversal") +
                                  summaryLine("ZILL/28.0/osx10-64") + summaryLine("ZLEG/10.0/osx10") +
                                  summaryLine("ZPHO/25.0/macuniversal") + kStars + "Failed Products:\n" +
                                  summaryLine(desktopKey()),
                              3));
    EXPECT_EQ(result.exitCode, 3);
}

TEST_F(StandardMachineTest, AllKeepsTheDesktopAppWhenAnotherProductFails) {
    // With every product that the installer engine handles failing, the desktop uninstaller is
    // never started; QPRO still goes through its remover, so the outcome is mixed and the run
    // exits 3.
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 1, kEngines);
    fixture::RunResult result = fixture::runTool({"--all"});
    EXPECT_EQ(result.exitCode, 3);
    for (const std::string& program : enginePrograms())
        EXPECT_EQ(program.find("Nimbara Uninstaller"), std::string::npos);
}

// extraArgs come first on the command line, then the configuration path.
struct ConfigCase {
    const char* name;
    std::string content;
    std::vector<std::string> extraArgs;
    std::string consoleLines;
    std::string output;
    int code;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigFileTest : public ::testing::TestWithParam<ConfigCase> {};

// The engines are the ones the standard build makes; no case changes their status.
TEST_P(ConfigFileTest, SelectsFromTheFile) {
    const ConfigCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile("/tmp/config.xml", c.content);
    std::vector<std::string> args = c.extraArgs;
    args.push_back("--uninstallConfigPath=/tmp/config.xml");
    fixture::RunResult result = fixture::runTool(args);
    EXPECT_EQ(result.out, expectedConsole(c.consoleLines, c.output, c.code));
    EXPECT_EQ(result.exitCode, c.code);
}

// A product that is not installed is reported with the BaseVersion the file gives (NONE/1.0), and
// an empty BaseVersion with the code alone. A file that selects nothing, whether it has no
// products or has another root, prints nothing and exits 2. Text that is not XML, or an empty
// file, prints "Invalid XML" and also exits 2.
const ConfigCase kConfigCases[] = {
    {"TwoProducts",
     configFile(configProduct("ZPHO", "25.0") + configProduct("ZLEG", "10.0")),
     {},
     uninstallingLine("ZLEG/10.0/osx10") + uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + summaryLine("ZLEG/10.0/osx10") + summaryLine("ZPHO/25.0/macuniversal"),
     0},
    {"DesktopAppIsRefusedAsInTheFilter",
     configFile(configProduct("ZPHO", "25.0") + configProduct("ZNBD", "6.2.0")),
     {},
     kDesktopRefused,
     kStars + "Failed Products:\n" + summaryLine("ZNBD"),
     1},
    {"UnknownProduct",
     configFile(configProduct("ZPHO", "25.0") + configProduct("NONE", "1.0")),
     {},
     "",
     kStars + "Products Not found:\n" + summaryLine("NONE/1.0") + kNotFoundHint,
     2},
    {"UnknownProductSkipped",
     configFile(configProduct("NONE", "1.0") + configProduct("ZPHO", "25.0")),
     {"--skipNotInstalled"},
     uninstallingLine("ZPHO/25.0/macuniversal"),
     kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"),
     0},
    {"EmptyBaseVersionIsNotFound",
     configFile(configProduct("ZPHO", "")),
     {},
     "",
     kStars + "Products Not found:\n" + summaryLine("ZPHO") + kNotFoundHint,
     2},
    {"NoProducts", configFile(""), {}, "", "", 2},
    {"OtherRootSelectsNothing", "<ProductsInfo/>", {}, "", "", 2},
    {"NotXml", "ZPHO 25.0\n", {}, "", "Invalid XML\n", 2},
    {"EmptyFile", "", {}, "", "Invalid XML\n", 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFileTest, ::testing::ValuesIn(kConfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(OwnMachineTest, HiddenProductsAreNeitherListedNorRemovable) {
    // No standard machine here: only the products recorded in db are installed.
    fixture::PimDatabase db;
    record(db, "ABCD", "1.0", "Abcd");
    record(db, "HIDN", "2.0", "Hidden Helper", false);
    fixture::RunResult table = fixture::runTool({"--list"});
    EXPECT_EQ(table.out, expectedConsole("",
                                         "\nName      SapCode      BaseVersion      Version\n" + std::string(50, '-') +
                                             "\nAbcd      ABCD         1.0              1.0\n",
                                         0));
    fixture::RunResult xml = fixture::runTool({"--list", "--format=XML"});
    EXPECT_EQ(xml.out, expectedConsole("", xmlListing(xmlProduct("ABCD", "1.0", "osx10-64")), 0));
    fixture::RunResult removal = fixture::runTool({"--products=HIDN"});
    EXPECT_EQ(removal.out,
              expectedConsole("", kStars + "Products Not found:\n" + summaryLine("HIDN") + kNotFoundHint, 2));
    EXPECT_EQ(removal.exitCode, 2);
}

// Keys are compared as strings, so "10.0" < "8.5" < "9.0" because '1' < '8' < '9'. Both the table
// and the removals follow that order, not numeric order.
TEST(OwnMachineTest, SeveralVersionsOfOneCodeAreListedAndRemovedInKeyOrder) {
    fixture::PimDatabase db;
    record(db, "ABCD", "9.0", "Abcd");
    record(db, "ABCD", "10.0", "Abcd");
    record(db, "ABCD", "8.5", "Abcd");
    fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kEngines);

    fixture::RunResult table = fixture::runTool({"--list"});
    EXPECT_EQ(table.out, expectedConsole("",
                                         "\nName      SapCode      BaseVersion      Version\n" + std::string(50, '-') +
                                             "\nAbcd      ABCD         10.0             10.0"
                                             "\nAbcd      ABCD         8.5              8.5"
                                             "\nAbcd      ABCD         9.0              9.0\n",
                                         0));

    fixture::RunResult one = fixture::runTool({"--products=ABCD#9.0"});
    EXPECT_EQ(one.out, expectedConsole(uninstallingLine("ABCD/9.0/osx10-64"),
                                       kStars + "Removed Products:\n" + summaryLine("ABCD/9.0/osx10-64"), 0));

    // The earlier removal of ABCD#9.0 left its record in place, so this run still finds all three
    // versions; 1 + 3 engine runs make the 4 counted below.
    fixture::RunResult all = fixture::runTool({"--products=ABCD"});
    EXPECT_EQ(all.out, expectedConsole(uninstallingLine("ABCD/10.0/osx10-64") + uninstallingLine("ABCD/8.5/osx10-64") +
                                           uninstallingLine("ABCD/9.0/osx10-64"),
                                       kStars + "Removed Products:\n" + summaryLine("ABCD/10.0/osx10-64") +
                                           summaryLine("ABCD/8.5/osx10-64") + summaryLine("ABCD/9.0/osx10-64"),
                                       0));
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), 4u);
}

TEST(OwnMachineTest, ListingLongerThanOneConsoleRecordIsPrintedWhole) {
    fixture::PimDatabase db;
    std::string rows;
    for (int i = 100; i < 200; ++i) {
        // Names "Product 100" to "Product 199" are all 11 characters, so the Name column is 17
        // wide and the rule has 57 dashes. SapCode is 13 wide: "Z100" plus nine spaces.
        const std::string code = "Z" + std::to_string(i);
        record(db, code, "1.0", "Product " + std::to_string(i));
        rows += "Product " + std::to_string(i) + "      " + code + "         1.0              1.0\n";
    }
    fixture::RunResult result = fixture::runTool({"--list"});
    const std::string table =
        "\nName             SapCode      BaseVersion      Version\n" + std::string(57, '-') + "\n" + rows;
    // Guards that the expected table really is longer than one console record, so the comparison
    // covers output that spans records.
    ASSERT_GT(table.size(), 4094u);
    EXPECT_EQ(result.out, expectedConsole("", table, 0));
}

}  // namespace
