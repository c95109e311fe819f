// The built tool, run as root, on root's installation database in a folder every user may add
// files to (1777 root:wheel, as a Mac's shared folders are): whatever a user leaves at the names
// of the database and its journal and WAL, root reads only what root wrote, and leaves it byte
// for byte as it was, by listing and by removal alike. A change root's own writer never finished
// is read past, as of the last commit, in a private copy; nothing is made beside the database.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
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

const uid_t kTester = 501;
const gid_t kStaff = 20;
const std::string kEngines = "/tmp/engines.log";
const std::string kLogFile = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";
const std::string kUsersName = "Phozo as the user wants it";

std::string database() { return fixture::pimDatabasePath(); }
std::string capsFolder() { return database().substr(0, database().rfind('/')); }

// Runs `step` in a child process as tester (or as root with `uid` 0), which then ends; true when
// every part of it worked.
bool runAs(uid_t uid, const std::function<bool()>& step) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (uid != 0 && (setgid(kStaff) != 0 || setuid(uid) != 0)) _exit(2);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folder as a Mac's shared folders are: anyone may add entries, only their owner remove them.
void shareTheCapsFolder() {
    ASSERT_EQ(chown(capsFolder().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(capsFolder().c_str(), 01777), 0);
    ASSERT_EQ(chown(database().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(database().c_str(), 0644), 0);
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool copyFile(const std::string& from, const std::string& to) {
    const std::string bytes = fixture::readFile(from);
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
}

const char kRename[] =
    "UPDATE product_installation_meta_info SET Value = 'Phozo as the user wants it' "
    "WHERE SAPCode = 'ZPHO' AND Key = 'Name'";
const char kRenameBack[] =
    "UPDATE product_installation_meta_info SET Value = 'Ombix Phozo' "
    "WHERE SAPCode = 'ZPHO' AND Key = 'Name'";

// Made in the child process of whoever leaves it: a copy of root's database in which ZPHO has
// another name, and from it a valid side file that would put the copy's pages into root's file.
// A rollback journal: the copy's pages, as a change back would save them (a change never
// finished, so the journal stays hot). A WAL: the copy's change, committed and not checkpointed.
bool leaveSideFileFromACopy(const std::string& sideSuffix, const std::string& folder) {
    const std::string copy = folder + "/copy.db";
    if (!copyFile(database(), copy)) return false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
    bool ok = exec(db, kRename);
    std::string side;
    if (sideSuffix == "-journal") {
        ok = ok && exec(db, "PRAGMA synchronous=OFF") && exec(db, "BEGIN") && exec(db, kRenameBack);
        side = fixture::readFile(copy + "-journal");
    } else {
        ok = ok && exec(db, "PRAGMA journal_mode=WAL") && exec(db, "PRAGMA wal_autocheckpoint=0") &&
             exec(db, kRenameBack) && exec(db, kRename);
        side = fixture::readFile(copy + "-wal");
    }
    // The process ends without closing: nothing of the copy is played back or checkpointed.
    const std::string target = database() + sideSuffix;
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    ok = ok && !side.empty() && write(fd, side.data(), side.size()) == static_cast<ssize_t>(side.size());
    return close(fd) == 0 && ok;
}

std::string log() { return fixture::exists(kLogFile) ? fixture::readFile(kLogFile) : ""; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

struct CopyCase {
    const char* name;
    const char* suffix;
    uid_t leftBy;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class SideFileFromACopyTest : public ::testing::TestWithParam<CopyCase> {};

// A user's journal or WAL carrying their own version of root's rows is never read into root's
// database: every command reads root's rows, and the file and the side file stay as they were.
TEST_P(SideFileFromACopyTest, RootsDatabaseIsReadAsItStandsAndNeverWritten) {
    const CopyCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    const std::string before = fixture::readFile(database());
    ASSERT_TRUE(runAs(kTester, [&] { return leaveSideFileFromACopy(c.suffix, "/Users/tester"); }));
    const std::string side = database() + c.suffix;
    const std::string sideBytes = fixture::readFile(side);
    struct stat st;
    ASSERT_EQ(lstat(side.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, kTester);

    fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0));
    EXPECT_EQ(listing.out.find(kUsersName), std::string::npos);
    EXPECT_NE(log().find(side), std::string::npos) << "no log line names " << side;
    EXPECT_TRUE(fixture::readFile(database()) == before) << "root's database changed";

    for (const char* command : {"--products=ZPHO", "--all"}) {
        SCOPED_TRACE(command);
        fixture::RunResult removal = fixture::runToolBounded({command});
        EXPECT_EQ(removal.exitCode, 0) << removal.out;
        EXPECT_EQ(removal.out.find(kUsersName), std::string::npos) << removal.out;
        EXPECT_TRUE(fixture::readFile(database()) == before) << "root's database changed";
    }
    EXPECT_TRUE(fixture::readFile(side) == sideBytes) << "the side file changed";
    EXPECT_EQ(fixture::folderEntries(capsFolder()),
              (std::vector<std::string>{"qzpim.db", std::string("qzpim.db") + c.suffix}));
}

INSTANTIATE_TEST_SUITE_P(Attacks, SideFileFromACopyTest,
                         ::testing::Values(CopyCase{"UsersJournal", "-journal", kTester},
                                           CopyCase{"UsersWal", "-wal", kTester}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

// Root's own writer stopped in the middle of a change: the database file holds half of it, and
// root's journal beside it the pages as they were. A change that touches more pages than the
// writer may keep in memory is written into the file before its commit.
bool stopRootsWriterMidChange() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
    const bool ok = exec(db, "PRAGMA cache_size=10") && exec(db, "BEGIN") &&
                    exec(db, "DELETE FROM product_installation_info WHERE SAPCode = 'ZPHO'") &&
                    exec(db, "DELETE FROM product_installation_meta_info WHERE SAPCode = 'ZPHO'") &&
                    exec(db, "CREATE TABLE filler(x)") &&
                    exec(db,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                         "INSERT INTO filler SELECT randomblob(2000) FROM n");
    // The process ends inside the change: nothing commits it or takes it back.
    return ok;
}

// A user who may only read the database holds a read lock on the byte SQLite's writers reserve,
// as a writer's would look to SQLite, until killed.
pid_t holdReadLockOnReservedByte() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (setgid(kStaff) != 0 || setuid(kTester) != 0) _exit(2);
        const int fd = open(database().c_str(), O_RDONLY);
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000001;
        lock.l_len = 1;
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(3);
        if (write(ready[1], "x", 1) != 1) _exit(4);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool locked = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!locked && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// What a user does besides: nothing, hold a read lock on the byte SQLite's writers reserve, or
// give root's journal a second name (a Mac lets any user link any file; Linux does not, so root
// makes the link here).
enum class UsersPart { kNothing, kReadLockOnTheReservedByte, kSecondNameOfTheJournal };

class InterruptedChangeTest : public ::testing::TestWithParam<UsersPart> {};

// Every command reads the database as of its last commit (the change played back in a private
// copy), whatever the user does; the file and the journal stay byte for byte as they were,
// nothing is made beside them, and the log says that the change was read past.
TEST_P(InterruptedChangeTest, IsReadPastAsOfTheLastCommitAndNothingIsWritten) {
    const bool usersLock = GetParam() == UsersPart::kReadLockOnTheReservedByte;
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    const std::string committed = fixture::readFile(database());
    ASSERT_TRUE(runAs(0, stopRootsWriterMidChange));
    const std::string journal = database() + "-journal";
    ASSERT_TRUE(fixture::exists(journal));
    const std::string before = fixture::readFile(database());
    ASSERT_FALSE(before == committed) << "the change never reached the file";
    const std::string journalBytes = fixture::readFile(journal);
    const pid_t locker = usersLock ? holdReadLockOnReservedByte() : 0;
    ASSERT_GE(locker, 0);
    if (GetParam() == UsersPart::kSecondNameOfTheJournal) {
        ASSERT_EQ(link(journal.c_str(), "/Users/tester/kept-journal"), 0) << strerror(errno);
    }

    fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0));
    for (const char* command : {"--products=ZPHO", "--all"}) {
        SCOPED_TRACE(command);
        fixture::RunResult removal = fixture::runToolBounded({command});
        EXPECT_EQ(removal.exitCode, 0) << removal.out;
        EXPECT_NE(removal.out.find("ZPHO/25.0/macuniversal"), std::string::npos) << removal.out;
    }
    if (locker > 0) {
        kill(locker, SIGKILL);
        waitpid(locker, nullptr, 0);
    }
    EXPECT_TRUE(fixture::readFile(database()) == before) << "root's database changed";
    EXPECT_TRUE(fixture::readFile(journal) == journalBytes) << "the journal changed";
    EXPECT_EQ(fixture::folderEntries(capsFolder()), (std::vector<std::string>{"qzpim.db", "qzpim.db-journal"}));
    EXPECT_EQ(occurrences(log(), "Read " + database() + " as of its last commit: the change recorded in " + journal +
                                     " was never finished"),
              3u)
        << log();
}

INSTANTIATE_TEST_SUITE_P(Writers, InterruptedChangeTest,
                         ::testing::Values(UsersPart::kNothing, UsersPart::kReadLockOnTheReservedByte,
                                           UsersPart::kSecondNameOfTheJournal),
                         [](const ::testing::TestParamInfo<UsersPart>& info) {
                             switch (info.param) {
                                 case UsersPart::kReadLockOnTheReservedByte:
                                     return "WithAUsersReadLockOnTheReservedByte";
                                 case UsersPart::kSecondNameOfTheJournal: return "WithASecondNameOfTheJournal";
                                 default: return "Alone";
                             }
                         });

// A file whose bytes a user wrote, made into the database's journal or WAL: root's own file
// that every user may write (a Mac lets the user give it that name, and the user's own name for
// it goes), or the log file the tool itself made in the user's Logs folder, which is the user's.
// Neither is the database's: SQLite makes side files with the database's owner and mode.
struct UsersBytesCase {
    const char* name;
    const char* suffix;
    bool toolsLog;    // else root's file open to all
    const char* why;  // what the log says of it
};

void PrintTo(const UsersBytesCase& c, std::ostream* os) { *os << c.name; }

class UsersBytesAtASideFileTest : public ::testing::TestWithParam<UsersBytesCase> {};

TEST_P(UsersBytesAtASideFileTest, AreLeftAloneAndTheDatabaseIsRead) {
    const UsersBytesCase& c = GetParam();
    const std::string suffix = c.suffix;
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    if (suffix == "-wal") fixture::execSql(database(), "PRAGMA journal_mode=WAL");
    const std::string before = fixture::readFile(database());
    std::string carrier = "/Users/tester/shared.log";
    if (c.toolsLog) {
        // The log file as the tool makes it in the console user's Logs folder.
        ASSERT_EQ(fixture::runToolBounded({"--list"}).exitCode, 0);
        carrier = kLogFile;
    } else {
        fixture::writeFile(carrier, "", 0666, 0, 0);
        ASSERT_EQ(chmod(carrier.c_str(), 0666), 0);
    }
    const std::string side = database() + suffix;
    ASSERT_TRUE(runAs(kTester, [&] {
        if (!leaveSideFileFromACopy(suffix, "/Users/tester")) return false;
        // The user's side file's bytes go into the carrier, and their own file goes.
        const std::string bytes = fixture::readFile(side);
        int fd = open(carrier.c_str(), O_WRONLY | O_TRUNC);
        const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        return fd >= 0 && close(fd) == 0 && written && unlink(side.c_str()) == 0;
    }));
    // A Mac lets the user link any file; Linux does not, so root makes the link here.
    ASSERT_EQ(link(carrier.c_str(), side.c_str()), 0) << strerror(errno);
    ASSERT_EQ(unlink(carrier.c_str()), 0);
    const std::string sideBytes = fixture::readFile(side);
    struct stat st;
    ASSERT_EQ(lstat(side.c_str(), &st), 0);
    ASSERT_EQ(st.st_nlink, 1u);

    fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0));
    EXPECT_NE(log().find("Left " + side + " alone and read the database without it: " + c.why), std::string::npos)
        << log();
    fixture::RunResult removal = fixture::runToolBounded({"--all"});
    EXPECT_EQ(removal.exitCode, 0) << removal.out;
    EXPECT_EQ(removal.out.find(kUsersName), std::string::npos) << removal.out;
    EXPECT_TRUE(fixture::readFile(database()) == before) << "root's database changed";
    EXPECT_TRUE(fixture::readFile(side) == sideBytes) << "the side file changed";
    EXPECT_EQ(fixture::folderEntries(capsFolder()), (std::vector<std::string>{"qzpim.db", "qzpim.db" + suffix}));
}

const char kWritableByAll[] = "every user may write it";
const char kUsers[] = "it is owned by user 501";

INSTANTIATE_TEST_SUITE_P(Attacks, UsersBytesAtASideFileTest,
                         ::testing::Values(UsersBytesCase{"RootsFileOpenToAllAsJournal", "-journal", false,
                                                          kWritableByAll},
                                           UsersBytesCase{"RootsFileOpenToAllAsWal", "-wal", false, kWritableByAll},
                                           UsersBytesCase{"TheToolsLogAsJournal", "-journal", true, kUsers},
                                           UsersBytesCase{"TheToolsLogAsWal", "-wal", true, kUsers}),
                         [](const ::testing::TestParamInfo<UsersBytesCase>& info) { return info.param.name; });

// What stands at the database's name but is not root's database: a user's own database where
// root has none, or root's file that every user may write. Nothing of it is listed, handed to an
// engine or removed; the run goes on as on a machine without the database, and the log says why.
struct NotRootsCase {
    const char* name;
    const char* why;
};

void PrintTo(const NotRootsCase& c, std::ostream* os) { *os << c.name; }

class NotRootsDatabaseTest : public ::testing::TestWithParam<NotRootsCase> {};

TEST_P(NotRootsDatabaseTest, IsNoInstallationDatabase) {
    const NotRootsCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    if (std::string(c.name) == "UsersDatabase") {
        const std::string bytes = fixture::readFile(database());
        fixture::removeTree(database());
        ASSERT_TRUE(runAs(kTester, [&] {
            int fd = open(database().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            return fd >= 0 && close(fd) == 0 && written;
        }));
    } else {
        ASSERT_EQ(chmod(database().c_str(), 0666), 0);
    }
    const std::string before = fixture::readFile(database());
    const std::string withoutDatabase =
        "\nName                 SapCode      BaseVersion      Version\n"
        "-------------------------------------------------------------\n"
        "Quillon              QPRO         24.0             24.0\n"
        "Nimbara Desktop      ZNBD         6.2.0            6.2.0\n";

    fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", withoutDatabase, 0));
    EXPECT_NE(log().find("Left " + database() + " alone and read no installation database: " + c.why),
              std::string::npos)
        << log();
    fixture::RunResult named = fixture::runToolBounded({"--products=ZPHO"});
    EXPECT_EQ(named.exitCode, 2) << named.out;
    fixture::RunResult all = fixture::runToolBounded({"--all"});
    EXPECT_EQ(all.exitCode, 0) << all.out;
    EXPECT_EQ(all.out.find("ZPHO"), std::string::npos) << all.out;
    for (const fixture::EngineRun& run : fixture::readEngineRuns(kEngines))
        EXPECT_EQ(run.program.find("Setup"), std::string::npos) << run.program;
    EXPECT_TRUE(fixture::readFile(database()) == before) << "the file changed";
    EXPECT_EQ(fixture::folderEntries(capsFolder()), std::vector<std::string>{"qzpim.db"});
}

INSTANTIATE_TEST_SUITE_P(Attacks, NotRootsDatabaseTest,
                         ::testing::Values(NotRootsCase{"UsersDatabase", "it is owned by user 501"},
                                           NotRootsCase{"RootsWritableByAll", "it can be written by every user"}),
                         [](const ::testing::TestParamInfo<NotRootsCase>& info) { return info.param.name; });

// Root's own database with a second name (a Mac lets a user make one) is still root's.
TEST(RootsDatabaseWithASecondNameTest, IsRead) {
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    ASSERT_EQ(link(database().c_str(), "/Users/tester/kept.db"), 0) << strerror(errno);
    fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0));
}

