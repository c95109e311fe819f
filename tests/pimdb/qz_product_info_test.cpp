/*
 * Tests the products-info XML built from a recorded installation database, and the QZProductInfo
 * writer behind it. A table of cases each changes one thing about a base product or the database,
 * records the product, asks InstalledProductsInfo for the whole document and finds the ZTST entry.
 * Each case then checks whether the entry is listed, which elements carry which text and which
 * elements must be missing. Fixture tests call the writer directly for addProductInfo's refusal
 * codes, addProductInfoBySAPCode across two families and expandInstallDirPath. isSupportedPlatform
 * is checked against accepted and refused spellings.
 */
#include "pimdb/qz_product_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pimdb/c_exception.h"
#include "pimdb/installed_products_info.h"
#include "pimdb/nbd_product_info.h"
#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"
#include "tests/fixtures/products_info_document.h"
#include "tests/fixtures/xml_tree.h"

namespace {

// An installed product that the document lists in full; each case changes one thing.
fixture::RecordedProduct baseProduct() {
    // Fields not set here (status, family, installDirOnDisk, packages) keep the fixture's
    // defaults, and the Installed case shows that a product built only from these values is
    // listed.
    fixture::RecordedProduct product;
    product.sapCode = "ZTST";
    product.version = "5.1";
    product.installDir = "/Applications/Ombix Test";
    // AppLaunch carries the [InstallDir] token, so the Installed case expects LaunchString
    // "/Applications/Ombix Test/Test.app/Contents/MacOS/Test", with the install folder filled in.
    product.meta = {{"Platform", "osx10-64"}, {"Name", "Ombix Test"},
                    {"BaseVersion", "5.0"},   {"BuildVersion", "5.1.0.7"},
                    {"InstallLang", "en_US"}, {"AppLaunch", "[InstallDir]/Test.app/Contents/MacOS/Test"}};
    return product;
}

// A case's change runs on the product before it is recorded, and on the database, so one case can
// alter either or both.
typedef std::function<void(fixture::RecordedProduct&, fixture::PimDatabase&)> Change;

// The values and absent lists are checked only when listed is true; an unlisted case needs nothing
// beyond the entry's absence.
struct DocumentCase {
    const char* name;
    Change change;
    bool listed;
    std::map<std::string, std::string> values;  // elements of the ZTST entry with their texts
    std::vector<std::string> absent;            // elements the entry must not have
};

// Lets gtest print a failing parameter by its case name.
std::ostream& operator<<(std::ostream& os, const DocumentCase& c) { return os << c.name; }

// Adds or overwrites one meta key. Cases that erase a key instead test a missing value, which the
// code treats differently from an empty one.
void setMeta(fixture::RecordedProduct& product, const std::string& key, const std::string& value) {
    product.meta[key] = value;
}

// An empty value and a missing key give different results. EmptyPlatform is not listed, but with
// Platform erased the entry is listed as osx10-64. An empty BaseVersion stays empty, but an erased
// one falls back to the version, 5.1.
const std::vector<DocumentCase> kDocumentCases = {
    {"Installed",
     [](fixture::RecordedProduct&, fixture::PimDatabase&) {},
     true,
     {{"Platform", "osx10-64"},
      {"LaunchString", "/Applications/Ombix Test/Test.app/Contents/MacOS/Test"},
      {"BaseVersion", "5.0"},
      {"IsVisibleProduct", "true"},
      {"IsUWPProduct", "false"},
      {"CustomData", "0"},
      {"Modules", ""}},
     {"InstalledProductArchitectures", "BuildGuid", "OMTConfigPath", "WindowsPackage"}},
    {"StatusZero", [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.status = "0"; }, false, {}, {}},
    {"StatusTwo", [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.status = "2"; }, false, {}, {}},
    {"StatusEmpty", [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.status = ""; }, false, {}, {}},
    {"StatusNotANumber",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.status = "installed"; },
     false,
     {},
     {}},
    // Listed as "osx10" (its stored Platform), then looked up under the 32-bit family, where it is not.
    {"StoredPlatformOfAnotherFamily",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "Platform", "osx10"); },
     false,
     {},
     {}},
    {"UnsupportedPlatform",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "Platform", "win64"); },
     false,
     {},
     {}},
    {"EmptyPlatform",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "Platform", ""); },
     false,
     {},
     {}},
    {"NoStoredPlatformTakesTheFamilys",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.meta.erase("Platform"); },
     true,
     {{"Platform", "osx10-64"}},
     {}},
    {"MixedCasePlatformKeepsItsSpellingWithoutArchitectures",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "Platform", "MacUniversal"); },
     true,
     {{"Platform", "MacUniversal"}},
     {"InstalledProductArchitectures"}},
    {"MissingInstallFolder",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.installDirOnDisk = false; },
     false,
     {},
     {}},
    {"NoInstallFolderRecorded",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.installDir.clear(); },
     false,
     {},
     {}},
    {"InstallFolderInTheTrash",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.installDir = "/Users/tester/.Trash/Ombix Test"; },
     false,
     {},
     {}},
    {"InstallFolderInAVolumesTrash",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.installDir = "/Volumes/X/.Trashes/501/Ombix Test"; },
     false,
     {},
     {}},
    {"LaunchPathInTheTrash",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) {
         // The folder is made on disk so that the launch path exists, and its place under .Trash
         // is all that sets this case apart.
         fixture::makeDirs("/Users/tester/.Trash/Test.app");
         setMeta(p, "AppLaunch", "/Users/tester/.Trash/Test.app");
     },
     false,
     {},
     {}},
    {"FolderNamedLikeTheTrashIsNotTheTrash",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.installDir = "/Applications/.Trash Tools/Test"; },
     true,
     {{"LaunchString", "/Applications/.Trash Tools/Test/Test.app/Contents/MacOS/Test"}},
     {}},
    {"ReferencedByAnotherProduct",
     [](fixture::RecordedProduct&, fixture::PimDatabase& db) { fixture::addReference(db, "ZTST", "5.1", "ZOTH", "1"); },
     false,
     {},
     {}},
    // Top level by its version, but referenced under its base version.
    {"ReferencedUnderItsBaseVersion",
     [](fixture::RecordedProduct&, fixture::PimDatabase& db) { fixture::addReference(db, "ZTST", "5.0", "ZOTH", "1"); },
     false,
     {},
     {}},
    {"UWPProduct",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "isUWPProduct", "true"); },
     false,
     {},
     {}},
    {"UWPInCapitalsIsNotUWP",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "isUWPProduct", "TRUE"); },
     true,
     {{"IsUWPProduct", "TRUE"}},
     {"WindowsPackage"}},
    {"EmptyVisibilityIsVisible",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "isVisibleProduct", ""); },
     true,
     {{"IsVisibleProduct", "true"}},
     {}},
    {"HiddenProduct",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "isVisibleProduct", "false"); },
     true,
     {{"IsVisibleProduct", "false"}},
     {}},
    {"NoBaseVersionTakesTheVersion",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { p.meta.erase("BaseVersion"); },
     true,
     {{"BaseVersion", "5.1"}},
     {}},
    {"EmptyBaseVersionStaysEmpty",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "BaseVersion", ""); },
     true,
     {{"BaseVersion", ""}},
     {}},
    {"UniversalWithoutStrippedPackagesHasBothArchitectures",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) {
         setMeta(p, "Platform", "macuniversal");
         // "Test_stripped_x" does not count as a stripped package, so a macuniversal product lists
         // both architectures, "osx10-64,macarm64".
         p.packages = {{"TestCore", "1"}, {"Test_stripped_x", "1"}};
     },
     true,
     {{"InstalledProductArchitectures", "osx10-64,macarm64"}},
     {}},
    {"FirstStrippedPackageDecidesTheArchitecture",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) {
         setMeta(p, "Platform", "macuniversal");
         // The database hands packages out in name order.
         p.packages = {{"ArmApp_stripped_arm", "1"}, {"IntelApp_stripped", "1"}, {"TestCore", "1"}};
     },
     true,
     {{"InstalledProductArchitectures", "macarm64"}},
     {}},
    {"StrippedIntelPackage",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) {
         setMeta(p, "Platform", "macuniversal");
         // By name, "IntelApp_stripped" comes before "ZArmApp_stripped_arm". The Intel package
         // therefore decides, giving osx10-64, the mirror of the case above.
         p.packages = {{"IntelApp_stripped", "1"}, {"ZArmApp_stripped_arm", "1"}};
     },
     true,
     {{"InstalledProductArchitectures", "osx10-64"}},
     {}},
    {"UniversalWithoutLaunchStringHasNoArchitectures",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) {
         setMeta(p, "Platform", "macuniversal");
         // With no AppLaunch, LaunchString is written empty, and even a macuniversal product gets
         // no architectures element.
         p.meta.erase("AppLaunch");
     },
     true,
     {{"LaunchString", ""}},
     {"InstalledProductArchitectures"}},
    {"EmptyOMTConfigPathIsWrittenEmpty",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "OMTConfig.path", ""); },
     true,
     {{"OMTConfigPath", ""}},
     {}},
    {"OMTConfigPathTokensExpand",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "OMTConfig.path", "[installdir]/omt.xml"); },
     true,
     {{"OMTConfigPath", "/Applications/Ombix Test/omt.xml"}},
     {}},
    {"MalformedFerroxConfigAddsNothing",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) {
         // HostID is never closed, so the stored text is not well-formed. The entry gets no
         // FerroxConfig element, but the lowercase "modules" key still appears as Modules.
         setMeta(p, "FerroxConfig", "<FerroxConfig><HostID>X</FerroxConfig>");
         setMeta(p, "modules", "one");
     },
     true,
     {{"Modules", "one"}},
     {"FerroxConfig"}},
    {"StoredConfigElementsKeepTheirNames",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) {
         // The element written is the stored value's root, Plugins, and not the meta key.
         setMeta(p, "ZypPluginConfig", "<Plugins><Plugin>a</Plugin></Plugins>");
     },
     true,
     {{"Plugins", "a"}},
     {"ZypPluginConfig"}},
    // An ID given twice is a finding of validity: the configuration parses, and is embedded.
    {"ConfigWithAnXmlIdTwiceIsEmbedded",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) {
         // The expected text "X2" joins the texts of HostID and Version under the embedded root.
         setMeta(p, "FerroxConfig",
                 "<FerroxConfig xml:id=\"cfg\"><HostID xml:id=\"cfg\">X</HostID><Version xml:id=\"1 2\">2</Version>"
                 "</FerroxConfig>");
     },
     true,
     {{"FerroxConfig", "X2"}},
     {}},
    {"BuildGuidWhenStored",
     [](fixture::RecordedProduct& p, fixture::PimDatabase&) { setMeta(p, "BuildGuid", "G-1"); },
     true,
     {{"BuildGuid", "G-1"}},
     {}},
};

