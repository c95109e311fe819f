/*
 * Tests PIMDBCommunicator against PIM database files built by fixtures. The lifecycle tests
 * remove, create, corrupt or relabel the file and check the status that initialize returns.
 * CommunicatorTest seeds products, metadata, packages and one reference before each query test.
 * Several query tests rewrite cells with fixture::execSql after the communicator is open and then
 * query through it again, so they expect reads to see rows written by another connection. A
 * separate test holds refillConditionMap to the map that makeConditionMap builds from the same
 * arguments.
 */
#include "pimdb/pim_db_communicator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

using PIMWrapper::PIMDBCommunicator;

// Each test gets a database with four product rows and a communicator opened with initialize(0),
// the mode the lifecycle tests use for a read-only open.
class CommunicatorTest : public ::testing::Test {
protected:
    // The "core-arm" package sits under QPRO 1.0 Arm64Bit, which has no product row; only the
    // family-3 package query in ProductPackageAndReferenceLists reaches it.
    void SetUp() override {
        fixture::PimDatabase db;
        db.addProduct("QPRO", "1.0", "64Bit", "1");
        db.addProduct("QPRO", "2.0", "64Bit", "1");
        db.addProduct("QPRO", "2.0", "Arm64Bit", "0");
        db.addProduct("ZSHR", "5.0", "64Bit", "2");
        db.addProductMeta("QPRO", "1.0", "64Bit", "InstallLang", "en_US,fr_FR");
        db.addProductMeta("QPRO", "2.0", "64Bit", "InstallLang", "de_DE");
        db.addProductMeta("QPRO", "1.0", "64Bit", "AppLaunch", "/Applications/Q.app");
        db.addPackage("QPRO", "1.0", "64Bit", "core", "1.0.1");
        db.addPackage("QPRO", "1.0", "Arm64Bit", "core-arm", "1.0.1");
        db.addPackageMeta("QPRO", "1.0", "64Bit", "core", "1.0.1", "Size", "42");
        // QPRO 1.0 is stored as referencing ZSHR 5.0, with type "dependency".
        db.addProductReference("ZSHR", "5.0", "64Bit", "QPRO", "1.0", "64Bit", "dependency");
        // The communicator opens only after the seed rows are written, and an ASSERT failure here
        // stops the test before its body runs.
        ASSERT_EQ(communicator.initialize(0), 0);
    }

    PIMDBCommunicator communicator;
};

// One map refilled through a run of differently shaped questions holds, after each, exactly
// what makeConditionMap makes of the same arguments.
TEST(ConditionMapTest, RefilledMapEqualsAFreshlyMadeOne) {
    // The cases mix null and empty strings, a quote, families outside 1..2, and package fields
    // with and without a version, so each shape of question is covered.
    const struct {
        const char* sap;
        const char* version;
        PIMProcessorFamily family;
        const char* packageName;
        const char* packageVersion;
        const char* key;
    } cases[] = {
        {"ABCD", "1.0", 1, nullptr, nullptr, "Name"},
        {"QPRO", "24.0", 0, nullptr, nullptr, "InstallDir"},
        {"it's", "", 2, nullptr, nullptr, ""},
        {"ABCD", "1.0", 3, nullptr, nullptr, "Name"},
        {"ABCD", "1.0", 1, nullptr, nullptr, nullptr},
        {"ABCD", "1.0", 1, "Core", "1.0", "Key"},
        {"ABCD", "1.0", 1, "Core", nullptr, "Key"},
        {"ABCD", "1.0", -1, "Core", "1.0", "Key"},
        {nullptr, "1.0", 1, nullptr, nullptr, "Name"},
        {"ABCD", nullptr, 1, nullptr, nullptr, "Name"},
        {nullptr, nullptr, 3, nullptr, nullptr, nullptr},
        {"ZZZZ", "9.9", 1, nullptr, nullptr, "Platform"},
    };
    // One map is reused across every case, so each refill must drop whatever the previous case
    // left in it.
    PIMSqlite::ColumnMap refilled;
    for (const auto& c : cases) {
        PIMWrapper::PIMDBCommunicator::refillConditionMap(refilled, c.sap, c.version, c.family, c.packageName,
                                                          c.packageVersion, c.key);
        PIMSqlite::ColumnMap fresh;
        // This is the reference shape: no referencing product or version, and 3 as the last
        // argument.
        PIMWrapper::PIMDBCommunicator::makeConditionMap(fresh, c.sap, c.version, c.family, c.packageName,
                                                        c.packageVersion, c.key, nullptr, nullptr, 3);
        // The message names the SAP code, key and family of a failing case.
        EXPECT_EQ(refilled, fresh) << (c.sap ? c.sap : "-") << " " << (c.key ? c.key : "-") << " " << c.family;
    }
    // A map holding other columns (a referencing condition) is made anew.
    PIMSqlite::ColumnMap other;
    // The map starts out holding referencing columns ("REF", "2.0"), which the refill must not
    // keep.
    PIMWrapper::PIMDBCommunicator::makeConditionMap(other, "ABCD", "1.0", 1, nullptr, nullptr, nullptr, "REF", "2.0",
                                                    1);
    PIMWrapper::PIMDBCommunicator::refillConditionMap(other, "ABCD", "1.0", 1, nullptr, nullptr, nullptr);
    PIMSqlite::ColumnMap fresh;
    PIMWrapper::PIMDBCommunicator::makeConditionMap(fresh, "ABCD", "1.0", 1, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, 3);
    EXPECT_EQ(other, fresh);
}