// A database in WAL mode is read without anything made beside it: alone, and with root's own
// WAL (a change committed and not yet copied into the file), which is read with it.
TEST(WalDatabaseTest, IsReadWithRootsOwnWalAndNothingIsMadeBesideIt) {
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    fixture::execSql(database(), "PRAGMA journal_mode=WAL");
    ASSERT_EQ(fixture::folderEntries(capsFolder()), std::vector<std::string>{"qzpim.db"});
    const std::string before = fixture::readFile(database());
    fixture::RunResult alone = fixture::runToolBounded({"--list"});
    EXPECT_EQ(alone.out, expectedConsole("", kStandardTable, 0));
    EXPECT_EQ(fixture::folderEntries(capsFolder()), std::vector<std::string>{"qzpim.db"});
    EXPECT_TRUE(fixture::readFile(database()) == before) << "root's database changed";

    // Root's writer commits a change to the WAL and ends without copying it into the file.
    ASSERT_TRUE(runAs(0, [] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
        return exec(db, "PRAGMA wal_autocheckpoint=0") &&
               exec(db,
                    "UPDATE product_installation_meta_info SET Value = 'Ombix Photo' "
                    "WHERE SAPCode = 'ZPHO' AND Key = 'Name'");
    }));
    const std::string wal = database() + "-wal";
    const std::string walBytes = fixture::readFile(wal);
    ASSERT_FALSE(walBytes.empty());
    const std::vector<std::string> entries = fixture::folderEntries(capsFolder());
    std::string renamed = kStandardTable;
    renamed.replace(renamed.find("Ombix Phozo"), 11, "Ombix Photo");
    fixture::RunResult withWal = fixture::runToolBounded({"--list"});
    EXPECT_EQ(withWal.out, expectedConsole("", renamed, 0));
    EXPECT_TRUE(fixture::readFile(database()) == before) << "root's database changed";
    EXPECT_TRUE(fixture::readFile(wal) == walBytes) << "root's WAL changed";
    EXPECT_EQ(fixture::folderEntries(capsFolder()), entries);
}

