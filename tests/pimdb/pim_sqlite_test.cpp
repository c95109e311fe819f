/*
 * Drives PIMSqlite against a real file at a fixed path, with errors reported as SQLite result
 * codes. The tests check when an open succeeds or fails and what it leaves on disk. They check
 * that links and FIFOs at the path are refused and that a file the object created is removed at
 * close unless a named transaction committed. They also cover the statement builders' quoting,
 * PIMRecordSet bounds, and exceptions thrown from row callbacks. Each fixture test makes the
 * folder first and reads results back through a separate fixture connection, so checks reflect the
 * file rather than the object's own view. Cases where the path is swapped run the open in a forked
 * child, so a hang or crash shows up in the exit status.
 */
#include "pimdb/pim_sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "pimdb/sqlite_open_guard.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

// Several tests expect kDir to hold only the database's own name afterwards, so any journal or WAL
// file left beside it fails them.
const char* const kDir = "/tmp/conn";
const char* const kPath = "/tmp/conn/qzpim.db";

class PIMSqliteTest : public ::testing::Test {
protected:
    // Every test of this fixture opens inside kDir, so the folder must exist before each one.
    void SetUp() override { fixture::makeDirs(kDir); }
    // Reads go through the fixture's own query path, not the PIMSqlite under test, so counts show
    // what was really written to the file.
    std::vector<std::string> rows(const std::string& sql) { return fixture::querySql(kPath, sql); }
};

// A null path is rejected before SQLite is called, so the error code stays 0; closing an object
// that never opened still reports success.
TEST_F(PIMSqliteTest, NullPathFailsBeforeTouchingAnything) {
    PIMSqlite db;
    EXPECT_FALSE(db.initWithDBPath(nullptr, true));
    EXPECT_EQ(db.getLastErrorCode(), 0);
    EXPECT_FALSE(db.isOpen());
    EXPECT_TRUE(db.closeDB());
}

// The failed read-only open keeps its handle, so isOpen is true until closeDB releases it; no file
// is made at the path.
TEST_F(PIMSqliteTest, MissingFileOpenedReadOnlyFailsWithCantOpenAndLeavesNothing) {
    PIMSqlite db;
    EXPECT_FALSE(db.initWithDBPath(kPath, false));
    EXPECT_EQ(db.getLastErrorCode(), SQLITE_CANTOPEN);
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(db.closeDB());
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(fixture::exists(kPath));
}

// The file appears between the failed open and the close. The close must leave it, because this
// object never created it.
TEST_F(PIMSqliteTest, ReadOnlyOpenOfMissingFileNeverDeletesAFileCreatedMeanwhile) {
    PIMSqlite db;
    EXPECT_FALSE(db.initWithDBPath(kPath, false));
    { fixture::PimDatabase other(kPath); }  // another writer creates the database
    EXPECT_TRUE(db.closeDB());
    EXPECT_TRUE(fixture::exists(kPath));
}

// Root opens the database: a link at its place that is a user's, or root's brought there
// under a second name, is never opened, created through or removed, whatever it points at.
struct LinkCase {
    const char* name;
    // Both targets lie in /Library/Victim, outside kDir, so any write through the link would land
    // there.
    const char* target;
    // When true, a real database is made at the target first, so the test can check it survives
    // untouched.
    bool targetIsDatabase;
    bool rootsWithSecondName;  // else the link is user 501's
};