class DocumentCaseTest : public ::testing::TestWithParam<DocumentCase> {};

// Every case runs on a fresh database and a fresh copy of the base product.
TEST_P(DocumentCaseTest, WhatTheDocumentSaysOfTheProduct) {
    fixture::PimDatabase db;
    fixture::RecordedProduct product = baseProduct();
    GetParam().change(product, db);
    fixture::addRecordedProduct(db, product);

    std::string xml;
    // The call must succeed even when ZTST is left out, so an excluded product is simply missing
    // from the document and does not cause an error.
    ASSERT_EQ(InstalledProductsInfo::getInstance()->getProductsInfoXML(1, xml, ""), 0);
    const auto entries = fixture::productEntries(xml);
    // Stays null unless some entry has SAPCode ZTST; if several do, the last one is kept.
    const std::map<std::string, std::string>* entry = nullptr;
    for (const auto& e : entries)
        if (e.at("SAPCode") == "ZTST") entry = &e;
    // Compares presence with the expected listing and prints the whole document on a mismatch.
    ASSERT_EQ(entry != nullptr, GetParam().listed) << xml;
    if (!entry) return;
    for (const auto& value : GetParam().values) {
        // Stops at the first missing element, since the at() call below would throw on it.
        ASSERT_TRUE(entry->count(value.first)) << value.first << " missing in\n" << xml;
        EXPECT_EQ(entry->at(value.first), value.second) << value.first;
    }
    for (const std::string& name : GetParam().absent) EXPECT_FALSE(entry->count(name)) << name << " in\n" << xml;
}

