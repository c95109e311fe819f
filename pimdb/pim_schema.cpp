/*
 * Gives the version-2 table texts and the version-1 upgrade script, and lets a PIMSqlite
 * connection either create an empty database or bring an existing one to version 2.
 * createOrUpdatePIMDbSchema picks the path: an empty sqlite_master leads to createPIMTables,
 * anything else to reading the version rows from pim_meta and upgrading when they say 0 or 1. Both
 * paths write schema_version 2 and schema_compatibility_version 1 inside their transaction before
 * committing, and every failure after the BEGIN is rolled back, so the file keeps its earlier
 * shape.
 */
#include "pimdb/pim_schema.h"

#include <cstdlib>

#include "pimdb/pim_sqlite.h"
#include "utils/abstract_logger.h"

namespace PIMSchema {

// SQLite keeps these texts in sqlite_master; other tools compare them, so their irregular
// spacing is kept byte for byte.
const std::vector<std::string>& tableStatements() {
    // The order is relied on: the upgrade picks statements by position, and upgradePIMDbSchema
    // takes back() as the pim_meta statement, so inserting or reordering entries breaks both.
    static const std::vector<std::string> kStatements = {
        "CREATE TABLE product_installation_info ( SAPCode varchar(36), ProductVersion varchar(36), "
        "ProcessorFamily varchar(36), Status INT, constraint pk PRIMARY KEY (SAPCode, ProductVersion, "
        "ProcessorFamily) )",
        "CREATE TABLE package_installation_info ( SAPCode varchar(36), ProductVersion varchar(36), "
        "ProcessorFamily varchar(36), PackageName varchar(36), PackageVersion varchar(36), constraint pk "
        "PRIMARY KEY (SAPCode, ProductVersion, ProcessorFamily, PackageName, PackageVersion) )",
        "CREATE TABLE product_installation_meta_info ( SAPCode varchar(36), ProductVersion varchar(36), "
        "ProcessorFamily varchar(36), Key TEXT, Value TEXT, constraint pk PRIMARY KEY (SAPCode, "
        "ProductVersion, ProcessorFamily, Key) )",
        "CREATE TABLE package_installation_meta_info ( SAPCode varchar(36), ProductVersion varchar(36), "
        "ProcessorFamily varchar(36), PackageName  varchar(36), PackageVersion varchar(36), Key TEXT, Value "
        "TEXT, constraint pk PRIMARY KEY (SAPCode, ProductVersion, ProcessorFamily, PackageName, "
        "PackageVersion, Key) )",
        "CREATE TABLE product_reference_info ( SAPCode varchar(36), ProductVersion varchar(36), "
        "ProcessorFamily varchar(36), ReferencingSAPCode varchar(36), ReferencingProductVersion "
        "varchar(36), ReferencingProcessorFamily varchar(36), Type varchar, constraint pk PRIMARY KEY "
        "(SAPCode, ProductVersion, ProcessorFamily, ReferencingSAPCode, ReferencingProductVersion, "
        "ReferencingProcessorFamily) )",
        "CREATE TABLE Package_reference_info ( PackageName varchar(36), PackageVersion varchar(36), SAPCode "
        "varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), Type TEXT,  constraint pk "
        "PRIMARY KEY (PackageName, PackageVersion, SAPCode, ProductVersion, ProcessorFamily) )",
        "CREATE TABLE user_action_info ( SAPCode varchar(36), ProductVersion varchar(36) , ProcessorFamily "
        "varchar(36), Action TEXT, TimeOfAction TEXT, constraint pk PRIMARY KEY (SAPCode, ProductVersion, "
        "ProcessorFamily, Action, TimeOfAction) )",
        "CREATE TABLE pim_meta ( Key TEXT, Value TEXT, constraint pk PRIMARY KEY ( Key) )",
    };
    return kStatements;
}

const std::vector<std::string>& upgradeStatementsFromVersion1() {
    // Built once, on the first call, from the version-2 texts, and kept for the process.
    static const std::vector<std::string> kStatements = [] {
        struct Table {
            // Position in tableStatements of this table's version-2 CREATE statement.
            int statementIndex;
            const char* name;
            // The columns a version-1 table has; the same list is used on both sides of the INSERT
            // ... SELECT.
            const char* version1Columns;
        };
        // Version-1 tables had no processor family: every row was a 64-bit product.
        const Table kTables[] = {
            {0, "product_installation_info", "SAPCode, ProductVersion, Status"},
            {2, "product_installation_meta_info", "SAPCode, ProductVersion, Key, Value"},
            {1, "package_installation_info", "SAPCode, ProductVersion, PackageName, PackageVersion"},
            {3, "package_installation_meta_info", "SAPCode, ProductVersion, PackageName, PackageVersion, Key, Value"},
            {4, "product_reference_info",
             "SAPCode, ProductVersion, ReferencingSAPCode, ReferencingProductVersion, Type"},
            {5, "Package_reference_info", "PackageName, PackageVersion, SAPCode, ProductVersion, Type"},
            {6, "user_action_info", "SAPCode, ProductVersion, Action, TimeOfAction"},
        };
        // No IF EXISTS is used: a file lacking any of these four indexes fails here, and the whole
        // upgrade is rolled back.
        std::vector<std::string> statements = {
            "DROP INDEX PackageInstallationInfo_index_all ",
            "DROP INDEX PackageInstallationMetaInfo_index_all ",
            "DROP INDEX ProductInstallationInfo_index_all ",
            "DROP INDEX ProductInstallationMetaInfo_index_all ",
        };
        // Each table is rebuilt under a temporary name: for product_installation_info that is
        // CREATE TABLE product_installation_info_new (...), then INSERT INTO
        // product_installation_info_new ( SAPCode, ProductVersion, Status ) SELECT SAPCode,
        // ProductVersion, Status FROM product_installation_info, then the family update, the DROP
        // and the rename.
        for (const Table& table : kTables) {
            const std::string name = table.name;
            const std::string newName = name + "_new";
            std::string create = tableStatements()[table.statementIndex];
            const std::string head = "CREATE TABLE " + name;
            // Every version-2 text starts with exactly "CREATE TABLE " plus the table's name, so
            // replacing that many leading characters renames only the table and leaves the columns
            // as they are.
            create.replace(0, head.size(), "CREATE TABLE " + newName);
            statements.push_back(create);
            statements.push_back("INSERT INTO " + newName + " ( " + table.version1Columns + " ) SELECT " +
                                 table.version1Columns + " FROM " + name);
            // SQLite takes the double-quoted 64Bit as a string literal here, as no column has that
            // name.
            statements.push_back("UPDATE " + newName + " SET ProcessorFamily = \"64Bit\"");
            // Only this table has a second family column, the one describing the referencing
            // product.
            if (name == "product_reference_info")
                statements.push_back("UPDATE " + newName + " SET ReferencingProcessorFamily = \"64Bit\"");
            // The old table goes only after its rows are in the new one; the rename then gives the
            // new table the old name.
            statements.push_back("DROP TABLE " + name);
            statements.push_back("ALTER TABLE " + newName + " RENAME TO " + name);
        }
        return statements;
    }();
    return kStatements;
}

}  // namespace PIMSchema

