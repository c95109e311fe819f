/*
 * Checks how PIMSqlite::initWithDBPath brings a file at kPath to schema version 2. A fresh file
 * gets PIMSchema::tableStatements and the two version rows. A version-1 or unlabelled file runs
 * the 40 upgrade statements, which add processor family columns filled with "64Bit" and drop the
 * four _index_all indexes. A file already in the current shape only gains its missing version
 * rows. A writable open changes the file, while a read-only open reads an upgraded copy and leaves
 * the bytes alone. A failed upgrade or an unknown version leaves the file as it was. Rows are read
 * back with fixture::querySql as "|"-joined strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pimdb/pim_schema.h"
#include "pimdb/pim_sqlite.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

const char* const kPath = "/tmp/schema/qzpim.db";

// Tables as the suite's installers wrote them before processor families were recorded.
const char* const kVersion1Tables =
    "CREATE TABLE product_installation_info ( SAPCode varchar(36), ProductVersion varchar(36), Status INT );"
    "CREATE TABLE package_installation_info ( SAPCode varchar(36), ProductVersion varchar(36), PackageName "
    "varchar(36), PackageVersion varchar(36) );"
    "CREATE TABLE product_installation_meta_info ( SAPCode varchar(36), ProductVersion varchar(36), Key TEXT, "
    "Value TEXT );"
    "CREATE TABLE package_installation_meta_info ( SAPCode varchar(36), ProductVersion varchar(36), PackageName "
    "varchar(36), PackageVersion varchar(36), Key TEXT, Value TEXT );"
    "CREATE TABLE product_reference_info ( SAPCode varchar(36), ProductVersion varchar(36), ReferencingSAPCode "
    "varchar(36), ReferencingProductVersion varchar(36), Type varchar );"
    "CREATE TABLE Package_reference_info ( PackageName varchar(36), PackageVersion varchar(36), SAPCode "
    "varchar(36), ProductVersion varchar(36), Type TEXT );"
    "CREATE TABLE user_action_info ( SAPCode varchar(36), ProductVersion varchar(36), Action TEXT, TimeOfAction "
    "TEXT );";

// These are the four indexes the upgrade drops first. Leaving them out makes the very first DROP
// INDEX fail, which the failed-upgrade test relies on.
const char* const kVersion1Indexes =
    "CREATE INDEX PackageInstallationInfo_index_all ON package_installation_info (SAPCode);"
    "CREATE INDEX PackageInstallationMetaInfo_index_all ON package_installation_meta_info (SAPCode);"
    "CREATE INDEX ProductInstallationInfo_index_all ON product_installation_info (SAPCode);"
    "CREATE INDEX ProductInstallationMetaInfo_index_all ON product_installation_meta_info (SAPCode);";

// One row per table lets expectUpgraded check that every copied table keeps its data.
const char* const kVersion1Rows =
    "INSERT INTO product_installation_info VALUES ('QPRO', '1.0', 1);"
    "INSERT INTO product_installation_info VALUES ('ZSHR', '2.0', 1);"
    "INSERT INTO package_installation_info VALUES ('QPRO', '1.0', 'core', '1.0.1');"
    "INSERT INTO product_installation_meta_info VALUES ('QPRO', '1.0', 'InstallDir', '/Applications/Q');"
    "INSERT INTO package_installation_meta_info VALUES ('QPRO', '1.0', 'core', '1.0.1', 'k', 'v');"
    "INSERT INTO product_reference_info VALUES ('ZSHR', '2.0', 'QPRO', '1.0', 'dep');"
    "INSERT INTO Package_reference_info VALUES ('core', '1.0.1', 'QPRO', '1.0', 't');"
    "INSERT INTO user_action_info VALUES ('QPRO', '1.0', 'install', 'now');";

// pim_meta text comes last, so each caller chooses between version rows, a pim_meta without them,
// or no pim_meta at all.
void makeOldFile(bool withIndexes, const std::string& pimMeta) {
    fixture::makeDirs("/tmp/schema");
    fixture::execSql(kPath,
                     std::string(kVersion1Tables) + (withIndexes ? kVersion1Indexes : "") + kVersion1Rows + pimMeta);
}

std::vector<std::string> rows(const std::string& sql) { return fixture::querySql(kPath, sql); }

// Besides the two version rows there is an unrelated 'other' row, which the upgrade must keep.
const std::string kVersion1Meta =
    "CREATE TABLE pim_meta ( Key TEXT, Value TEXT, constraint pk PRIMARY KEY ( Key) );"
    "INSERT INTO pim_meta VALUES ('schema_version', '1');"
    "INSERT INTO pim_meta VALUES ('schema_compatibility_version', '1');"
    "INSERT INTO pim_meta VALUES ('other', 'kept');";

// After the upgrade, each table has a family column after ProductVersion holding 64Bit.
// product_reference_info gains a second family column after ReferencingProductVersion, and no
// _index_all index remains.
void expectUpgraded() {
    EXPECT_EQ(rows("SELECT Value FROM pim_meta WHERE Key == 'schema_version'"), std::vector<std::string>{"2"});
    EXPECT_EQ(rows("SELECT Value FROM pim_meta WHERE Key == 'schema_compatibility_version'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT * FROM product_installation_info ORDER BY SAPCode"),
              (std::vector<std::string>{"QPRO|1.0|64Bit|1", "ZSHR|2.0|64Bit|1"}));
    EXPECT_EQ(rows("SELECT * FROM package_installation_info"), std::vector<std::string>{"QPRO|1.0|64Bit|core|1.0.1"});
    EXPECT_EQ(rows("SELECT * FROM product_installation_meta_info"),
              std::vector<std::string>{"QPRO|1.0|64Bit|InstallDir|/Applications/Q"});
    EXPECT_EQ(rows("SELECT * FROM package_installation_meta_info"),
              std::vector<std::string>{"QPRO|1.0|64Bit|core|1.0.1|k|v"});
    EXPECT_EQ(rows("SELECT * FROM product_reference_info"),
              std::vector<std::string>{"ZSHR|2.0|64Bit|QPRO|1.0|64Bit|dep"});
    EXPECT_EQ(rows("SELECT * FROM Package_reference_info"), std::vector<std::string>{"core|1.0.1|QPRO|1.0|64Bit|t"});
    EXPECT_EQ(rows("SELECT * FROM user_action_info"), std::vector<std::string>{"QPRO|1.0|64Bit|install|now"});
    EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE type == 'index' AND name LIKE '%_index_all'"),
              std::vector<std::string>{"0"});
}

TEST(PIMSchema, FreshFileGetsTheEightTablesWithTheirExactTextsAndVersionRows) {
    fixture::makeDirs("/tmp/schema");
    PIMSqlite db;
    // true opens for writing, so the missing file is created with the current schema.
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    std::vector<std::string> expected = PIMSchema::tableStatements();
    // Tables are compared in rowid order, so both the order and the exact text of each CREATE
    // statement are pinned.
    EXPECT_EQ(rows("SELECT sql FROM sqlite_master WHERE type == 'table' ORDER BY rowid"), expected);
    // Indexes that SQLite builds for primary keys have NULL sql, so only explicitly created
    // indexes are counted, and there must be none.
    EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE type == 'index' AND sql IS NOT NULL"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT Key, Value FROM pim_meta ORDER BY Key"),
              (std::vector<std::string>{"schema_compatibility_version|1", "schema_version|2"}));
    // sqlite_master stores each statement as written, so these spacing checks pin the exact text,
    // including doubled spaces.
    EXPECT_EQ(expected[3].find("PackageName  varchar(36)") != std::string::npos, true);
    EXPECT_EQ(expected[6].find("varchar(36) , ProcessorFamily") != std::string::npos, true);
    EXPECT_EQ(expected[5].find("TEXT,  constraint") != std::string::npos, true);
}

TEST(PIMSchema, UpgradeStepHasFortyStatementsInOrder) {
    const auto& steps = PIMSchema::upgradeStatementsFromVersion1();
    // 4 index drops plus seven tables at five steps each (create _new, copy, set family, drop,
    // rename), with one extra family update for product_reference_info: 4 + 35 + 1 = 40.
    ASSERT_EQ(steps.size(), 40u);
    EXPECT_EQ(steps[0], "DROP INDEX PackageInstallationInfo_index_all ");
    // Checking only a prefix keeps this assertion off the full column list.
    EXPECT_EQ(steps[4].substr(0, 49), "CREATE TABLE product_installation_info_new ( SAPC");
    EXPECT_EQ(steps[5],
              "INSERT INTO product_installation_info_new ( SAPCode, ProductVersion, Status ) SELECT "
              "SAPCode, ProductVersion, Status FROM product_installation_info");
    EXPECT_EQ(steps[6], "UPDATE product_installation_info_new SET ProcessorFamily = \"64Bit\"");
    EXPECT_EQ(steps[7], "DROP TABLE product_installation_info");
    EXPECT_EQ(steps[8], "ALTER TABLE product_installation_info_new RENAME TO product_installation_info");
    // Step 27 is the second update of product_reference_info's block (steps 24 to 29), the one for
    // the referencing family.
    EXPECT_EQ(steps[27], "UPDATE product_reference_info_new SET ReferencingProcessorFamily = \"64Bit\"");
    EXPECT_EQ(steps[39], "ALTER TABLE user_action_info_new RENAME TO user_action_info");
}

TEST(PIMSchema, Version1FileIsUpgradedAndEveryFamilyBecomes64Bit) {
    makeOldFile(true, kVersion1Meta);
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    expectUpgraded();
    EXPECT_EQ(rows("SELECT Value FROM pim_meta WHERE Key == 'other'"), std::vector<std::string>{"kept"});
}

// A file with no pim_meta counts as version 0 and takes the same upgrade; it ends with pim_meta
// holding the version rows.
TEST(PIMSchema, FileWithoutPimMetaIsVersion0AndGetsPimMetaInTheUpgrade) {
    makeOldFile(true, "");
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    expectUpgraded();
}

TEST(PIMSchema, PimMetaWithoutVersionRowCountsAsVersion0) {
    makeOldFile(true,
                "CREATE TABLE pim_meta ( Key TEXT, Value TEXT, constraint pk PRIMARY KEY ( Key) );"
                "INSERT INTO pim_meta VALUES ('other', 'kept');");
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    expectUpgraded();
    EXPECT_EQ(rows("SELECT Value FROM pim_meta WHERE Key == 'other'"), std::vector<std::string>{"kept"});
}

TEST(PIMSchema, FailedUpgradeLeavesTheFileAsItWasAndNeverLabelsItVersion2) {
    // With no indexes the first DROP INDEX fails. The open returns false with error code 1, and
    // the file keeps its old three-column rows and gains no pim_meta.
    makeOldFile(false, "");  // the index drops fail
    // A second attempt shows that the first left nothing behind that would change the outcome.
    for (int attempt = 0; attempt < 2; ++attempt) {
        PIMSqlite db;
        EXPECT_FALSE(db.initWithDBPath(kPath, true));
        EXPECT_EQ(db.getLastErrorCode(), 1);
        EXPECT_TRUE(db.closeDB());
        EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE name == 'pim_meta'"), std::vector<std::string>{"0"});
        EXPECT_EQ(rows("SELECT * FROM product_installation_info ORDER BY SAPCode"),
                  (std::vector<std::string>{"QPRO|1.0|1", "ZSHR|2.0|1"}));
    }
}

// Tables of the current shape, with rows of every processor family, whose version rows are
// missing: written by an installer that never recorded them, or left by an older tool.
struct MissingVersionRowsCase {
    const char* name;
    std::string pimMeta;  // what the file holds of pim_meta
};

class PIMSchemaVersion2Tables : public ::testing::TestWithParam<MissingVersionRowsCase> {};

// All table statements except the last are written, and the case supplies whatever pim_meta text
// the file should hold.
TEST_P(PIMSchemaVersion2Tables, GetTheirVersionRowsAndKeepTheirShapeAndRows) {
    fixture::makeDirs("/tmp/schema");
    std::string sql;
    const std::vector<std::string>& tables = PIMSchema::tableStatements();
    for (size_t i = 0; i + 1 < tables.size(); ++i) sql += tables[i] + ";";
    sql +=
        "INSERT INTO product_installation_info VALUES ('QPRO', '1.0', 'Arm64Bit', 1);"
        "INSERT INTO product_installation_info VALUES ('ZSHR', '2.0', '32Bit', 1);"
        "INSERT INTO product_reference_info VALUES ('ZSHR', '2.0', '32Bit', 'QPRO', '1.0', 'Arm64Bit', 'dep');";
    fixture::execSql(kPath, sql + GetParam().pimMeta);
    // pim_meta is left out of the shape because the opens are expected to add it.
    const std::string shape = "SELECT sql FROM sqlite_master WHERE tbl_name != 'pim_meta' ORDER BY rowid";
    const std::vector<std::string> before = rows(shape);

    // The first open is writable and adds the version rows; the second, read-only open must then
    // succeed on the labelled file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        PIMSqlite db;
        ASSERT_TRUE(db.initWithDBPath(kPath, attempt == 0)) << "open " << attempt;
        EXPECT_TRUE(db.closeDB());
    }
    EXPECT_EQ(rows("SELECT Value FROM pim_meta WHERE Key == 'schema_version'"), std::vector<std::string>{"2"});
    EXPECT_EQ(rows("SELECT Value FROM pim_meta WHERE Key == 'schema_compatibility_version'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows(shape), before);
    // Arm64Bit and 32Bit survive, so no upgrade ran; an upgrade would have set every family to
    // 64Bit.
    EXPECT_EQ(rows("SELECT * FROM product_installation_info ORDER BY SAPCode"),
              (std::vector<std::string>{"QPRO|1.0|Arm64Bit|1", "ZSHR|2.0|32Bit|1"}));
    EXPECT_EQ(rows("SELECT * FROM product_reference_info"),
              std::vector<std::string>{"ZSHR|2.0|32Bit|QPRO|1.0|Arm64Bit|dep"});
}

// Both cases lack the version rows: one has no pim_meta at all, the other has a pim_meta holding
// only an unrelated row.
const MissingVersionRowsCase kMissingVersionRowsCases[] = {
    {"NoPimMeta", ""},
    {"PimMetaWithoutVersionRows",
     "CREATE TABLE pim_meta ( Key TEXT, Value TEXT, constraint pk PRIMARY KEY ( Key) );"
     "INSERT INTO pim_meta VALUES ('other', 'kept');"},
};

// Each case's name becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(MissingVersionRows, PIMSchemaVersion2Tables, ::testing::ValuesIn(kMissingVersionRowsCases),
                         [](const ::testing::TestParamInfo<MissingVersionRowsCase>& info) {
                             return std::string(info.param.name);
                         });

// Reading never writes: the connection reads an upgraded copy of an old file, and the file keeps
// every byte; only an open for writing upgrades the file itself.
TEST(PIMSchema, ReadOnlyOpenOfAnOldFileReadsAnUpgradedCopyAndChangesNothing) {
    // The file is labelled version 1 and has the old indexes, so a writable open would upgrade it.
    makeOldFile(true, kVersion1Meta);
    const std::string before = fixture::readFile(kPath);
    {
        PIMSqlite db;
        ASSERT_TRUE(db.initWithDBPath(kPath, false));
        int count = 0;
        // ProcessorFamily exists only after the upgrade, so counting 2 rows with '64Bit' shows the
        // read-only connection reads an upgraded copy.
        EXPECT_TRUE(db.executeQuery("SELECT count(*) FROM product_installation_info WHERE ProcessorFamily == '64Bit'",
                                    PIMSqlite::countCallback, &count));
        EXPECT_EQ(count, 2);
        EXPECT_TRUE(db.closeDB());
    }
    // The file must keep every byte, and its version row still reads 1.
    EXPECT_TRUE(fixture::readFile(kPath) == before) << "the file changed";
    EXPECT_EQ(rows("SELECT Value FROM pim_meta WHERE Key == 'schema_version'"), std::vector<std::string>{"1"});
    PIMSqlite db;
    // A writable open of the same file then upgrades it in place.
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    expectUpgraded();
}

TEST(PIMSchema, ReadOnlyOpenOfAnEmptyFileReadsEmptyTablesAndLeavesTheFileEmpty) {
    // The file exists but has zero bytes.
    fixture::writeFile(kPath, "");
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, false));
    int count = -1;
    EXPECT_TRUE(db.executeQuery("SELECT count(*) FROM product_installation_info", PIMSqlite::countCallback, &count));
    // The read-only connection sees the current tables, with no rows in them.
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(db.closeDB());
    EXPECT_TRUE(fixture::exists(kPath));
    // The file stays at zero bytes, and a writable open of it still succeeds afterwards.
    EXPECT_EQ(fixture::readFile(kPath), "");
    PIMSqlite writer;
    EXPECT_TRUE(writer.initWithDBPath(kPath, true));
}

TEST(PIMSchema, UnknownSchemaVersionFailsTheOpenWithoutTouchingTheFile) {
    // 3, -1 and 17 all lie outside the versions this code handles. The folder is removed each
    // round, so every case starts from a freshly created file.
    for (const char* version : {"3", "-1", "17"}) {
        fixture::removeTree("/tmp/schema");
        { fixture::PimDatabase created(kPath); }
        fixture::execSql(kPath,
                         std::string("UPDATE pim_meta SET Value = '") + version + "' WHERE Key == 'schema_version'");
        PIMSqlite db;
        EXPECT_FALSE(db.initWithDBPath(kPath, true)) << version;
        EXPECT_EQ(db.getLastErrorCode(), PIMSqlite::kUnknownSchemaVersionResult);
        // The failed open leaves the version row exactly as it was written.
        EXPECT_EQ(rows("SELECT Value FROM pim_meta WHERE Key == 'schema_version'"), std::vector<std::string>{version});
    }
}

TEST(PIMSchema, Version2FileOpensUnchanged) {
    { fixture::PimDatabase created(kPath); }
    fixture::execSql(kPath, "INSERT INTO pim_meta VALUES ('other', 'x')");
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, false));
    // Three rows are the two version rows plus 'other', so the open added or removed none.
    EXPECT_EQ(rows("SELECT count(*) FROM pim_meta"), std::vector<std::string>{"3"});
}

}  // namespace