// With the folder gone there is no database file. A read-only open returns 22 but still reports
// the expected path and creates the caps folder, without creating the file itself.
TEST(CommunicatorLifecycle, ReadOnlyOpenOfMissingFileGives22AndCreatesTheCapsFolder) {
    fixture::removeTree("/Library/Application Support/Ombix");
    PIMDBCommunicator communicator;
    EXPECT_EQ(communicator.initialize(0), 22);
    EXPECT_EQ(communicator.getDBPath(), fixture::pimDatabasePath());
    EXPECT_TRUE(fixture::exists("/Library/Application Support/Ombix/caps"));
    EXPECT_FALSE(fixture::exists(fixture::pimDatabasePath()));
}

// initialize(1) creates the file. A second initialize(0) still returns 0 and leaves the connection
// open.
TEST(CommunicatorLifecycle, CreatedFileLivesUntilTheCloseAndASecondInitializeKeepsTheConnection) {
    fixture::removeTree("/Library/Application Support/Ombix");
    {
        PIMDBCommunicator communicator;
        EXPECT_EQ(communicator.initialize(1), 0);
        EXPECT_TRUE(fixture::exists(fixture::pimDatabasePath()));
        EXPECT_EQ(communicator.initialize(0), 0);
        EXPECT_TRUE(communicator.getConnection().isOpen());
        EXPECT_EQ(communicator.close(), 0);
    }
    // Nothing was committed, so the created file does not outlive the close. In
    // TransactionsMapFailuresAndACommitKeepsACreatedFile, a commit keeps it.
    EXPECT_FALSE(fixture::exists(fixture::pimDatabasePath()));
}

TEST(CommunicatorLifecycle, CorruptFileGivesNotADatabaseStatus) {
    // 2048 'z' bytes are not an SQLite file; the test name calls 23 the not-a-database status.
    fixture::writeFile(fixture::pimDatabasePath(), std::string(2048, 'z'));
    PIMDBCommunicator communicator;
    EXPECT_EQ(communicator.initialize(0), 23);
}

TEST(CommunicatorLifecycle, UnknownSchemaVersionGivesStatus25) {
    { fixture::PimDatabase db; }
    // Version '3' is above any version this code handles, so even a writable open fails, with 25.
    fixture::execSql(fixture::pimDatabasePath(), "UPDATE pim_meta SET Value = '3' WHERE Key == 'schema_version'");
    PIMDBCommunicator communicator;
    EXPECT_EQ(communicator.initialize(1), 25);
}