namespace {
// The creation runs in one named transaction; the upgrade's texts below carry no name.
const char* const kCreateDbBegin = "BEGIN TRANSACTION \"CREATE DB\"";
const char* const kCreateDbEnd = "END TRANSACTION \"CREATE DB\"";
const char* const kCreateDbRollback = "ROLLBACK TRANSACTION \"CREATE DB\"";
const char* const kUpgradeBegin = "BEGIN TRANSACTION ";
const char* const kUpgradeEnd = "END TRANSACTION ";
const char* const kUpgradeRollback = "ROLLBACK TRANSACTION ";
// SQLite's generic error code, which a query on a missing table returns; getSchemaVersion uses it
// to tell that case apart from a busy or unreadable file.
const int kSqliteError = 1;

// Whether every data table already has the processor-family column that the upgrade adds.
bool hasVersion2Tables(PIMSqlite& connection) {
    // Seven means one ProcessorFamily column in each of the seven data tables listed; pim_meta is
    // not counted.
    int count = -1;
    return connection.executeQuery(
               "SELECT count(*) FROM sqlite_master AS t, pragma_table_info(t.name) AS c WHERE t.type == 'table' "
               "AND t.name IN ('product_installation_info', 'package_installation_info', "
               "'product_installation_meta_info', 'package_installation_meta_info', 'product_reference_info', "
               "'Package_reference_info', 'user_action_info') AND c.name == 'ProcessorFamily'",
               PIMSqlite::countCallback, &count) &&
           count == 7;
}

}  // namespace