// gtest prints a parameter with this function in failure messages, instead of dumping the struct's
// bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class PIMSqliteLinkTest : public PIMSqliteTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PIMSqliteLinkTest, LinkAtTheDatabasePathIsRefusedAndNothingIsTouched) {
    const LinkCase& c = GetParam();
    fixture::makeDirs("/Library/Victim");
    // The PimDatabase is scoped so the target database is written and closed before the link
    // exists.
    if (c.targetIsDatabase) {
        fixture::PimDatabase target(c.target);
    }
    // The link is made under /tmp and kPath is added as a second name for it, so its owner is the
    // test's own and only the extra name marks it.
    if (c.rootsWithSecondName) {
        ASSERT_EQ(symlink(c.target, "/tmp/roots-link"), 0);
        ASSERT_EQ(link("/tmp/roots-link", kPath), 0);
    } else {
        ASSERT_EQ(symlink(c.target, kPath), 0);
        // lchown changes the link itself, not what it points at, giving it uid 501 and gid 20.
        ASSERT_EQ(lchown(kPath, 501, 20), 0);
    }
    // Both the read-only and the creating open must refuse the link with SQLITE_CANTOPEN.
    for (bool create : {false, true}) {
        PIMSqlite db;
        EXPECT_FALSE(db.initWithDBPath(kPath, create)) << create;
        EXPECT_EQ(db.getLastErrorCode(), SQLITE_CANTOPEN);
        EXPECT_TRUE(db.closeDB());
    }
    // The link entry stays. The target exists only if it was a database before, and no journal
    // appears beside it, so nothing was written through the link.
    EXPECT_TRUE(fixture::exists(kPath)) << "the link itself stays";
    EXPECT_EQ(fixture::exists(c.target), c.targetIsDatabase);
    EXPECT_FALSE(fixture::exists(std::string(c.target) + "-journal"));
}