// Tests are named after the case names, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentCaseTest, ::testing::ValuesIn(kDocumentCases),
                         [](const ::testing::TestParamInfo<DocumentCase>& info) { return info.param.name; });

// The base fixture supplies parser, root, codeOf and lines, and each test gets a new writer.
class QZProductInfoTest : public fixture::ProductsInfoDocumentTest {
protected:
    QZ::QZProductInfo writer;
};

// The product is recorded as macuniversal in two languages. An empty SAP code, an empty version or
// an unsupported platform gives 103, and a mismatch gives 111. "en" does not match en_US, while
// "fr_FR", the second language in the list, matches.
TEST_F(QZProductInfoTest, AddProductInfoRefusesBeforeWritingAnything) {
    fixture::PimDatabase db;
    fixture::RecordedProduct product = baseProduct();
    product.meta["Platform"] = "macuniversal";
    product.meta["InstallLang"] = "en_US,fr_FR";
    fixture::addRecordedProduct(db, product);
    const struct {
        const char* sap;
        const char* version;
        const char* platform;
        const char* language;
        int code;
    } cases[] = {
        {"", "5.1", "macuniversal", "", 103},
        {"ZTST", "", "macuniversal", "", 103},
        {"ZTST", "5.1", "win32", "", 103},
        {"ZTST", "5.1", "osx10-64", "", 111},        // recorded on another platform
        {"ZTST", "9.9", "macuniversal", "", 111},    // not recorded
        {"ZTST", "5.1", "macuniversal", "en", 111},  // a whole language must match
        {"ZTST", "5.1", "macuniversal", "fr_FR", 0},
    };
    for (const auto& c : cases) {
        // codeOf runs the call and yields the code it fails with, or 0 when it completes.
        EXPECT_EQ(codeOf([&] { writer.addProductInfo(c.sap, c.version, c.platform, parser, root, c.language); }),
                  c.code)
            << c.sap << " " << c.version << " " << c.platform << " " << c.language;
    }
    // Only the last call wrote an entry.
    EXPECT_EQ(fixture::productEntries([&] {
                  std::string xml;
                  parser.getXMLString(xml);
                  return xml;
              }())
                  .size(),
              1u);
}

