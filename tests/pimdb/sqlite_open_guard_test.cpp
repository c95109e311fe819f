// Root opens the installation database in a folder a user may be able to change: whatever the
// user puts at the names of the database and its side files, SQLite writes only to files with
// no other name and changes the owner and mode of none but the files this process made.
#include "pimdb/sqlite_open_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "pimdb/pim_sqlite.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

const char* const kDir = "/tmp/conn";
const char* const kPath = "/tmp/conn/qzpim.db";
// On the same file system as kDir, so that it can be linked there.
const char* const kVictimDir = "/tmp/private";
const char* const kVictim = "/tmp/private/secret";
const uid_t kOther = 502;
const gid_t kStaff = 20;

const char kWrite[] = "INSERT OR REPLACE INTO pim_meta ( Key, Value ) VALUES ( 'probe', 'x' )";

struct Owned {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    nlink_t links;
};

Owned ownedOf(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return Owned{static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0, 0};
    return Owned{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), st.st_nlink};
}

// Opens the database as the tool does, read-only or for writing, and writes one row when the
// open succeeded for writing; true when all of it succeeded.
bool openAndWrite(bool create) {
    PIMSqlite db;
    bool ok = db.initWithDBPath(kPath, create);
    if (ok && create) ok = db.executeQuery(kWrite, PIMSqlite::noOpCallback, nullptr);
    return db.closeDB() && ok;
}

// A hard link at the name of the database or of one of its side files, to a private file of
// another user (for the database itself, to another database of root's). SQLite finds them only
// in the journal mode that uses them: WAL and shared memory files belong to a WAL database.
struct LinkedFileCase {
    const char* name;
    const char* linkName;
    bool walDatabase;
    bool victimIsDatabase;
};

void PrintTo(const LinkedFileCase& c, std::ostream* os) { *os << c.name; }

class LinkedFileTest : public ::testing::TestWithParam<LinkedFileCase> {};

TEST_P(LinkedFileTest, IsNeverUsedAndIsLeftAsItWas) {
    const LinkedFileCase& c = GetParam();
    fixture::makeDirs(kDir);
    fixture::makeDirs(kVictimDir);
    {
        fixture::PimDatabase database(kPath);
        if (c.walDatabase) fixture::execSql(kPath, "PRAGMA journal_mode=WAL");
    }
    if (c.victimIsDatabase) {
        fixture::PimDatabase victim(kVictim);
        fixture::execSql(kVictim, "DROP TABLE user_action_info");
        ASSERT_EQ(unlink(kPath), 0);
    } else {
        fixture::writeFile(kVictim, "another user's private text\n");
        ASSERT_EQ(chown(kVictim, kOther, kStaff), 0);
    }
    ASSERT_EQ(chmod(kVictim, 0600), 0);
    const std::string link = std::string(kDir) + "/" + c.linkName;
    ASSERT_EQ(::link(kVictim, link.c_str()), 0);
    const std::string before = fixture::readFile(kVictim);
    const Owned owned = ownedOf(kVictim);

    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "read-write" : "read-only");
        // Reading needs no side file: a linked one is not the database's, and the file is read as
        // it stands (a WAL database in a private copy; root's own database under a second name
        // too). Writing needs one, and the name is taken; nor is a file with two names written.
        const bool readsWithoutIt = !create;
        EXPECT_EQ(openAndWrite(create), readsWithoutIt);
        EXPECT_EQ(fixture::readFile(kVictim), before);
        const Owned now = ownedOf(kVictim);
        EXPECT_EQ(now.uid, owned.uid);
        EXPECT_EQ(now.gid, owned.gid);
        EXPECT_EQ(now.mode, owned.mode);
        EXPECT_EQ(now.links, 2u) << "the link stays";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LinkedFileTest,
                         ::testing::Values(LinkedFileCase{"Database", "qzpim.db", false, true},
                                           LinkedFileCase{"Journal", "qzpim.db-journal", false, false},
                                           LinkedFileCase{"Wal", "qzpim.db-wal", true, false},
                                           LinkedFileCase{"SharedMemory", "qzpim.db-shm", true, false}),
                         [](const ::testing::TestParamInfo<LinkedFileCase>& info) { return info.param.name; });

// SQLite, run by root, hands the journal and WAL files it opens to the database's owner and sets
// the mode of an empty file it opens to the database's. On the user's own file found at the
// name that would give the file away (or take it over): it keeps its owner and mode. A file
// made by this process gets the database's owner as SQLite means it to.
struct SideFileCase {
    const char* name;
    const char* fileName;
    bool walDatabase;
};

void PrintTo(const SideFileCase& c, std::ostream* os) { *os << c.name; }

class SideFileOwnerTest : public ::testing::TestWithParam<SideFileCase> {};