bool PIMSqlite::createOrUpdatePIMDbSchema() {
    int count = -1;
    // Counts every schema object, not only tables: zero means a file with nothing in it yet.
    if (!executeQuery("select count(*) from sqlite_master", countCallback, &count)) return false;
    return count == 0 ? createPIMTables() : updatePIMDbSchema();
}

bool PIMSqlite::createPIMTables() {
    if (!executeQuery(kCreateDbBegin, noOpCallback, nullptr)) {
        report(kLogFatal, "ERROR Failed to begin transaction %s", kCreateDbBegin);
        return false;
    }
    bool ok = true;
    // Stops at the first failing statement; the tables made before it are undone by the rollback
    // below.
    for (const std::string& statement : PIMSchema::tableStatements()) {
        if (!executeQuery(statement.c_str(), noOpCallback, nullptr)) {
            ok = false;
            break;
        }
    }
    // The version rows go in before the commit, so a created file never has tables without them.
    if (ok) ok = updateSchemaVersion();
    if (ok) {
        if (executeQuery(kCreateDbEnd, noOpCallback, nullptr)) {
            report(kLogInfo, "successfully created the PIM table schemas");
            return true;
        }
        report(kLogFatal, "ERROR Failed to END transaction %s", kCreateDbEnd);
    }
    // The misspelling is the log's own: whatever reads the log matches this text as it stands.
    rollback(kCreateDbRollback, kLogFatal, "ERROR Failed to ROLEBACK transaction %s");
    return false;
}

bool PIMSqlite::pimMetaTableExists() {
    // Starts at 0, so a failing query and a missing table both give false.
    int count = 0;
    return executeQuery("select count(*) from sqlite_master where type == 'table' AND name == 'pim_meta'",
                        countCallback, &count) &&
           count > 0;
}

bool PIMSqlite::getSchemaVersion(int& schemaVersion, int& compatibilityVersion) {
    int count = -1;
    if (!executeQuery("select count(*) from pim_meta", countCallback, &count)) {
        // Only a missing table means "no version rows"; a busy or unreadable file is a failure.
        if (lastResult != kSqliteError) return false;
        schemaVersion = 0;
        compatibilityVersion = 0;
        // The misspelling is the log's own: whatever reads the log matches this text as it stands.
        report(kLogInfo, "Could not get PIMDb SchemaVersion from current pim db, so tring to update the schema");
        return true;
    }
    // mapCallback only fills keys already present, so Value is seeded; when no row has this key it
    // stays empty and atoi turns it into 0, which reads as a file without version rows.
    ColumnMap result = {{"Value", ""}};
    if (!selectRecordIntoMapFromTable({{"Key", "schema_version"}}, " == ", " AND ", "pim_meta", result)) {
        report(kLogError, "Error get schema_version  from the pim_meta table");
        return false;
    }
    schemaVersion = atoi(result["Value"].c_str());
    // Reset so that a missing compatibility row reads as 0 instead of keeping the schema version's
    // text.
    result = {{"Value", ""}};
    if (!selectRecordIntoMapFromTable({{"Key", "schema_compatibility_version"}}, " == ", " AND ", "pim_meta", result)) {
        report(kLogError, "Error get schema_compatibility_version  from the pim_meta table");
        return false;
    }
    compatibilityVersion = atoi(result["Value"].c_str());
    return true;
}