// The four rows cross the link's owner with a dangling or a database target; the lambda names each
// test after LinkCase::name.
INSTANTIATE_TEST_SUITE_P(Table, PIMSqliteLinkTest,
                         ::testing::Values(LinkCase{"Dangling", "/Library/Victim/qzpim.db", false, false},
                                           LinkCase{"ToADatabase", "/Library/Victim/other.db", true, false},
                                           LinkCase{"RootsDangling", "/Library/Victim/qzpim.db", false, true},
                                           LinkCase{"RootsToADatabase", "/Library/Victim/other.db", true, true}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Between the judging of the file (and its creation when missing) and SQLite's open, someone
// who can change the folder swaps the name for a link into a folder of root's or for a FIFO.
// SQLite reads the file judged, or refuses; it never creates anything through the name nor
// waits on the FIFO, and what was planted stays. Each open runs in a child bounded by an alarm.
struct SwapCase {
    const char* name;
    // Whether a database already sits at kPath before the child opens it.
    bool databaseThere;
    bool create;
    bool plantLink;  // a link, else a FIFO
    bool opens;      // the open succeeds on the judged file
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

// A path in a root-owned system folder that the planted link points at; the test checks that
// nothing is ever created there.
const char* const kEvil = "/Library/LaunchDaemons/com.attacker.evil.plist";
// This is a global because the hook receives only the path. The parent sets it before fork, so the
// child's copy carries the case's choice.
bool swapPlantsLink = false;

// Installed as the before-open hook, this runs after the wrapper has judged the file and before
// SQLite opens the name. It replaces the entry, ignoring the return values.
void swapTheName(const std::string& path) {
    unlink(path.c_str());
    if (swapPlantsLink)
        symlink(kEvil, path.c_str());
    else
        mkfifo(path.c_str(), 0666);
}

class PIMSqliteSwapTest : public PIMSqliteTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(PIMSqliteSwapTest, SqliteReadsTheJudgedFileOrNothing) {
    const SwapCase& c = GetParam();
    fixture::makeDirs("/Library/LaunchDaemons");
    if (c.databaseThere) {
        fixture::PimDatabase existing(kPath);
    }
    // This must be set before fork, since the child works on a copy of the parent's memory.
    swapPlantsLink = c.plantLink;
    // Flushing every stdio buffer before fork keeps pending output from being written twice, once
    // by each process.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // If the open blocks on the FIFO, SIGALRM's default action kills the child, and the parent
        // then sees WIFEXITED false.
        alarm(30);
        // The hook is set only in the child, so the parent's later checks run without it.
        pimdb::setBeforeSqliteOpenHook(swapTheName);
        PIMSqlite db;
        bool opened = db.initWithDBPath(kPath, c.create);
        // _exit skips atexit handlers and static destructors inherited from the test process. Exit
        // 0 means the close succeeded and the open's result matched c.opens.
        _exit(db.closeDB() && opened == c.opens ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the open hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the open's result";
    // Nothing may exist at the link's target. kPath must still be exactly what was planted, and
    // the folder must hold that one name, so no journal was created through it.
    EXPECT_FALSE(fixture::exists(kEvil));
    struct stat st;
    ASSERT_EQ(lstat(kPath, &st), 0);
    EXPECT_TRUE(c.plantLink ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
    EXPECT_EQ(fixture::folderEntries(kDir), std::vector<std::string>{"qzpim.db"});
}

// In both link cases the open must fail; in both FIFO cases it must succeed on the file judged
// before the swap.
INSTANTIATE_TEST_SUITE_P(Table, PIMSqliteSwapTest,
                         ::testing::Values(SwapCase{"MissingSwappedForALink", false, true, true, false},
                                           SwapCase{"MissingSwappedForAFifo", false, true, false, true},
                                           SwapCase{"ExistingSwappedForAFifoReadOnly", true, false, false, true},
                                           SwapCase{"ExistingSwappedForALinkReadWrite", true, true, true, false}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// The three blocks run in order on one path. The first creates and loses the file, the second
// creates and keeps it by committing, and the third finds the kept file.
TEST_F(PIMSqliteTest, CreatedFileIsDeletedAtCloseUnlessANamedTransactionWasCommitted) {
    {
        PIMSqlite db;
        ASSERT_TRUE(db.initWithDBPath(kPath, true));
        EXPECT_TRUE(fixture::exists(kPath));
        EXPECT_TRUE(db.beginTransaction("QZPIMDLL-transaction"));  // begun but never ended
        EXPECT_TRUE(db.closeDB());
        // The transaction was never committed, so closing removes the file this object created.
        EXPECT_FALSE(fixture::exists(kPath));
    }
    {
        PIMSqlite db;
        ASSERT_TRUE(db.initWithDBPath(kPath, true));
        EXPECT_TRUE(db.beginTransaction("QZPIMDLL-transaction"));
        EXPECT_TRUE(db.endTransaction("QZPIMDLL-transaction"));
        EXPECT_TRUE(db.wasCommitted());
        EXPECT_TRUE(db.closeDB());
        EXPECT_TRUE(fixture::exists(kPath));
    }
    {
        // The file existed before this open: a close never deletes it.
        PIMSqlite db;
        // The second block left the file here, so this open does not count as creating it.
        ASSERT_TRUE(db.initWithDBPath(kPath, true));
        EXPECT_TRUE(db.closeDB());
        EXPECT_TRUE(fixture::exists(kPath));
    }
}

// With no explicit closeDB, the destructor alone does the close and the deletion.
TEST_F(PIMSqliteTest, DestructorClosesAndDeletesAnUncommittedCreatedFile) {
    {
        PIMSqlite db;
        ASSERT_TRUE(db.initWithDBPath(kPath, true));
    }
    EXPECT_FALSE(fixture::exists(kPath));
}

// Nothing reaches SQLite on a closed connection, so the call fails and the last error code stays
// 0.
TEST_F(PIMSqliteTest, ExecuteQueryOnAClosedConnectionFailsAndKeepsTheLastResult) {
    PIMSqlite db;
    EXPECT_FALSE(db.executeQuery("select 1", PIMSqlite::noOpCallback, nullptr));
    EXPECT_EQ(db.getLastErrorCode(), 0);
}

TEST_F(PIMSqliteTest, FileThatIsNotADatabaseFailsTheOpenAndIsKept) {
    // 4096 'x' bytes are a file SQLite rejects as not a database.
    fixture::writeFile(kPath, std::string(4096, 'x'));
    for (bool create : {false, true}) {
        PIMSqlite db;
        EXPECT_FALSE(db.initWithDBPath(kPath, create));
        EXPECT_EQ(db.getLastErrorCode(), SQLITE_NOTADB);
        EXPECT_TRUE(db.closeDB());
        // The contents are compared byte for byte after each mode, so neither close deleted or
        // rewrote the file.
        EXPECT_EQ(fixture::readFile(kPath), std::string(4096, 'x'));
    }
}

TEST_F(PIMSqliteTest, TransactionNameWithADoubleQuoteIsRefusedAndRunsNothing) {
    { fixture::PimDatabase created(kPath); }
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    // A name with a double quote is refused before any SQL is built, so its trailing statement
    // never runs.
    EXPECT_FALSE(db.beginTransaction("x\"; CREATE TABLE injected ( a ); --"));
    EXPECT_EQ(db.getLastErrorCode(), SQLITE_ERROR);
    EXPECT_FALSE(db.endTransaction("x\"; DROP TABLE pim_meta; --"));
    EXPECT_FALSE(db.wasCommitted());
    // A count of 1 stands for pim_meta, which the fixture created, with no table named injected.
    EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE name IN ('injected', 'pim_meta')"),
              std::vector<std::string>{"1"});
}

TEST_F(PIMSqliteTest, FailedCommitRollsBackAndReportsFalse) {
    { fixture::PimDatabase created(kPath); }
    // The child's reference is DEFERRABLE INITIALLY DEFERRED, so a broken reference is detected
    // only at COMMIT, not at the insert.
    fixture::execSql(kPath,
                     "CREATE TABLE parent ( id INTEGER PRIMARY KEY );"
                     "CREATE TABLE child ( p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED );");
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    // Foreign key enforcement is a per-connection setting, so it is switched on for the connection
    // under test.
    ASSERT_TRUE(db.executeQuery("PRAGMA foreign_keys = ON", PIMSqlite::noOpCallback, nullptr));
    ASSERT_TRUE(db.beginTransaction("t"));
    // Row 42 refers to a parent id that does not exist, since parent is empty.
    ASSERT_TRUE(db.executeQuery("INSERT INTO child VALUES (42)", PIMSqlite::noOpCallback, nullptr));
    EXPECT_FALSE(db.endTransaction("t"));  // the deferred constraint fails the COMMIT
    EXPECT_EQ(db.getLastErrorCode(), SQLITE_CONSTRAINT);
    EXPECT_FALSE(db.wasCommitted());
    // No transaction is left open: a new one can begin, and the row is gone.
    EXPECT_TRUE(db.beginTransaction("again"));
    EXPECT_TRUE(db.endTransaction("again"));
    // A count of 0 shows the failed commit rolled the inserted row back.
    EXPECT_EQ(rows("SELECT count(*) FROM child"), std::vector<std::string>{"0"});
}

// Another process holding the file exclusively: each statement waits for the busy timeout and
// is tried six times in all before the open gives up with SQLITE_BUSY.
TEST_F(PIMSqliteTest, DatabaseHeldBySecondConnectionFailsTheOpenWithBusy) {
    { fixture::PimDatabase created(kPath); }
    // A second, raw connection takes an exclusive lock, so every read by the object under test is
    // refused as busy.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(kPath, &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        PIMSqlite db;
        EXPECT_FALSE(db.initWithDBPath(kPath, false));
        EXPECT_EQ(db.getLastErrorCode(), SQLITE_BUSY);
        EXPECT_TRUE(db.closeDB());
    }
    // Ending the lock and closing the holder lets the final open succeed, which shows the failure
    // came from the lock alone.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    PIMSqlite db;
    EXPECT_TRUE(db.initWithDBPath(kPath, false));
}

struct BuilderCase {
    const char* name;
    // A ColumnMap with its columns given out of order, to show the builders sort them.
    PIMSqlite::ColumnMap map;
    // The expected output of buildColumnsAndValues for map.
    std::string columnsAndValues;
    // The expected output of buildWhereClause for map, with " == " and " AND ".
    std::string where;
};

// Columns come out in byte order, so "B" (0x42) precedes "b" (0x62). Each single quote in a value
// is doubled and the value is wrapped in quotes: the value '' becomes four quotes, six once
// wrapped.
TEST(PIMSqliteText, BuildersEmitColumnsInByteOrderAndQuoteValuesSafely) {
    const std::vector<BuilderCase> cases = {
        {"pim_meta row",
         {{"Value", "2"}, {"Key", "schema_version"}},
         "( Key, Value ) VALUES ( 'schema_version', '2' )",
         " WHERE Key == 'schema_version' AND Value == '2'"},
        {"product condition",
         {{"SAPCode", "X"}, {"ProductVersion", "1.0"}, {"ProcessorFamily", "64Bit"}},
         "( ProcessorFamily, ProductVersion, SAPCode ) VALUES ( '64Bit', '1.0', 'X' )",
         " WHERE ProcessorFamily == '64Bit' AND ProductVersion == '1.0' AND SAPCode == 'X'"},
        {"upper case before lower case",
         {{"b", "1"}, {"B", "2"}},
         "( B, b ) VALUES ( '2', '1' )",
         " WHERE B == '2' AND b == '1'"},
        {"quote inside a value", {{"Key", "it's"}}, "( Key ) VALUES ( 'it''s' )", " WHERE Key == 'it''s'"},
        {"quotes only", {{"Key", "''"}}, "( Key ) VALUES ( '''''' )", " WHERE Key == ''''''"},
    };
    for (const BuilderCase& c : cases) {
        std::string values, where;
        EXPECT_TRUE(PIMSqlite::buildColumnsAndValues(c.map, values));
        EXPECT_EQ(values, c.columnsAndValues) << c.name;
        EXPECT_TRUE(PIMSqlite::buildWhereClause(c.map, " == ", " AND ", where));
        EXPECT_EQ(where, c.where) << c.name;
    }
    std::string insert;
    // The table name follows the prefix directly and "(" follows the table name with no space
    // between.
    PIMSqlite::buildInsertQuery({{"Key", "k"}}, "pim_meta", "INSERT OR REPLACE INTO ", insert);
    EXPECT_EQ(insert, "INSERT OR REPLACE INTO pim_meta( Key ) VALUES ( 'k' )");
    std::string where = "old";
    // An empty map replaces the old text with an empty clause rather than leaving it.
    PIMSqlite::buildWhereClause({}, " == ", " AND ", where);
    EXPECT_EQ(where, "");
    std::string columns = "unchanged";
    // An empty name list leaves the output as it was, while a non-empty one replaces it with the
    // names joined by ", " and padded by a space at each end.
    PIMSqlite::joinColumnNames({}, columns);
    EXPECT_EQ(columns, "unchanged");
    PIMSqlite::joinColumnNames({"SAPCode", "Status"}, columns);
    EXPECT_EQ(columns, " SAPCode, Status ");
}

TEST_F(PIMSqliteTest, StoredValueWithAQuoteIsWrittenAndFoundWithoutAlteringTheStatement) {
    { fixture::PimDatabase created(kPath); }
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    // The key holds a quote and a whole statement; doubling the quote keeps it a plain value.
    const std::string hostile = "v' ); DELETE FROM pim_meta; --";
    ASSERT_TRUE(db.insertOrReplaceRecordWithMapIntoTable({{"Key", hostile}, {"Value", "it's"}}, "pim_meta"));
    // The preset "initial" must be overwritten by the stored "it's".
    PIMSqlite::ColumnMap result = {{"Value", "initial"}};
    ASSERT_TRUE(db.selectRecordIntoMapFromTable({{"Key", hostile}}, " == ", " AND ", "pim_meta", result));
    EXPECT_EQ(result["Value"], "it's");
    // The fixture's two rows plus the one inserted make 3, so the DELETE inside the value never
    // ran.
    EXPECT_EQ(rows("SELECT count(*) FROM pim_meta"), std::vector<std::string>{"3"});
}

TEST_F(PIMSqliteTest, SelectsFillMapsAndRecordSets) {
    { fixture::PimDatabase created(kPath); }
    fixture::execSql(kPath,
                     "INSERT INTO pim_meta VALUES ('a', 'first');"
                     "INSERT INTO pim_meta VALUES ('b', NULL);"
                     "INSERT INTO pim_meta VALUES ('c', 'last');");
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, false));

    // The map SELECT keeps the last row's values and ignores columns it was not keyed with.
    PIMSqlite::ColumnMap result = {{"Value", "initial"}, {"Missing", "kept"}};
    // No condition means every row is visited; the 2 fixture rows plus the 3 inserted make 5.
    ASSERT_TRUE(db.selectRecordIntoMapFromTable({}, " == ", " AND ", "pim_meta", result));
    EXPECT_EQ(result["Missing"], "kept");
    // A non-empty placeholder is set first, so the assertion below shows the NULL really overwrote
    // it.
    result["Value"] = "x";
    ASSERT_TRUE(db.selectRecordIntoMapFromTable({{"Key", "b"}}, " == ", " AND ", "pim_meta", result));
    EXPECT_EQ(result["Value"], "");  // NULL arrives as ""

    // The names are listed as Value then Key, so column 0 of each row is the value and column 1
    // the key.
    PIMRecordSet records({"Value", "Key"});
    ASSERT_TRUE(db.selectRecordsFromTable({}, " == ", " AND ", "pim_meta", "Key", 2, records));
    ASSERT_EQ(records.getRowCount(), 5);
    std::string value, key;
    records.getValue(0, 0, value);
    records.getValue(0, 1, key);
    EXPECT_EQ(key + "=" + value, "schema_version=2");
    // Row 3 is where this ordering places key 'b', whose NULL value reads as "".
    records.getValue(3, 0, value);
    EXPECT_EQ(value, "");

    // Without column names every row is counted but has no cells.
    PIMRecordSet bare(std::vector<std::string>{});
    ASSERT_TRUE(db.selectRecordsFromTableUnordered({}, " == ", " AND ", "pim_meta", bare));
    EXPECT_EQ(bare.getRowCount(), 5);
    value = "untouched";
    EXPECT_FALSE(bare.getValue(0, 0, value));
    EXPECT_EQ(value, "untouched");
}

TEST_F(PIMSqliteTest, InsertRefusesANullTableOrAnEmptyMap) {
    { fixture::PimDatabase created(kPath); }
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    // A null table name and an empty map are each refused without running a statement; the select
    // refuses a null table too.
    EXPECT_FALSE(db.insertOrReplaceRecordWithMapIntoTable({{"Key", "k"}}, nullptr));
    EXPECT_FALSE(db.insertOrReplaceRecordWithMapIntoTable({}, "pim_meta"));
    PIMSqlite::ColumnMap result;
    EXPECT_FALSE(db.selectRecordIntoMapFromTable({}, " == ", " AND ", nullptr, result));
}

TEST(PIMRecordSet, BoundsAreCheckedOnEveryAccess) {
    // "A" appears twice, so lookups find index 0; the match is case-sensitive, so "a" gives -1.
    PIMRecordSet records({"A", "B", "A"});
    EXPECT_EQ(records.getColumnIndex("A"), 0);
    EXPECT_EQ(records.getColumnIndex("a"), -1);
    EXPECT_EQ(records.getColumnIndex("B"), 1);
    int row = -1;
    // addRow writes the new row's index, 0 and then 1, into its argument.
    records.addRow(row);
    EXPECT_EQ(row, 0);
    records.addRow(row);
    EXPECT_EQ(row, 1);
    // Both forms of the name and value: a row as SQLite gives it, and strings; the first
    // column of a repeated name gets the value.
    EXPECT_TRUE(records.setValueForColumn(1, "B", "b1"));
    // Row 2 does not exist, column "C" does not exist, and a null name is refused; none of these
    // writes anything.
    EXPECT_FALSE(records.setValueForColumn(2, "B", "x"));
    EXPECT_FALSE(records.setValueForColumn(0, "C", "x"));
    EXPECT_FALSE(records.setValueForColumn(0, nullptr, "x"));
    EXPECT_TRUE(records.setValueForColumn(0, std::string("A"), std::string("a0")));
    EXPECT_FALSE(records.setValueForColumn(0, std::string("C"), std::string("x")));
    std::string first;
    std::string third = "untouched";
    EXPECT_TRUE(records.getValue(0, 0, first));
    EXPECT_TRUE(records.getValue(0, 2, third));
    EXPECT_EQ(first, "a0");
    // The third column, which repeats "A", was never set, so new rows start with empty cells.
    EXPECT_EQ(third, "");
    struct Cell {
        int row;
        int column;
        bool ok;
    };
    // Only rows 0 and 1 and columns 0 to 2 are valid; out-of-range reads leave their output
    // untouched, and setValue uses the same bounds.
    for (const Cell& c : {Cell{-1, 0, false}, Cell{2, 0, false}, Cell{0, -1, false}, Cell{0, 3, false},
                          Cell{1, 1, true}, Cell{0, 2, true}}) {
        std::string out = "untouched";
        EXPECT_EQ(records.getValue(c.row, c.column, out), c.ok) << c.row << "," << c.column;
        if (!c.ok) {
            EXPECT_EQ(out, "untouched");
        }
        EXPECT_EQ(records.setValue(c.row, c.column, "v"), c.ok);
    }
    PIMRecordSet empty(std::vector<std::string>{});
    EXPECT_EQ(empty.getColumnIndex("A"), -1);
}

}  // namespace

namespace {

// Counts rows through the int pointer and throws on the second row.
int throwingRow(void* rows, int, char**, char**) {
    if (++*static_cast<int*>(rows) == 2) throw std::bad_alloc();
    return 0;
}

// A row callback that throws never unwinds through SQLite: the statement is ended at once (the
// connection then closes on the first try) and the exception reaches the caller of the query.
TEST_F(PIMSqliteTest, WhatARowCallbackThrowsReachesTheCallerAndTheStatementIsEnded) {
    PIMSqlite db;
    ASSERT_TRUE(db.initWithDBPath(kPath, true));
    int rows = 0;
    // The recursive query would yield 5 rows, but the exception stops it after the second.
    EXPECT_THROW(db.executeQuery("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) "
                                 "SELECT i FROM n",
                                 throwingRow, &rows),
                 std::bad_alloc);
    EXPECT_EQ(rows, 2);
    // The abandoned statement is recorded as SQLITE_ABORT, and the close afterwards resets the
    // code to SQLITE_OK.
    EXPECT_EQ(db.getLastErrorCode(), SQLITE_ABORT);
    EXPECT_TRUE(db.closeDB());
    EXPECT_EQ(db.getLastErrorCode(), SQLITE_OK);
}

}  // namespace

namespace {

// -1 marks a failed query; otherwise countCallback writes the count into count.
int productCount(PIMSqlite& db) {
    int count = -1;
    if (!db.executeQuery("SELECT count(*) FROM product_installation_info", PIMSqlite::countCallback, &count)) return -1;
    return count;
}

// Each call makes a new PIMSqlite and opens it read-only, so every reading is a separate open; -1
// means the open or the query failed.
int countThroughANewConnection() {
    PIMSqlite db;
    return db.initWithDBPath(kPath, false) ? productCount(db) : -1;
}

// A database in WAL mode is read in a private copy, whose image later opens reuse: each sees the
// file as it is, once a writer copied a change into it or left one in its WAL.
TEST_F(PIMSqliteTest, AWalDatabaseIsReadAsItIsAtEachOpen) {
    { fixture::PimDatabase database(kPath); }
    // The fixture connection switches the file to WAL journaling before any reader opens it.
    fixture::execSql(kPath, "PRAGMA journal_mode=WAL");
    EXPECT_EQ(countThroughANewConnection(), 0);
    // A second open immediately after the first shows a repeated open of the unchanged file reads
    // the same count.
    EXPECT_EQ(countThroughANewConnection(), 0);

    // A change copied into the file, the WAL gone again (the writer's close checkpoints).
    fixture::execSql(kPath,
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                     "INSERT INTO product_installation_info (SAPCode, ProductVersion, ProcessorFamily, Status) "
                     "SELECT printf('C%03d', i), '1.0', '64Bit', '1' FROM n");
    // The writer's close left no -wal or -shm file, only the database.
    EXPECT_EQ(fixture::folderEntries(kDir), std::vector<std::string>{"qzpim.db"});
    // The recursive insert adds codes C001 to C300, 300 rows in all.
    EXPECT_EQ(countThroughANewConnection(), 300);

    // A change left in the WAL by a writer still at work.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(kPath, &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // With automatic checkpoints off, this writer's change stays in its WAL and is not copied into
    // the file.
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr), SQLITE_OK);
    // Codes above 'C100' are C101 to C300, 200 rows, which leaves 100.
    ASSERT_EQ(sqlite3_exec(writer, "DELETE FROM product_installation_info WHERE SAPCode > 'C100'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    EXPECT_EQ(countThroughANewConnection(), 100);
    // The reader's count of 100 is taken while this writer still holds its change in the WAL;
    // closing it comes only afterwards.
    sqlite3_close(writer);
}

}  // namespace