TEST_P(SideFileOwnerTest, OnlyAFileMadeHereGetsTheDatabasesOwner) {
    const SideFileCase& c = GetParam();
    fixture::makeDirs(kDir);
    {
        fixture::PimDatabase database(kPath);
        if (c.walDatabase) fixture::execSql(kPath, "PRAGMA journal_mode=WAL");
    }
    ASSERT_EQ(chown(kPath, 501, kStaff), 0);
    ASSERT_EQ(chmod(kPath, 0644), 0);
    const std::string side = std::string(kDir) + "/" + c.fileName;

    // Made here: the database's owner, as SQLite wants it. Kept open by WAL mode's files only
    // while the connection is, so it is looked at from inside.
    {
        PIMSqlite db;
        ASSERT_TRUE(db.initWithDBPath(kPath, true));
        ASSERT_TRUE(db.beginTransaction("QZPIMDLL-transaction"));
        ASSERT_TRUE(db.executeQuery(kWrite, PIMSqlite::noOpCallback, nullptr));
        const Owned made = ownedOf(side.c_str());
        EXPECT_EQ(made.uid, 501u) << side;
        EXPECT_TRUE(db.endTransaction("QZPIMDLL-transaction"));
        EXPECT_TRUE(db.closeDB());
    }
    unlink(side.c_str());

    // Found there, the user's own, empty: it keeps its owner and its mode. It is watched through
    // a descriptor, as SQLite may remove the name when it is done.
    fixture::writeFile(side, "");
    ASSERT_EQ(chown(side.c_str(), kOther, kStaff), 0);
    ASSERT_EQ(chmod(side.c_str(), 0600), 0);
    const int watched = open(side.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(watched, 0);
    {
        PIMSqlite db;
        if (db.initWithDBPath(kPath, true)) {
            db.beginTransaction("QZPIMDLL-transaction");
            db.executeQuery(kWrite, PIMSqlite::noOpCallback, nullptr);
            db.endTransaction("QZPIMDLL-transaction");
        }
        EXPECT_TRUE(db.closeDB());
    }
    struct stat st;
    ASSERT_EQ(fstat(watched, &st), 0);
    close(watched);
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Table, SideFileOwnerTest,
                         ::testing::Values(SideFileCase{"Journal", "qzpim.db-journal", false},
                                           SideFileCase{"Wal", "qzpim.db-wal", true},
                                           SideFileCase{"SharedMemory", "qzpim.db-shm", true}),
                         [](const ::testing::TestParamInfo<SideFileCase>& info) { return info.param.name; });

// The guard on its own, through SQLite's file layer: a file asked to be created that exists
// already is opened as found and is not the process's to give away; a FIFO or a device is
// refused; a folder opens for reading only.
TEST(SqliteOpenGuardTest, SystemCallsOfTheFileLayerAreGuarded) {
    ASSERT_TRUE(pimdb::installSqliteOpenGuard());
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    ASSERT_NE(vfs, nullptr);
    using OpenCall = int (*)(const char*, int, int);
    using FchownCall = int (*)(int, uid_t, gid_t);
    using FchmodCall = int (*)(int, mode_t);
    auto open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
    auto fchown = reinterpret_cast<FchownCall>(vfs->xGetSystemCall(vfs, "fchown"));
    auto fchmod = reinterpret_cast<FchmodCall>(vfs->xGetSystemCall(vfs, "fchmod"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(fchown, nullptr);
    ASSERT_NE(fchmod, nullptr);
    fixture::makeDirs(kDir);

    const std::string made = std::string(kDir) + "/made";
    int fd = open(made.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(fchown(fd, kOther, kStaff), 0);
    EXPECT_EQ(fchmod(fd, 0640), 0);
    close(fd);
    EXPECT_EQ(ownedOf(made.c_str()).uid, kOther);
    EXPECT_EQ(ownedOf(made.c_str()).mode, 0640u);

    // The same name again: found, not made.
    fd = open(made.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 3);
    errno = 0;
    EXPECT_EQ(fchown(fd, 0, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(fchmod(fd, 0600), -1);
    close(fd);
    EXPECT_EQ(ownedOf(made.c_str()).uid, kOther);
    EXPECT_EQ(ownedOf(made.c_str()).mode, 0640u);

    // A second name: writing would change the other name's file too; reading changes nothing.
    const std::string linked = std::string(kDir) + "/linked";
    ASSERT_EQ(link(made.c_str(), linked.c_str()), 0);
    errno = 0;
    EXPECT_EQ(open(made.c_str(), O_RDWR, 0), -1);
    EXPECT_EQ(errno, EMLINK);
    fd = open(made.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 3);
    if (fd >= 0) close(fd);
    ASSERT_EQ(unlink(linked.c_str()), 0);

    const std::string fifo = std::string(kDir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    for (int flags : {O_RDONLY, O_RDWR, O_RDWR | O_CREAT}) {
        errno = 0;
        EXPECT_EQ(open(fifo.c_str(), flags, 0644), -1) << flags;
        EXPECT_EQ(errno, EINVAL) << flags;
    }
    errno = 0;
    EXPECT_EQ(open("/dev/null", O_RDWR, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    fd = open(kDir, O_RDONLY, 0);
    EXPECT_GE(fd, 3) << "a folder to sync";
    if (fd >= 0) close(fd);
    EXPECT_EQ(open(kDir, O_RDWR, 0), -1);

    const std::string dangling = std::string(kDir) + "/dangling";
    ASSERT_EQ(symlink("/tmp/conn/nowhere", dangling.c_str()), 0);
    EXPECT_EQ(open(dangling.c_str(), O_RDWR | O_CREAT, 0644), -1);
    EXPECT_FALSE(fixture::exists("/tmp/conn/nowhere"));
}

}  // namespace
