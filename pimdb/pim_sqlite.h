// One connection to the SQLite file of the installation database: open with the schema
// check, statements with busy retries, named transactions, SQL text builders and SELECTs.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pimdb/pim_record_set.h"
#include "pimdb/sqlite_private_copy.h"

struct sqlite3;

namespace pimdb {
struct JudgedDatabase;
}

namespace orlo {
class AbstractLogger;
}

// The folder or file that the last failed open of a database could not look at, and its errno:
// the reason to give when it was not the database that failed. Error 0 when the last open got
// as far as SQLite or succeeded. One per process: a failed open's connection is gone by the
// time its caller asks.
// Also kept for a statement that failed: where a read or a lock failed, its errno (`error`);
// where the database cannot be read without a file beside it, the whole reason (`detail`, a
// text that follows the path).
// `missing` tells that the last read-only open found no installation database: no file, or one
// root did not write (`passedOver` then says what it is, for the log).
// `readPast` names root's journal of a change never finished that the last open read past (the
// database was read as of its last commit, in a private copy).
struct PIMOpenFailure {
    std::string path;
    int error = 0;
    std::string detail;
    bool missing = false;
    std::string passedOver;
    std::string readPast;
};
const PIMOpenFailure& lastOpenFailure();
// Records that `path` could not be looked at (errno `error`) before a database open was tried.
void recordOpenFailure(const std::string& path, int error);

class PIMSqlite {
public:
    typedef std::map<std::string, std::string> ColumnMap;
    typedef int (*RowCallback)(void* argument, int columnCount, char** values, char** names);

    // Extra result code (beyond SQLite's own) left by an open whose file carries a schema
    // version this build does not know; it is SQLite's SQLITE_FORMAT and maps to status 25.
    static constexpr int kUnknownSchemaVersionResult = 24;

    PIMSqlite();
    ~PIMSqlite();
    PIMSqlite(const PIMSqlite&) = delete;
    PIMSqlite& operator=(const PIMSqlite&) = delete;

    // Reports go nowhere unless a logger is attached; nothing in the tool attaches one.
    void setLogger(orlo::AbstractLogger* newLogger) { logger = newLogger; }

    // Opens `path` read-only, or read-write with creation when `create`, then creates or
    // upgrades the schema. True when open and current; false otherwise (see getLastErrorCode).
    // Read-only, only root's own file is opened (else it counts as missing, lastOpenFailure), and
    // it is never written: a schema to upgrade, a WAL, or a journal of a change never finished is
    // read in a private copy in memory, as of the file's last commit.
    bool initWithDBPath(const char* path, bool create);
    // Opens an empty database with the current schema in memory, standing for the missing file
    // at `path` for the length of the connection: nothing is made at that name.
    bool initEmpty(const char* path);
    // Closes with retries while busy; true when closed (or never opened). A file this
    // connection created is deleted again unless a named transaction was committed.
    bool closeDB();
    bool isOpen() const { return db != nullptr; }
    // Returns SQLite's result code of the last open, close or statement.
    int getLastErrorCode() const { return lastResult; }
    bool wasCommitted() const { return committed; }

    // Runs SQL text (retrying while busy); true when SQLite answers SQLITE_OK.
    bool executeQuery(const char* sql, RowCallback callback, void* argument);

    // BEGIN / END TRANSACTION "name". A name holding a double quote is refused (false, result
    // code SQLITE_ERROR) without running anything. A failed END rolls the transaction back.
    bool beginTransaction(const char* name);
    bool endTransaction(const char* name);

    // Schema: creates a fresh file's tables, or checks and upgrades an existing one.
    bool createOrUpdatePIMDbSchema();
    bool createPIMTables();
    bool updatePIMDbSchema();
    // Reads the stored versions; a file without pim_meta gives 0 and 0. False when a read fails.
    bool getSchemaVersion(int& schemaVersion, int& compatibilityVersion);
    // Upgrades from `storedVersion` (0 or 1) to 2 in one transaction; false leaves the file as it was.
    bool upgradePIMDbSchema(int storedVersion);
    // Writes the rows schema_version "2" and schema_compatibility_version "1".
    bool updateSchemaVersion();

    // SQL text builders; each returns true. Values are single-quoted with inner quotes doubled.
    static bool buildColumnsAndValues(const ColumnMap& columns, std::string& out);
    static bool buildInsertQuery(const ColumnMap& columns, const std::string& table, const std::string& prefix,
                                 std::string& out);
    static bool buildWhereClause(const ColumnMap& conditions, const std::string& op, const std::string& joiner,
                                 std::string& out);
    static bool joinColumnNames(const std::vector<std::string>& names, std::string& out);
    // Returns the value between single quotes, every inner single quote doubled.
    static std::string quoteValue(const std::string& value);

