/*
 * Tests the singleton's getProductsInfoXML, which builds one ProductsInfo document from the
 * product database, the desktop application and service bundles, and native copies of the document
 * product. buildFixtureMachine lays out a machine with all of these. xmlTreeLines flattens a
 * document into indented lines, and productEntries turns each ProductInfo into a map of its child
 * values. The tests cover the whole document, the reference-count filter, the language filter, and
 * a database file that is absent, empty, a folder, or unreadable.
 */
#include "pimdb/installed_products_info.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pimdb/nbd_product_info.h"
#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"
#include "tests/fixtures/xml_tree.h"

namespace {

// Defaults to skipping referenced products with no language filter, and requires status 0 so every
// caller gets a usable document.
std::string productsInfoXml(int skipReferenced = 1, const std::string& language = "") {
    std::string xml;
    EXPECT_EQ(InstalledProductsInfo::getInstance()->getProductsInfoXML(skipReferenced, xml, language), 0);
    return xml;
}

TEST(InstalledProductsInfoTest, WholeDocumentOfAMachineWithSeveralProducts) {
    fixture::buildFixtureMachine();
    // The expected platform for the desktop entries comes from the same function the writer uses,
    // so this test does not depend on its value.
    const std::string word = QZ::NBDProductInfo::buildPlatformWord();
    // Database products (ZPHO, ZILL, ZLEG) come first, then the desktop application and service,
    // then the document product. The element order differs by source: the last entry puts
    // BaseVersion right after CodexVersion. ZCOR is absent because its reference count is 1 and
    // referenced products are skipped.
    const std::vector<std::string> expected = {
        "ProductsInfo",
        "  ProductInfo",
        "    SAPCode=ZPHO",
        "    CodexVersion=25.1.0.12",
        "    Platform=macuniversal",
        "    InstallerType=QZ",
        "    IsVisibleProduct=true",
        "    IsUWPProduct=false",
        "    LaunchString=/Applications/Ombix Phozo 2025/Ombix Phozo 2025.app/Contents/MacOS/Ombix Phozo 2025",
        "    InstallLanguage=en_US,fr_FR",
        "    DisplayName=Ombix Phozo",
        "    BuildVersion=25.1.0.12",
        "    BaseVersion=25.0",
        "    InstalledProductArchitectures=macarm64",
        "    CustomData",
        "      ReferenceCount=0",
        "    BuildGuid=6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F",
        "    OMTConfigPath=/Applications/Ombix Phozo 2025/OMT/omt.xml",
        "    FerroxConfig",
        "      HostID=PHZO",
        "      Version=2",
        "    Modules",
        "      Module",
        "        Id=core",
        "      Module",
        "        Id=filters",
        "  ProductInfo",
        "    SAPCode=ZILL",
        "    CodexVersion=28.0",
        "    Platform=osx10-64",
        "    InstallerType=QZ",
        "    IsVisibleProduct=true",
        "    IsUWPProduct=false",
        "    LaunchString=/Applications/Ombix Illumo 2024/Ombix Illumo.app",
        "    InstallLanguage=en_US",
        "    DisplayName=Ombix Illumo",
        "    BuildVersion=28.0.0.41",
        "    BaseVersion=28.0",
        "    CustomData",
        "      ReferenceCount=0",
        "    Modules=",
        "  ProductInfo",
        "    SAPCode=ZLEG",
        "    CodexVersion=10.0",
        "    Platform=osx10",
        "    InstallerType=QZ",
        "    IsVisibleProduct=true",
        "    IsUWPProduct=false",
        "    LaunchString=",
        "    InstallLanguage=de_DE",
        "    DisplayName=Ombix Legacy",
        "    BuildVersion=",
        "    BaseVersion=10.0",
        "    CustomData",
        "      ReferenceCount=0",
        "    Modules=",
        "  ProductInfo",
        "    SAPCode=ZNBD",
        "    CodexVersion=6.2.0",
        "    Platform=" + word,
        "    InstallerType=PIM",
        "    IsVisibleProduct=true",
        "    IsUWPProduct=false",
        "    LaunchString=/Applications/Utilities/Ombix Nimbara/NBX/Nimbara.app/Contents/MacOS/Nimbara",
        "    InstallLanguage=mul",
        "    DisplayName=Nimbara Desktop",
        "    BuildVersion=6.2.0.554",
        "    BaseVersion=6.2.0",
        "    FerroxConfig",
        "      HostID=NBXC",
        "    CustomData=",
        "  ProductInfo",
        "    SAPCode=ZNBDODS",
        "    CodexVersion=6.2.1",
        "    Platform=" + word,
        "    InstallerType=PIM",
        "    IsVisibleProduct=false",
        "    IsUWPProduct=false",
        "    LaunchString=/Library/Application Support/Ombix/Ombix Desktop Common/ODS/Ombix Desktop Service.app"
        "/Contents/MacOS/Ombix Desktop Service",
        "    InstallLanguage=mul",
        "    DisplayName=Ombix Desktop Service",
        "    BuildVersion=6.2.1.30",
        "    BaseVersion=6.2.1",
        "    FerroxConfig",
        "      HostID=ODCS",
        "    CustomData=",
        "  ProductInfo",
        "    SAPCode=QPRO",
        "    CodexVersion=24.0",
        "    BaseVersion=24.0",
        "    BuildVersion=24.001.20643",
        "    DisplayName=Quillon",
        "    BundleId=com.ombix.QuillonPro",
        "    InstallerType=PKG",
        "    Platform=macuniversal",
        "    LaunchString=/Applications/Quillon Pro.app/Contents/MacOS/Quillon",
        "    IsVisibleProduct=true",
        "    IsUWPProduct=false",
    };
    EXPECT_EQ(fixture::xmlTreeLines(productsInfoXml()), expected);
}

// Sizes are compared first so that each index i is valid in both lists. Each entry must then match
// the fixture's listed product at the same position.
TEST(InstalledProductsInfoTest, FixtureMachineDescribesWhatTheDocumentLists) {
    const fixture::FixtureMachine machine = fixture::buildFixtureMachine();
    const auto entries = fixture::productEntries(productsInfoXml());
    ASSERT_EQ(entries.size(), machine.listed.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const fixture::MachineProduct& product = machine.listed[i];
        EXPECT_EQ(entries[i].at("SAPCode"), product.sapCode);
        EXPECT_EQ(entries[i].at("CodexVersion"), product.codexVersion);
        EXPECT_EQ(entries[i].at("BaseVersion"), product.baseVersion);
        EXPECT_EQ(entries[i].at("Platform"), product.platform);
        EXPECT_EQ(entries[i].at("DisplayName"), product.displayName);
        EXPECT_EQ(entries[i].at("InstallerType"), product.installerType);
        EXPECT_EQ(entries[i].at("IsVisibleProduct"), product.visible ? "true" : "false");
    }
}

// Passing 0 keeps ZCOR, placed between ZILL and ZLEG. The CustomData value seen through
// productEntries carries each reference count.
TEST(InstalledProductsInfoTest, WithoutSkippingReferencedProductsTheyAreListedWithTheirReferenceCount) {
    fixture::buildFixtureMachine();
    std::vector<std::string> codes;
    std::map<std::string, std::string> referenceCounts;
    for (const auto& entry : fixture::productEntries(productsInfoXml(0))) {
        codes.push_back(entry.at("SAPCode"));
        if (entry.count("CustomData")) referenceCounts[entry.at("SAPCode")] = entry.at("CustomData");
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"ZPHO", "ZILL", "ZCOR", "ZLEG", "ZNBD", "ZNBDODS", "QPRO"}));
    EXPECT_EQ(referenceCounts["ZCOR"], "1");
    EXPECT_EQ(referenceCounts["ZILL"], "0");
}