// What a user can put at the name of a side file that SQLite would take for the database's: it is
// left as it is and named in the log, and the database is read as it stands.
struct PlantedCase {
    const char* name;
    const char* suffix;
    const char* shape;  // "fifo", "folder", "link", "hardlink", "junk"
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedSideFileTest : public ::testing::TestWithParam<PlantedCase> {};

const std::string kRootsPrivate = "/var/root/private.txt";

TEST_P(PlantedSideFileTest, IsLeftAloneAndNamedAndTheDatabaseIsRead) {
    const PlantedCase& c = GetParam();
    const std::string shape = c.shape;
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    fixture::makeDirs("/var/root", 0700);
    fixture::writeFile(kRootsPrivate, "root's private text\n", 0600, 0, 0);
    const std::string side = database() + c.suffix;
    std::string junk(4096, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(0xA5 ^ (i * 7));
    if (shape == "hardlink") {
        // A Mac lets the user link root's file; Linux does not, so root makes it here.
        ASSERT_EQ(link(kRootsPrivate.c_str(), side.c_str()), 0) << strerror(errno);
    } else {
        ASSERT_TRUE(runAs(kTester, [&] {
            if (shape == "fifo") return mkfifo(side.c_str(), 0666) == 0;
            if (shape == "folder") return mkdir(side.c_str(), 0755) == 0;
            if (shape == "link") return symlink(kRootsPrivate.c_str(), side.c_str()) == 0;
            int fd = open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && write(fd, junk.data(), junk.size()) == static_cast<ssize_t>(junk.size()) &&
                   close(fd) == 0;
        }));
    }
    struct stat planted;
    ASSERT_EQ(lstat(side.c_str(), &planted), 0);
    const std::string before = fixture::readFile(database());

    fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0));
    EXPECT_EQ(listing.exitCode, 0);
    // Said once, though the database is opened once per product.
    // Root's own file with a second name is only read as a journal (a list of pages that is none,
    // here): nobody else gave it its bytes. Everything else is left alone, and said once, though
    // the database is opened once per product.
    const bool rootsJournal = shape == "hardlink" && std::string(c.suffix) == "-journal";
    EXPECT_EQ(occurrences(log(), "Left " + side + " alone"), rootsJournal ? 0u : 1u) << log();
    EXPECT_TRUE(fixture::readFile(database()) == before) << "root's database changed";