// Every call runs while the vector is built, before any check. Each must return 1 and leave all of
// its outputs at their sentinel values.
TEST_F(CommunicatorTest, MissingArgumentsOrFamilyAbove2GiveStatus1AndTouchNothing) {
    int state = 77;
    std::string value = "untouched";
    PIMProductRecord** records = nullptr;
    int* count = nullptr;
    PIMPackageList* list = nullptr;
    // Family 3 is refused here for status, metadata by key id and references, and family 4 for
    // versions, yet getInstalledPackageList accepts 3 in ProductPackageAndReferenceLists.
    const std::vector<std::pair<const char*, PIMStatus>> calls = {
        {"status null sap", communicator.getProductInstallStatus(nullptr, "1.0", 1, &state)},
        {"status null version", communicator.getProductInstallStatus("QPRO", nullptr, 1, &state)},
        {"status family 3", communicator.getProductInstallStatus("QPRO", "1.0", 3, &state)},
        {"status family -1", communicator.getProductInstallStatus("QPRO", "1.0", -1, &state)},
        {"meta null sap", communicator.getProductMetaValue(nullptr, "1.0", 1, "AppLaunch", value)},
        {"meta null version", communicator.getProductMetaValue("QPRO", nullptr, 1, "AppLaunch", value)},
        {"meta by id family 3", communicator.getProductMetaValueByKeyId("QPRO", "1.0", 3, 0, value)},
        {"package meta null sap", communicator.getPackageMetaValue(nullptr, "1.0", 1, "core", "1", "k", value)},
        {"versions null sap", communicator.getInstalledProductVersions(nullptr, 1, nullptr, value)},
        {"versions family 4", communicator.getInstalledProductVersions("QPRO", 4, nullptr, value)},
        {"list null records", communicator.getInstalledProductList(nullptr, &count)},
        {"list null count", communicator.getInstalledProductList(&records, nullptr)},
        {"packages null sap", communicator.getInstalledPackageList(nullptr, "1.0", 1, &list)},
        {"packages null version", communicator.getInstalledPackageList("QPRO", nullptr, 1, &list)},
        {"packages null list", communicator.getInstalledPackageList("QPRO", "1.0", 1, nullptr)},
        {"references null version", communicator.getReferencingProductList("QPRO", nullptr, 1, &records, &count)},
        {"references family 3", communicator.getReferencingProductList("QPRO", "1.0", 3, &records, &count)},
        {"top level null count", communicator.getTopLevelProductList(&records, nullptr)},
        {"begin null name", communicator.beginInstallTransaction(nullptr)},
        {"commit null name", communicator.commitInstallTransaction(nullptr)},
    };
    for (const auto& call : calls) EXPECT_EQ(call.second, 1) << call.first;
    EXPECT_EQ(state, 77);
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(count, nullptr);
    EXPECT_EQ(list, nullptr);
}

TEST_F(CommunicatorTest, InstallStateFollowsTheStoredStatusCell) {
    struct Case {
        const char* cell;  // null stores NULL
        int state;
    };
    // The cell is read as a leading integer after any spaces: "  2" gives 2, "1abc" gives 1, and
    // "word" or "   " give 0. Values outside 0..2 ("12", "-1"), an empty string and NULL all give
    // 3.
    const std::vector<Case> cases = {
        {"0", 0},     {"1", 1},    {"2", 2},   {"3", 3},   {"-1", 3},   {"", 3},
        {nullptr, 3}, {"word", 0}, {"   ", 0}, {"  2", 2}, {"1abc", 1}, {"12", 3},
    };
    for (const Case& c : cases) {
        // The cell text is quoted into the SQL, or written as NULL when the case has none.
        fixture::execSql(fixture::pimDatabasePath(), std::string("UPDATE product_installation_info SET Status = ") +
                                                         (c.cell ? "'" + std::string(c.cell) + "'" : "NULL") +
                                                         " WHERE SAPCode == 'ZSHR'");
        // Starting at -5 proves that each call writes the state.
        int state = -5;
        EXPECT_EQ(communicator.getProductInstallStatus("ZSHR", "5.0", 1, &state), 0) << (c.cell ? c.cell : "NULL");
        EXPECT_EQ(state, c.state) << (c.cell ? c.cell : "NULL");
    }
    int state = -5;
    // An unknown product returns 10 and still sets the state to 3. A null state pointer is
    // accepted and gives the same status.
    EXPECT_EQ(communicator.getProductInstallStatus("NONE", "1.0", 1, &state), 10);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(communicator.getProductInstallStatus("NONE", "1.0", 1, nullptr), 10);
}