    // INSERT OR REPLACE INTO table ( ... ) VALUES ( ... ); false on a null table, an empty
    // map or a failed statement.
    bool insertOrReplaceRecordWithMapIntoTable(const ColumnMap& columns, const char* table);
    // Fills the keys already present in `result` from the matching rows (the last row wins).
    bool selectRecordIntoMapFromTable(const ColumnMap& conditions, const std::string& op, const std::string& joiner,
                                      const char* table, ColumnMap& result);
    // Adds one row to `records` per selected row; `orderColumn` may be null, direction 2 is DESC.
    bool selectRecordsFromTable(const ColumnMap& conditions, const std::string& op, const std::string& joiner,
                                const char* table, const char* orderColumn, int orderDirection, PIMRecordSet& records);
    bool selectRecordsFromTableUnordered(const ColumnMap& conditions, const std::string& op, const std::string& joiner,
                                         const char* table, PIMRecordSet& records);

    // Row callbacks of sqlite3_exec's form; each returns 0 so every row is delivered. They may throw:
    // executeQuery runs them so that nothing passes through SQLite, and raises it afterwards.
    static int countCallback(void* intOut, int columnCount, char** values, char** names);
    static int mapCallback(void* mapOut, int columnCount, char** values, char** names);
    static int recordSetCallback(void* recordSet, int columnCount, char** values, char** names);
    static int noOpCallback(void* argument, int columnCount, char** values, char** names);

    // Hands the formatted text (at most 4095 bytes) to `logger` at `level`: 30 info, 40 warn,
    // 60 fatal, any other error. Nothing when `logger` is null.
    static void reportTo(orlo::AbstractLogger* logger, int level, const char* format, va_list args);

private:
    // The open's common first steps; false for a null path or a connection that will not close.
    bool startOpen(const char* path);
    // Sets SQLite and the guard up; false (result SQLITE_CANTOPEN) when they cannot be.
    bool startSqlite();
    // Judges sqlite3_open_v2's result in lastResult: memory refused is thrown; a failure noted
    // (unless the file was `missing`) and false; success sets the busy timeout.
    bool openedAsAsked(bool missing);
    // Creates or upgrades the schema of the open connection.
    bool schemaReady();
    bool openForReading();
    // Records why the judged file is not opened (a failed look, or no database of root's, which
    // counts as missing) and returns false.
    bool noDatabase(const pimdb::JudgedDatabase& judged);
    // Opens root's judged file read-only in place; kInterruptedChange when SQLite would have to play
    // a journal back into it first (the connection is then still open).
    enum class InPlace { kOpen, kFailed, kInterruptedChange };
    InPlace openInPlace(pimdb::JudgedDatabase& judged);
    bool openPrivateCopy(const pimdb::JudgedDatabase& judged);
    // Opens the image of a private copy made before (read-only, without copying it).
    bool openCopyImage(const std::shared_ptr<unsigned char>& bytes, long long size, const std::string& readPast);
    // Notes root's journal that the open read past ("" when none), for the log.
    void noteReadPast(const std::string& journal);
    bool pimMetaTableExists();
    // Runs a ROLLBACK statement, keeping the result code of what failed before it.
    void rollback(const std::string& statement, int level, const char* failureFormat);
    void report(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Keeps what made the last open or statement fail, where it was not the database itself:
    // the errno of a read or a lock, or the file beside the database it cannot be read without.
    void noteFailure();
    // For a read-only open: whether the file's schema is current, or needs its tables made or
    // upgraded (neither: a version this build does not know). False when a read fails.
    bool checkSchema(bool& current, bool& needsWork);
    // Replaces the connection to the file with one to a private copy of it in memory, which the
    // schema work may then change; the file is only read.
    bool moveIntoMemory();
    // Removes the file this connection created, and its journal, unless its name now holds
    // another file; false when the removal failed.
    bool removeCreatedFile();

    sqlite3* db;
    int lastResult;
    bool createdNew;
    bool committed;
    struct stat created;  // the file this connection made, when createdNew
    std::string dbPath;
    orlo::AbstractLogger* logger;
    std::string selectStatement;           // the text selectRecordsFromTable builds, reused
    pimdb::PrivateCopy copy;               // what the connection reads, when it reads a private copy
    std::shared_ptr<unsigned char> image;  // or the image of a copy made before
};