    struct stat after;
    ASSERT_EQ(lstat(side.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_uid, planted.st_uid);
    if (shape == "junk") {
        EXPECT_TRUE(fixture::readFile(side) == junk) << "the junk changed";
    }
    EXPECT_EQ(fixture::readFile(kRootsPrivate), "root's private text\n");
    EXPECT_EQ(fixture::folderEntries(capsFolder()),
              (std::vector<std::string>{"qzpim.db", std::string("qzpim.db") + c.suffix}));
}

std::vector<PlantedCase> plantedCases() {
    std::vector<PlantedCase> cases;
    static const char* const kNames[][2] = {
        {"FifoAtJournal", "FifoAtWal"},           {"FolderAtJournal", "FolderAtWal"},
        {"UsersLinkAtJournal", "UsersLinkAtWal"}, {"HardLinkAtJournal", "HardLinkAtWal"},
        {"JunkAtJournal", "JunkAtWal"},
    };
    const char* const shapes[] = {"fifo", "folder", "link", "hardlink", "junk"};
    for (int i = 0; i < 5; ++i) {
        cases.push_back({kNames[i][0], "-journal", shapes[i]});
        cases.push_back({kNames[i][1], "-wal", shapes[i]});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Attacks, PlantedSideFileTest, ::testing::ValuesIn(plantedCases()),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) { return info.param.name; });

}  // namespace

