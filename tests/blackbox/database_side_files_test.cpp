// The built tool, run as root, on root's installation database in a folder every user may add
// files to (1777 root:wheel, as a Mac's shared folders are): whatever a user leaves at the names
// of the database's journal and WAL, root's database is read as it stands, and left byte for
// byte as it was, by listing and by removal alike. A journal that the database's own owner left
// (an interrupted change) is not played back either: the run names it and reads nothing.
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

// Root's own hot journal (a change root's installer never finished): reading the file without it
// would read half a change, and playing it back would write the file. The run names the journal,
// lists and removes nothing, and leaves both files as they were.
TEST(RootsOwnJournalTest, IsNamedAndNothingIsWritten) {
    fixture::buildFixtureMachine("", kEngines);
    shareTheCapsFolder();
    fixture::makeDirs("/var/root/work", 0700);
    ASSERT_TRUE(runAs(0, [&] { return leaveSideFileFromACopy("-journal", "/var/root/work"); }));
    const std::string before = fixture::readFile(database());
    const std::string journal = database() + "-journal";
    const std::string journalBytes = fixture::readFile(journal);

    for (const char* command : {"--list", "--products=ZPHO", "--all"}) {
        SCOPED_TRACE(command);
        fixture::RunResult result = fixture::runToolBounded({command});
        EXPECT_EQ(result.out,
                  expectedConsole("The installed products cannot be found: " + database() +
                                      " cannot be read without playing back its journal " + journal +
                                      ", which is left to the programs that write the database. Nothing was listed "
                                      "or removed.\n",
                                  "", 1));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(fixture::readFile(database()) == before) << "root's database changed";
        EXPECT_TRUE(fixture::readFile(journal) == journalBytes) << "the journal changed";
    }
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
    EXPECT_EQ(occurrences(log(), "Left " + side + " alone"), 1u) << log();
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

// No database yet: the run makes an empty one for its length and removes it again. The user's
// file at its journal's name is not SQLite's: it is neither written nor removed, and the run goes
// on without recorded products.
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