// For QPRO 1.0, key id 0 returns the AppLaunch value; ids 10 and -1 match nothing and return 10.
TEST_F(CommunicatorTest, MetadataValues) {
    std::string value;
    EXPECT_EQ(communicator.getProductMetaValueByKeyId("QPRO", "1.0", 1, 0, value), 0);
    EXPECT_EQ(value, "/Applications/Q.app");
    // The value is reset so the next check can prove that a miss leaves it as it was.
    value = "untouched";
    EXPECT_EQ(communicator.getProductMetaValue("QPRO", "1.0", 1, "Missing", value), 10);
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(communicator.getProductMetaValueByKeyId("QPRO", "1.0", 1, 10, value), 10);
    EXPECT_EQ(communicator.getProductMetaValueByKeyId("QPRO", "1.0", 1, -1, value), 10);
    // A null key drops the Key condition: some value of that product version comes back.
    EXPECT_EQ(communicator.getProductMetaValue("QPRO", "1.0", 1, nullptr, value), 0);
    // Either of the two metadata rows may come back, because the order is not fixed.
    EXPECT_TRUE(value == "en_US,fr_FR" || value == "/Applications/Q.app") << value;
    EXPECT_EQ(communicator.getPackageMetaValue("QPRO", "1.0", 1, "core", "1.0.1", "Size", value), 0);
    EXPECT_EQ(value, "42");
    // Family 0 does not match the 64Bit row that family 1 matches, so the package lookup misses.
    EXPECT_EQ(communicator.getPackageMetaValue("QPRO", "1.0", 0, "core", "1.0.1", "Size", value), 10);
}

TEST_F(CommunicatorTest, QuoteInsideAStoredValueOrArgument) {
    // The doubled quotes in the SQL literals store single quotes, as in Q'X and it's.
    fixture::execSql(fixture::pimDatabasePath(),
                     "INSERT INTO product_installation_info VALUES ('Q''X', '1.0''b', '64Bit', '1');"
                     "INSERT INTO product_installation_meta_info VALUES ('Q''X', '1.0''b', '64Bit', 'Name', "
                     "'it''s');");
    // A second communicator is opened after the insert and reads the new rows.
    PIMDBCommunicator reader;
    ASSERT_EQ(reader.initialize(0), 0);
    int state = -1;
    EXPECT_EQ(reader.getProductInstallStatus("Q'X", "1.0'b", 1, &state), 0);
    EXPECT_EQ(state, 1);
    std::string value;
    EXPECT_EQ(reader.getProductMetaValue("Q'X", "1.0'b", 1, "Name", value), 0);
    EXPECT_EQ(value, "it's");
    // A version holding a quote and an OR clause is matched as literal text, so nothing matches
    // and 10 comes back.
    EXPECT_EQ(reader.getProductMetaValue("Q'X", "x' OR '1'=='1", 1, "Name", value), 10);
}

TEST_F(CommunicatorTest, InstalledVersionsFilterByLanguageSubstring) {
    struct Case {
        const char* language;
        const char* versions;
    };
    // The language is matched as a substring of InstallLang: "US,fr" lies inside "en_US,fr_FR",
    // and "de" inside "de_DE". Null or empty applies no filter. The Arm64Bit row of 2.0 is never
    // listed under family 1, so "1.0,2.0" holds one entry per version.
    for (const Case& c : std::vector<Case>{
             {nullptr, "1.0,2.0"}, {"", "1.0,2.0"}, {"fr_FR", "1.0"}, {"US,fr", "1.0"}, {"de", "2.0"}, {"ja_JP", ""}}) {
        std::string versions;
        // A language that matches nothing still returns 0, with an empty string.
        EXPECT_EQ(communicator.getInstalledProductVersions("QPRO", 1, c.language, versions), 0);
        EXPECT_EQ(versions, c.versions) << (c.language ? c.language : "null");
    }
    std::string versions;
    // An unknown product returns 10.
    EXPECT_EQ(communicator.getInstalledProductVersions("NONE", 1, nullptr, versions), 10);
}