namespace {

// Root's database file, empty (made and never filled): read as a database without products,
// never given tables in place, and a user's WAL beside it (which SQLite removes beside an empty
// database) stays.
TEST(EmptyDatabaseTest, IsReadAsEmptyAndNeitherItNorAUsersWalIsTouched) {
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    fixture::writeFile(database(), "", 0644, 0, 0);
    const std::string wal = database() + "-wal";
    ASSERT_TRUE(runAs(kTester, [&] {
        int fd = open(wal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const std::string junk(4096, 'x');
        return fd >= 0 && write(fd, junk.data(), junk.size()) == static_cast<ssize_t>(junk.size()) && close(fd) == 0;
    }));

    fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.exitCode, 0) << listing.out;
    EXPECT_EQ(listing.out.find("ZPHO"), std::string::npos) << listing.out;
    EXPECT_EQ(fixture::readFile(database()), "");
    EXPECT_EQ(fixture::readFile(wal), std::string(4096, 'x'));
    EXPECT_EQ(fixture::folderEntries(capsFolder()), (std::vector<std::string>{"qzpim.db", "qzpim.db-wal"}));
}

// The user re-makes the journal's name over and over (a FIFO, a folder, a link, a file of junk)
// while root lists: every run reads the database as it stands.
TEST(RemadeSideFileTest, EveryRunReadsTheDatabaseWhateverHoldsTheName) {
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    const std::string before = fixture::readFile(database());
    const std::string journal = database() + "-journal";
    fflush(nullptr);
    const pid_t user = fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        if (setgid(kStaff) != 0 || setuid(kTester) != 0) _exit(2);
        const std::string junk(4096, '\x5a');
        for (unsigned round = 0;; ++round) {
            unlink(journal.c_str());
            rmdir(journal.c_str());
            switch (round % 4) {
                case 0: mkfifo(journal.c_str(), 0666); break;
                case 1: mkdir(journal.c_str(), 0755); break;
                case 2: symlink(database().c_str(), journal.c_str()); break;
                default: {
                    int fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                    if (fd >= 0) {
                        if (write(fd, junk.data(), junk.size()) < 0) _exit(3);
                        close(fd);
                    }
                }
            }
        }
    }
    for (int run = 0; run < 40; ++run) {
        fixture::RunResult listing = fixture::runToolBounded({"--list"});
        EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0)) << "run " << run;
    }
    kill(user, SIGKILL);
    waitpid(user, nullptr, 0);
    EXPECT_TRUE(fixture::readFile(database()) == before) << "root's database changed";
}

}  // namespace

