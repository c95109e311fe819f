/*
 * Tests QZPIMDBHelper, which reads product, package and reference records from the database at
 * fixture::pimDatabasePath(), using databases the PimDatabase fixture builds. Most tests fill
 * tables, construct a helper with (0, false), and compare what each getter returns or writes out.
 * HookCapture collects the helper's log records so their text and level can be checked. A missing
 * database or a failing query throws CException with code 105 and the status as message, while a
 * missing row gives false or empty output. Constructing with true as the second argument lets the
 * helper fall back to an empty database kept in memory.
 */
#include "pimdb/qz_pimdb_helper.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pimdb/c_exception.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

// The match ignores case but is otherwise exact: an extra or missing character, a trailing space
// or a non-ASCII suffix falls to 1, as does "".
TEST(QZPIMDBHelperTest, ProcessorFamilyIgnoresCase) {
    const struct {
        const char* platform;
        PIMProcessorFamily family;
    } cases[] = {
        {"osx10", 0},    {"OSX10", 0},    {"osx", 0},      {"win32", 0},     {"WinArm64", 2},
        {"winarm64", 2}, {"macarm64", 1}, {"osx10-64", 1}, {"win64", 1},     {"macuniversal", 1},
        {"", 1},         {"OsX", 0},      {"wIN32", 0},    {"osx1", 1},      {"osx100", 1},
        {"osx10 ", 1},   {"WIN3", 1},     {"winarm6", 1},  {"winarm64x", 1}, {"win32\xC3\xA9", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(QZPIMDBHelper::getProcessorFamily(c.platform), c.family) << c.platform;
}

// With no database, construction without the retry must throw 105 and log exactly one record at
// level 60 naming the status.
TEST(QZPIMDBHelperTest, WithoutADatabaseOnlyTheRetryOpens) {
    // The helper reports through the utilities' hook, which the application points at its log hook.
    fixture::HookCapture capture(fixture::HookCapture::kLogHookAndUtilities);
    std::string status;
    try {
        QZPIMDBHelper helper(0, false);
        FAIL() << "opened a database that does not exist";
    } catch (const CException& e) {
        EXPECT_EQ(e.code, 105);
        status = e.message;
    }
    ASSERT_FALSE(status.empty());
    // The status must be all digits and not "0", so a real failure code was carried into the
    // message.
    EXPECT_EQ(status.find_first_not_of("0123456789"), std::string::npos) << status;
    EXPECT_NE(status, "0");
    ASSERT_EQ(capture.records().size(), 1u) << capture.dump();
    EXPECT_EQ(capture.records()[0].component, "QZPIMDBHelper");
    EXPECT_TRUE(capture.has(60, "Failed to open PIM database with error " + status + ".")) << capture.dump();

    {
        // With the retry allowed, the same construction succeeds with status 0.
        QZPIMDBHelper helper(0, true);
        EXPECT_EQ(helper.getLastStatus(), 0);
        // The retry's empty database lives in memory: nothing is made at the name.
        EXPECT_FALSE(fixture::exists(fixture::pimDatabasePath()));
    }
    EXPECT_FALSE(fixture::exists(fixture::pimDatabasePath()));
}

// The throw unwinds the helper declared inside try, so its destructor runs, and no file appears at
// the database path afterwards.
TEST(QZPIMDBHelperTest, HandleIsClosedWhenAnExceptionUnwindsItsOwner) {
    try {
        QZPIMDBHelper helper(0, true);
        ASSERT_FALSE(fixture::exists(fixture::pimDatabasePath()));
        std::string value;
        helper.getProductProperty("ZNONE", "1.0", "osx10-64", 7, value, true);
        FAIL() << "a missing value did not throw";
    } catch (const CException& e) {
        EXPECT_EQ(e.code, 105);
        // A missing row requested with throwing on produces 105 with "10", the same status the
        // empty-list log shows below.
        EXPECT_EQ(e.message, "10");
    }
    EXPECT_FALSE(fixture::exists(fixture::pimDatabasePath()));
}

// ZARM's Arm64Bit comes back as "osx10-64" and ZOLD's 32Bit as "osx10". A Platform meta value
// overrides the stored family, even when empty as for ZEMP, and the stale entry is replaced.
TEST(QZPIMDBHelperTest, ListsProductsWithTheirStoredPlatforms) {
    fixture::PimDatabase db;
    db.addProduct("ZARM", "1.0", "Arm64Bit");
    db.addProduct("ZUNI", "2.0", "32Bit");
    db.addProductMeta("ZUNI", "2.0", "32Bit", "Platform", "macuniversal");
    db.addProduct("ZOLD", "3.0", "32Bit");
    db.addProduct("ZEMP", "4.0", "64Bit");
    db.addProductMeta("ZEMP", "4.0", "64Bit", "Platform", "");
    QZPIMDBHelper helper(0, false);
    std::vector<ProductKey> products = {{"stale", "", ""}};
    helper.getProductList(products, false);
    EXPECT_EQ(products, (std::vector<ProductKey>{{"ZARM", "1.0", "osx10-64"},
                                                 {"ZUNI", "2.0", "macuniversal"},
                                                 {"ZOLD", "3.0", "osx10"},
                                                 {"ZEMP", "4.0", ""}}));
}

// An empty product table clears the list and logs status 10 at level 20 rather than as an error.
TEST(QZPIMDBHelperTest, EmptyListIsLoggedAtDebugLevel) {
    fixture::PimDatabase db;
    // The helper reports through the utilities' hook, which the application points at its log hook.
    fixture::HookCapture capture(fixture::HookCapture::kLogHookAndUtilities);
    QZPIMDBHelper helper(0, false);
    std::vector<ProductKey> products = {{"stale", "", ""}};
    helper.getProductList(products, true);
    EXPECT_TRUE(products.empty());
    EXPECT_TRUE(capture.has(20, "failed to get product list from db with status 10")) << capture.dump();
}

// A stored empty value is found and returns true with "". A missing id returns false and clears
// the output, and macarm64 finds rows stored as 64Bit.
TEST(QZPIMDBHelperTest, PropertiesDistinguishEmptyFromMissing) {
    fixture::PimDatabase db;
    db.addProduct("ZTST", "1.0");
    db.addProductMeta("ZTST", "1.0", "64Bit", "Name", "");
    db.addProductMeta("ZTST", "1.0", "64Bit", "modules", "a,b");
    QZPIMDBHelper helper(0, false);
    std::string value = "stale";
    EXPECT_TRUE(helper.getProductProperty("ZTST", "1.0", "osx10-64", 7, value, true));
    EXPECT_EQ(value, "");
    value = "stale";
    EXPECT_FALSE(helper.getProductProperty("ZTST", "1.0", "osx10-64", 3, value, false));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(helper.getProductPropertyByName("ZTST", "1.0", "macarm64", "modules", value, false));
    EXPECT_EQ(value, "a,b");
    EXPECT_THROW(helper.getProductPropertyByName("ZTST", "1.0", "osx10-64", "nothing", value, true), CException);
    // Another failure than a missing row never throws.
    EXPECT_FALSE(helper.getProductPropertyByName("ZTST", "1.0", "osx10-64", "nothing", value, false));
}

// A query the database cannot answer (its table is gone under the open handle) is a database
// failure, thrown as 105 with the status and logged; it is never read as "nothing stored".
TEST(QZPIMDBHelperTest, EveryQueryThrowsWhenTheDatabaseFails) {
    // Each case names the table its query reads, so dropping that table makes the call fail.
    const struct {
        const char* table;
        const char* query;
        std::function<void(QZPIMDBHelper&)> call;
    } cases[] = {
        {"product_installation_info", "product list",
         [](QZPIMDBHelper& h) {
             std::vector<ProductKey> out;
             h.getProductList(out, false);
         }},
        {"product_installation_info", "status",
         [](QZPIMDBHelper& h) { h.getProductStatus("ZTST", "1.0", "osx10-64", true); }},
        {"product_installation_meta_info", "checked status",
         [](QZPIMDBHelper& h) { h.getProductStatus("ZTST", "1.0", "osx10-64", false); }},
        {"product_installation_meta_info", "property",
         [](QZPIMDBHelper& h) {
             std::string out;
             h.getProductProperty("ZTST", "1.0", "osx10-64", 7, out, false);
         }},
        {"product_installation_meta_info", "property by name",
         [](QZPIMDBHelper& h) {
             std::string out;
             h.getProductPropertyByName("ZTST", "1.0", "osx10-64", "modules", out, false);
         }},
        {"product_installation_meta_info", "install folder",
         [](QZPIMDBHelper& h) {
             std::string out;
             h.getInstallDir("ZTST", "1.0", "osx10-64", out);
         }},
        {"product_installation_meta_info", "launch path",
         [](QZPIMDBHelper& h) {
             std::string out;
             h.getLaunchPath("ZTST", "1.0", "osx10-64", out);
         }},
        {"package_installation_info", "packages",
         [](QZPIMDBHelper& h) {
             std::vector<PackageEntry> out;
             h.getInstalledPackages("ZTST", "1.0", "osx10-64", out);
         }},
        {"package_installation_meta_info", "package property",
         [](QZPIMDBHelper& h) {
             std::string out;
             h.getPackageProperty("ZTST", "1.0", "osx10-64", "P", "1", "UWPInfoXML", out);
         }},
        {"product_reference_info", "references",
         [](QZPIMDBHelper& h) {
             std::vector<ProductKey> out;
             h.getDependentProducts("ZTST", "1.0", "osx10-64", out);
         }},
    };
    for (const auto& c : cases) {
        // A new database per case holds only ZTST, so the first call meets empty tables.
        fixture::PimDatabase db;
        db.addProduct("ZTST", "1.0");
        // The helper reports through the utilities' hook, which the application points at its log hook.
        fixture::HookCapture capture(fixture::HookCapture::kLogHookAndUtilities);
        QZPIMDBHelper helper(0, false);
        // Nothing stored is an answer, not a failure.
        EXPECT_NO_THROW(c.call(helper)) << c.query;
        // The table is dropped through the fixture while the helper's handle stays open.
        db.exec(std::string("DROP TABLE ") + c.table);
        try {
            c.call(helper);
            ADD_FAILURE() << c.query << " read a failing database as data";
        } catch (const CException& e) {
            EXPECT_EQ(e.code, 105) << c.query;
            // The log at level 60 must quote the same status the exception carries.
            EXPECT_TRUE(capture.has(60, "Failed to read PIM database with error " + e.message + "."))
                << c.query << capture.dump();
        }
    }
}

TEST(QZPIMDBHelperTest, InstallDirIsLoggedEvenWhenEmpty) {
    fixture::PimDatabase db;
    db.addProduct("ZTST", "1.0");
    fixture::makeDirs("/Applications/T");
    db.addProduct("ZDIR", "1.0");
    db.addProductMeta("ZDIR", "1.0", "64Bit", "InstallDir", "/Applications/T");
    // The helper reports through the utilities' hook, which the application points at its log hook.
    fixture::HookCapture capture(fixture::HookCapture::kLogHookAndUtilities);
    QZPIMDBHelper helper(0, false);
    std::string dir = "stale";
    // ZTST has no InstallDir row, so the output becomes "" and the level-30 log still appears with
    // nothing after "is ".
    helper.getInstallDir("ZTST", "1.0", "osx10-64", dir);
    EXPECT_EQ(dir, "");
    EXPECT_TRUE(capture.has(30, "Install Directory received from the DB(DBHelper) is ")) << capture.dump();
    EXPECT_TRUE(helper.getInstallDir("ZDIR", "1.0", "osx10-64", dir));
    EXPECT_EQ(dir, "/Applications/T");
    EXPECT_TRUE(capture.has(30, "Install Directory received from the DB(DBHelper) is /Applications/T"));
}

TEST(QZPIMDBHelperTest, StatusPackagesAndReferences) {
    fixture::PimDatabase db;
    fixture::RecordedProduct product;
    product.sapCode = "ZTST";
    product.version = "1.0";
    product.installDir = "/Applications/T";
    product.packages = {{"b", "2"}, {"a", "1"}};
    fixture::addRecordedProduct(db, product);
    db.addPackageMeta("ZTST", "1.0", "64Bit", "a", "1", "UWPInfoXML", "<x/>");
    fixture::addReference(db, "ZTST", "1.0", "ZTOP", "9.0");
    db.addProduct("ZGON", "1.0");
    db.addProductMeta("ZGON", "1.0", "64Bit", "InstallDir", "/Applications/Gone");

    QZPIMDBHelper helper(0, false);
    // ZGON's stored folder is never created, so the form passed false reports 3 where the form
    // passed true reports 1.
    EXPECT_EQ(helper.getProductStatus("ZTST", "1.0", "osx10-64", false), 1);
    EXPECT_EQ(helper.getProductStatus("ZGON", "1.0", "osx10-64", true), 1);
    EXPECT_EQ(helper.getProductStatus("ZGON", "1.0", "osx10-64", false), 3);
    // osx10 is family 0 while ZTST is stored as 64Bit, so no row matches and 3 is returned.
    EXPECT_EQ(helper.getProductStatus("ZTST", "1.0", "osx10", true), 3);  // another family

    std::vector<PackageEntry> packages;
    helper.getInstalledPackages("ZTST", "1.0", "osx10-64", packages);
    // The packages were recorded as b then a, and come back ordered as a then b.
    EXPECT_EQ(packages, (std::vector<PackageEntry>{{"a", "1"}, {"b", "2"}}));
    std::string value = "stale";
    helper.getPackageProperty("ZTST", "1.0", "osx10-64", "a", "1", "UWPInfoXML", value);
    EXPECT_EQ(value, "<x/>");
    // Package b has no UWPInfoXML row, so the earlier "<x/>" is overwritten with "".
    helper.getPackageProperty("ZTST", "1.0", "osx10-64", "b", "2", "UWPInfoXML", value);
    EXPECT_EQ(value, "");

    std::vector<ProductKey> referencing;
    // macuniversal maps to family 1, which matches ZTST's 64Bit rows; the reference from ZTOP is
    // returned with the platform "osx10-64".
    helper.getDependentProducts("ZTST", "1.0", "macuniversal", referencing);
    EXPECT_EQ(referencing, (std::vector<ProductKey>{{"ZTOP", "9.0", "osx10-64"}}));
    // Only ZTOP refers to ZTST, so asking for products that depend on ZTOP gives an empty list.
    helper.getDependentProducts("ZTOP", "9.0", "osx10-64", referencing);
    EXPECT_TRUE(referencing.empty());

    std::string versions;
    helper.getInstalledVersions("ZTST", "osx10-64", "", versions);
    EXPECT_EQ(versions, "1.0");
    // ZGON yields an empty string even though a 1.0 product row is stored for it.
    helper.getInstalledVersions("ZGON", "osx10-64", "", versions);
    EXPECT_EQ(versions, "");
}

}  // namespace