bool PIMSqlite::updatePIMDbSchema() {
    int version = 0;
    int compatibility = 0;
    if (!getSchemaVersion(version, compatibility)) {
        report(kLogError, "Failed to get the database schema version");
        return false;
    }
    if (version == PIMSchema::kCurrentVersion) {
        report(kLogInfo, "PIM DB Schema is up to date. Current schema version is %d", version);
        return true;
    }
    // Stored versions other than 0 and 1 are refused inside the upgrade, which sets its own result
    // code.
    if (!upgradePIMDbSchema(version)) return false;
    report(kLogInfo, "SUCCESS Created Tables");
    return true;
}

// The misspelling "Faild" below is the log's own: whatever reads the log matches these texts as
// they stand.
bool PIMSqlite::upgradePIMDbSchema(int storedVersion) {
    // Kept for direct callers; through updatePIMDbSchema the current version never reaches here.
    if (storedVersion == PIMSchema::kCurrentVersion) return true;
    if (storedVersion != 0 && storedVersion != 1) {
        // Only the step from version 1 exists; a file from a newer (or a broken) writer is
        // neither upgraded nor read as if it were current.
        lastResult = kUnknownSchemaVersionResult;
        report(kLogError, "ERROR Unknown PIM DB schema version %d", storedVersion);
        return false;
    }
    // A file without version rows is a version-1 file; it gets pim_meta (when it lacks it) in
    // the same transaction as the upgrade, so the version rows never describe tables that a
    // failed upgrade left behind. Tables that already have the version-2 shape only lack their
    // version rows: they get those and no upgrade, which would fail on them at every open.
    const bool createMeta = storedVersion == 0 && !pimMetaTableExists();
    // Both checks run before the BEGIN. For a stored version 1 both are false, so the statement
    // list is exactly the upgrade script; for version 0 with version-2 tables and pim_meta
    // present, the list is empty and only the version rows are written.
    const bool onlyVersionRows = storedVersion == 0 && hasVersion2Tables(*this);
    if (!executeQuery(kUpgradeBegin, noOpCallback, nullptr)) {
        report(kLogError, "ERROR Failed to begin transaction %s", kUpgradeBegin);
        return false;
    }
    std::vector<std::string> statements;
    // pim_meta's CREATE comes first, so the version rows written after the script have a table.
    if (createMeta) statements.push_back(PIMSchema::tableStatements().back());
    if (!onlyVersionRows) {
        const auto& steps = PIMSchema::upgradeStatementsFromVersion1();
        statements.insert(statements.end(), steps.begin(), steps.end());
    }
    // The first failing statement rolls back the whole list; rollback keeps that statement's
    // result as lastResult.
    for (const std::string& statement : statements) {
        if (!executeQuery(statement.c_str(), noOpCallback, nullptr)) {
            report(kLogError, "ERROR Faild to execute %s", statement.c_str());
            rollback(kUpgradeRollback, kLogError, "ERROR Faild to ROLLBACK transaction %s");
            return false;
        }
    }
    if (!updateSchemaVersion()) {
        report(kLogError, "ERROR Faild to update current version");
        rollback(kUpgradeRollback, kLogError, "ERROR Faild to ROLLBACK transaction %s");
        return false;
    }
    if (!executeQuery(kUpgradeEnd, noOpCallback, nullptr)) {
        report(kLogError, "ERROR Faild to END transaction %s", kUpgradeEnd);
        rollback(kUpgradeRollback, kLogError, "ERROR Faild to ROLLBACK transaction %s");
        return false;
    }
    return true;
}

bool PIMSqlite::updateSchemaVersion() {
    // INSERT OR REPLACE with Key as pim_meta's primary key replaces existing rows, so rerunning
    // this never duplicates them; the texts match kCurrentVersion and kCompatibilityVersion.
    if (!insertOrReplaceRecordWithMapIntoTable({{"Key", "schema_version"}, {"Value", "2"}}, "pim_meta")) return false;
    return insertOrReplaceRecordWithMapIntoTable({{"Key", "schema_compatibility_version"}, {"Value", "1"}}, "pim_meta");
}