TEST_F(QZProductInfoTest, AddProductInfoBySAPCodeListsInstalledVersionsOfBothFamilies) {
    fixture::PimDatabase db;
    fixture::RecordedProduct product = baseProduct();
    fixture::addRecordedProduct(db, product);
    // The copy keeps the base meta and changes version, family, folder and Platform, giving a
    // second record of ZTST.
    product.version = "4.0";
    product.family = "32Bit";
    product.installDir = "/Applications/Ombix Test 4";
    product.meta["Platform"] = "";
    fixture::addRecordedProduct(db, product);
    writer.addProductInfoBySAPCode("ZTST", parser, root, "");
    // The 4.0 record's stored Platform is empty, yet its entry is written with Platform osx10, and
    // it comes before the 5.1 entry.
    EXPECT_EQ(lines(), (std::vector<std::string>{"ProductsInfo", "  ProductInfo", "    SAPCode=ZTST",
                                                 "    CodexVersion=4.0", "    Platform=osx10", "  ProductInfo",
                                                 "    SAPCode=ZTST", "    CodexVersion=5.1", "    Platform=osx10-64"}));
    // A SAP code with no record fails with 111.
    EXPECT_EQ(codeOf([&] { writer.addProductInfoBySAPCode("ZNONE", parser, root, ""); }), 111);
}

// Token names match in any case, unknown tokens stay as written, and empty input gives empty
// output. For example, "[Unknown]/[InstallDir]" with "/A" becomes "[Unknown]//A".
TEST_F(QZProductInfoTest, ExpandInstallDirPathFillsTheFolderAndPathTokens) {
    EXPECT_EQ(writer.expandInstallDirPath("", "osx10-64", "/A"), "");
    EXPECT_EQ(writer.expandInstallDirPath("[INSTALLDIR]/x", "osx10-64", "/A"), "/A/x");
    EXPECT_EQ(writer.expandInstallDirPath("[Unknown]/[InstallDir]", "osx10", "/A"), "[Unknown]//A");
}

// Only these four names are accepted, in any case. A trailing space, an inner space or an empty
// string is refused.
TEST(IsSupportedPlatformTest, AcceptsTheFourMacPlatformsInAnyCase) {
    for (const char* platform : {"macuniversal", "osx10-64", "macarm64", "osx10", "MACARM64", "OSX10-64"})
        EXPECT_TRUE(QZ::isSupportedPlatform(platform)) << platform;
    for (const char* platform : {"", "win32", "win64", "osx", "macarm64 ", "mac universal"})
        EXPECT_FALSE(QZ::isSupportedPlatform(platform)) << platform;
}

}  // namespace