namespace {

// No database yet: the run reads an empty one in memory, and makes nothing at the name. The
// user's file at its journal's name is not SQLite's: it is neither written nor removed, and the
// run goes on without recorded products.
TEST(MissingDatabaseTest, AUsersFileAtTheJournalsNameIsNeitherUsedNorRemoved) {
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    fixture::removeTree(database());
    const std::string journal = database() + "-journal";
    const std::string text = "the user's own text\n";
    ASSERT_TRUE(runAs(kTester, [&] {
        int fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && close(fd) == 0;
    }));

    fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.exitCode, 0) << listing.out;
    EXPECT_NE(listing.out.find("QPRO"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("ZPHO"), std::string::npos) << listing.out;
    EXPECT_EQ(fixture::readFile(journal), text);
    EXPECT_EQ(fixture::folderEntries(capsFolder()), std::vector<std::string>{"qzpim.db-journal"});
}

}  // namespace

namespace {

// No database, and a user who opens and read-locks whatever appears at its name, as fast as they
// can: nothing ever appears, and every run goes on without recorded products.
TEST(MissingDatabaseTest, NothingAppearsAtTheNameForAUserToHold) {
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    fixture::removeTree(database());
    int seen[2];
    ASSERT_EQ(pipe(seen), 0);
    fflush(nullptr);
    const pid_t user = fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        close(seen[0]);
        if (setgid(kStaff) != 0 || setuid(kTester) != 0) _exit(2);
        for (;;) {
            const int fd = open(database().c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0) continue;
            struct flock lock = {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (fcntl(fd, F_SETLK, &lock) == 0 && write(seen[1], "x", 1) != 1) _exit(3);
            usleep(1000);
            close(fd);
        }
    }
    close(seen[1]);
    for (int run = 0; run < 20; ++run) {
        fixture::RunResult listing = fixture::runToolBounded({"--list"});
        EXPECT_EQ(listing.exitCode, 0) << "run " << run << "\n" << listing.out;
        EXPECT_EQ(listing.out.find("ZPHO"), std::string::npos) << listing.out;
    }
    kill(user, SIGKILL);
    waitpid(user, nullptr, 0);
    const int flags = fcntl(seen[0], F_GETFL);
    ASSERT_EQ(fcntl(seen[0], F_SETFL, flags | O_NONBLOCK), 0);
    char byte = 0;
    EXPECT_NE(read(seen[0], &byte, 1), 1) << "the user held a file at the database's name";
    close(seen[0]);
    EXPECT_EQ(fixture::folderEntries(capsFolder()), std::vector<std::string>{});
}

}  // namespace