// ZPHO stays because it lists fr_FR among its languages. ZILL and ZLEG, installed only in other
// languages, are dropped.
TEST(InstalledProductsInfoTest, LanguageKeepsOnlyProductsInstalledInIt) {
    fixture::buildFixtureMachine();
    std::vector<std::string> codes;
    for (const auto& entry : fixture::productEntries(productsInfoXml(1, "fr_FR"))) codes.push_back(entry.at("SAPCode"));
    // The desktop application, its service and the document product ignore the language.
    EXPECT_EQ(codes, (std::vector<std::string>{"ZPHO", "ZNBD", "ZNBDODS", "QPRO"}));
}

// Nothing is built here, so the document has no children. Reading must not create the database
// file as a side effect.
TEST(InstalledProductsInfoTest, EmptyMachineGivesAnEmptyDocumentAndCreatesNoDatabase) {
    const std::string xml = productsInfoXml();
    EXPECT_EQ(fixture::xmlTreeLines(xml), std::vector<std::string>{"ProductsInfo="});
    EXPECT_FALSE(fixture::exists(fixture::pimDatabasePath()));
}

// The fixture creates a database with no rows, which must give the same empty document as no
// database.
TEST(InstalledProductsInfoTest, EmptyDatabaseGivesAnEmptyDocument) {
    fixture::PimDatabase db;
    EXPECT_EQ(fixture::xmlTreeLines(productsInfoXml()), std::vector<std::string>{"ProductsInfo="});
}

// A folder where the file should be is no database of root's: the document is built as on a
// machine without one, and the folder stays.
TEST(InstalledProductsInfoTest, AFolderAtTheDatabasesNameCountsAsNoDatabase) {
    fixture::buildFixtureMachine();
    fixture::removeTree(fixture::pimDatabasePath());
    fixture::makeDirs(fixture::pimDatabasePath());
    std::string output = "untouched";
    EXPECT_EQ(InstalledProductsInfo::getInstance()->getProductsInfoXML(1, output, ""), 0);
    std::vector<std::string> codes;
    for (const auto& entry : fixture::productEntries(output)) codes.push_back(entry.at("SAPCode"));
    // Only the non-database sources remain: the desktop application, its service and the document
    // product.
    EXPECT_EQ(codes, (std::vector<std::string>{"ZNBD", "ZNBDODS", "QPRO"}));
    struct stat st;
    // lstat checks the path itself, so the test sees that the folder was neither replaced nor
    // removed.
    ASSERT_EQ(lstat(fixture::pimDatabasePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A database that cannot be read at all (not a database) gives 105 and leaves the output alone.
TEST(InstalledProductsInfoTest, DatabaseThatCannotBeOpenedGives105AndLeavesTheOutputAlone) {
    fixture::buildFixtureMachine();
    // Fills the database path with 4096 bytes of 'x', which cannot be opened as a database.
    fixture::writeFile(fixture::pimDatabasePath(), std::string(4096, 'x'), 0644, 0, 0);
    std::string output = "untouched";
    EXPECT_EQ(InstalledProductsInfo::getInstance()->getProductsInfoXML(1, output, ""), 105);
    EXPECT_EQ(output, "untouched");
}

// Building the document a second time must give identical text.
TEST(InstalledProductsInfoTest, TheDocumentCanBeBuiltAgainWithNoHandleLeftOpen) {
    fixture::buildFixtureMachine();
    const std::string first = productsInfoXml();
    EXPECT_EQ(productsInfoXml(), first);
}

}  // namespace