TEST_F(CommunicatorTest, ProductPackageAndReferenceLists) {
    PIMProductRecord** records = nullptr;
    int* count = nullptr;
    // The list covers every product row of every family, four in the seed data.
    ASSERT_EQ(communicator.getInstalledProductList(&records, &count), 0);
    ASSERT_EQ(*count, 4);
    std::vector<std::string> seen;
    for (int i = 0; i < *count; ++i)
        seen.push_back(std::string(records[i]->SAPCode) + "/" + records[i]->ProductVersion + "/" +
                       std::to_string(records[i]->processorFamily) + "/" + records[i]->Status);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"QPRO/1.0/1/1", "QPRO/2.0/1/1", "QPRO/2.0/2/0", "ZSHR/5.0/1/2"}));

    PIMProductRecord** referencing = nullptr;
    int* referencingCount = nullptr;
    // ZSHR 5.0 is referenced by QPRO 1.0. In the referencing record, Status carries the reference
    // type, "dependency".
    ASSERT_EQ(communicator.getReferencingProductList("ZSHR", "5.0", 1, &referencing, &referencingCount), 0);
    ASSERT_EQ(*referencingCount, 1);
    EXPECT_STREQ(referencing[0]->SAPCode, "QPRO");
    EXPECT_STREQ(referencing[0]->Status, "dependency");
    // Nothing references QPRO 1.0, so 10 comes back.
    EXPECT_EQ(communicator.getReferencingProductList("QPRO", "1.0", 1, &referencing, &referencingCount), 10);

    PIMPackageList* list = nullptr;
    ASSERT_EQ(communicator.getInstalledPackageList("QPRO", "1.0", 1, &list), 0);
    EXPECT_EQ(list->count, 1);
    EXPECT_STREQ(list->items[0]->PackageName, "core");
    // Family 3 lists the packages of both families (2), and the list echoes family 3 and the SAP
    // code that was asked for.
    ASSERT_EQ(communicator.getInstalledPackageList("QPRO", "1.0", 3, &list), 0);
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(list->processorFamily, 3);
    EXPECT_STREQ(list->SAPCode, "QPRO");
    PIMPackageList* none = nullptr;
    // ZSHR has no packages, so the call returns 10 and leaves the output pointer null.
    EXPECT_EQ(communicator.getInstalledPackageList("ZSHR", "5.0", 1, &none), 10);
    EXPECT_EQ(none, nullptr);

    // Earlier results stay valid after later queries.
    EXPECT_EQ(*count, 4);
    EXPECT_EQ(std::string(records[3]->SAPCode).size(), 4u);
}

TEST_F(CommunicatorTest, TopLevelListLeavesOutReferencedAndUnknownFamilyProducts) {
    // 'ODD' uses lowercase '64bit', which is not a known family, while A and B each reference the
    // other.
    fixture::execSql(fixture::pimDatabasePath(),
                     "INSERT INTO product_installation_info VALUES ('ODD', '1.0', '64bit', '1');"
                     "INSERT INTO product_installation_info VALUES ('A', '1', '64Bit', '1');"
                     "INSERT INTO product_installation_info VALUES ('B', '1', '64Bit', '1');"
                     "INSERT INTO product_reference_info VALUES ('A', '1', '64Bit', 'B', '1', '64Bit', 't');"
                     "INSERT INTO product_reference_info VALUES ('B', '1', '64Bit', 'A', '1', '64Bit', 't');");
    PIMProductRecord** records = nullptr;
    int* count = nullptr;
    ASSERT_EQ(communicator.getTopLevelProductList(&records, &count), 0);
    std::vector<std::string> names;
    for (int i = 0; i < *count; ++i)
        names.push_back(std::string(records[i]->SAPCode) + "/" + records[i]->ProductVersion);
    std::sort(names.begin(), names.end());
    // ZSHR drops out because QPRO references it; A and B drop out because each is referenced. That
    // leaves QPRO's three rows, including the Arm64Bit one.
    EXPECT_EQ(names, (std::vector<std::string>{"QPRO/1.0", "QPRO/2.0", "QPRO/2.0"}));

    fixture::execSql(fixture::pimDatabasePath(),
                     "DELETE FROM product_installation_info WHERE SAPCode IN ('QPRO', 'ODD')");
    records = nullptr;
    // Only ZSHR, A and B remain, all of them referenced, so the list is empty, the status is 10
    // and records stays null.
    EXPECT_EQ(communicator.getTopLevelProductList(&records, &count), 10);
    EXPECT_EQ(records, nullptr);
}

TEST(CommunicatorLifecycle, TransactionsMapFailuresAndACommitKeepsACreatedFile) {
    fixture::removeTree("/Library/Application Support/Ombix");
    {
        PIMDBCommunicator communicator;
        ASSERT_EQ(communicator.initialize(1), 0);
        EXPECT_EQ(communicator.commitInstallTransaction("QZPIMDLL-transaction"), 12);  // none is open
        // A name containing a double quote is refused with 12, the same status as a commit with no
        // transaction open.
        EXPECT_EQ(communicator.beginInstallTransaction("bad\"name"), 12);
        EXPECT_EQ(communicator.beginInstallTransaction("QZPIMDLL-transaction"), 0);
        EXPECT_EQ(communicator.commitInstallTransaction("QZPIMDLL-transaction"), 0);
    }
    // The commit keeps the created file after the communicator is gone.
    EXPECT_TRUE(fixture::exists(fixture::pimDatabasePath()));
}

}  // namespace
