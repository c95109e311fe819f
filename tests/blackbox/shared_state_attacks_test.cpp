// The built tool, run as root, while an ordinary user of the machine has prepared what anyone
// can prepare: System V semaphore sets at the tool's keys (its single-instance set and its log
// file's lock), a link at the installation database's place, a bundle with the document
// product's identifier in a folder of their own under /Applications. The run finishes and
// prints what it prints without the attacker, and nothing is run, created or emptied for them.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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
using fixture::kStars;
using fixture::summaryLine;
using fixture::uninstallingLine;

const uid_t kTester = 501;
const gid_t kStaff = 20;
const std::string kEngines = "/tmp/engines.log";
const std::string kLogFile = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";
const int kInstanceProjectId = 0x4c06a4;
const int kLogLockProjectId = 11;
const char kUnlockedNote[] = "this process writes the log without it.";

union SemArg {
    int val;
    struct semid_ds* buf;
};

// The console user's Library and Logs folders, theirs as on a Mac.
void giveTesterALibrary() {
    for (const char* folder : {"/Users/tester/Library", "/Users/tester/Library/Logs"}) {
        fixture::makeDirs(folder, 0700);
        ASSERT_EQ(chown(folder, kTester, kStaff), 0);
    }
}

// Runs `attack` as the sandbox user tester in a process that then ends, leaving behind what
// it made; true when every step of it worked.
bool asTester(const std::function<bool()>& attack) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kStaff) != 0 || setuid(kTester) != 0) _exit(2);
        _exit(attack() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The set at `key` as the user leaves it: the one found there (root's, which stays after each
// run), else a new one with `count` semaphores, ready and attached to without undo. With two, semaphore `taken` is left
// taken without undo (so the kernel gives nothing back when the user leaves), or the mutex (semaphore 1) is raised to
// `raise` when that is not 0.
bool makeSet(key_t key, int count, int taken, int raise = 0) {
    if (key == -1) return false;
    int id = semget(key, 0, 0);
    if (id == -1) {
        id = semget(key, count, IPC_CREAT | IPC_EXCL | 0666);
        if (id == -1) return false;
        if (count == 1) return true;
        struct sembuf ready[2] = {{0, 1, 0}, {1, 1, 0}};
        if (semop(id, ready, 2) != 0) return false;
    }
    if (raise != 0) {
        SemArg arg;
        arg.val = raise;
        return semctl(id, 1, SETVAL, arg) == 0;
    }
    struct sembuf take = {static_cast<unsigned short>(taken), -1, IPC_NOWAIT};
    return semop(id, &take, 1) == 0;
}

// The log file the user's own processes would have made, so that its lock has a key.
bool makeLogFile() {
    for (const char* part : {"/Users/tester/Library/Logs/Nimbara", "/Users/tester/Library/Logs/Nimbara/NBX"}) {
        if (mkdir(part, 0755) != 0 && errno != EEXIST) return false;
    }
    int fd = open(kLogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) return false;
    close(fd);
    return true;
}

key_t instanceKey() { return ftok("/tmp", kInstanceProjectId); }
key_t logLockKey() { return ftok(kLogFile.c_str(), kLogLockProjectId); }

struct SetAttack {
    const char* name;
    // Whether root has run once before (its log-lock set then stays at the key).
    bool rootRanBefore;
    bool (*attack)();
    key_t (*key)();
    // What the log of the attacked runs says (besides their usual lines); null: they write
    // under the lock as always.
    const char* logSays;
};

void PrintTo(const SetAttack& c, std::ostream* os) { *os << c.name; }

class SemaphoreSetAttackTest : public ::testing::TestWithParam<SetAttack> {};

// Every run after the attack lists as a run without the attacker does, and none waits for
// the user's set.
TEST_P(SemaphoreSetAttackTest, RootRunsListAsWithoutTheAttacker) {
    const SetAttack& c = GetParam();
    giveTesterALibrary();
    fixture::buildFixtureMachine("", kEngines);
    if (c.rootRanBefore) {
        ASSERT_EQ(fixture::runTool({"--list"}).exitCode, 0);
    }
    ASSERT_TRUE(asTester(c.attack));

    for (int run = 0; run < 2; ++run) {
        fixture::RunResult result = fixture::runTool({"--list"});
        EXPECT_EQ(result.out, expectedConsole("", fixture::kStandardTable, 0)) << "run " << run;
        EXPECT_EQ(result.exitCode, 0) << "run " << run;
    }
    // Whatever set the runs left at the key is one a lock can be taken in again.
    const int left = semget(c.key(), 0, 0);
    if (left != -1) {
        struct semid_ds info;
        SemArg arg;
        arg.buf = &info;
        ASSERT_EQ(semctl(left, 0, IPC_STAT, arg), 0);
        EXPECT_EQ(info.sem_nsems, 2u);
    }
    const std::string log = fixture::readFile(kLogFile);
    if (c.logSays != nullptr) {
        EXPECT_NE(log.find(c.logSays), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find(kUnlockedNote), std::string::npos) << log;
    }
}

const char kReplaced[] = "Removed a semaphore set made by user 501 at the single-instance key and made a new one.";

const SetAttack kSetAttacks[] = {
    {"InstanceSetWithItsSlotTakenAndLeftAttached", false, [] { return makeSet(instanceKey(), 2, 0); }, instanceKey,
     kReplaced},
    {"InstanceSetOfAnotherShape", false, [] { return makeSet(instanceKey(), 1, 0); }, instanceKey, kReplaced},
    {"RootsLogLockTakenWithoutUndo", true, [] { return makeSet(logLockKey(), 2, 1); }, logLockKey, kUnlockedNote},
    {"RootsLogLockRaisedPastOne", true, [] { return makeSet(logLockKey(), 2, 1, 5); }, logLockKey, kUnlockedNote},
    {"LogLockMadeAndTakenByTheUser", false, [] { return makeLogFile() && makeSet(logLockKey(), 2, 1); }, logLockKey,
     kUnlockedNote},
    {"LogLockOfAnotherShape", false, [] { return makeLogFile() && makeSet(logLockKey(), 1, 0); }, logLockKey, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Attacks, SemaphoreSetAttackTest, ::testing::ValuesIn(kSetAttacks),
                         [](const ::testing::TestParamInfo<SetAttack>& info) { return info.param.name; });

// The log lock held for ever: a removal, whose engines also log, still finishes as it would.
TEST(SemaphoreSetAttackTest, RemovalFinishesWhileTheLogLockIsHeldForEver) {
    giveTesterALibrary();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    ASSERT_EQ(fixture::runTool({"--list"}).exitCode, 0);
    ASSERT_TRUE(asTester([] { return makeSet(logLockKey(), 2, 1); }));
    fixture::writeFile(kEngines, "");

    fixture::RunResult result = fixture::runTool({"--products=ZPHO"});
    EXPECT_EQ(result.out, expectedConsole(uninstallingLine("ZPHO/25.0/macuniversal"),
                                          kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"), 0));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), 1u);
}

// The installer engine's temporary folder swapped for a link to /Library before the tool
// removes it: the removal judges the folder the name reaches and leaves /Library whole.
TEST(TemporaryFolderAttackTest, FolderSwappedForALinkToLibraryIsNotEmptied) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(fixture::kQZBoxSetup,
                       "#!/bin/sh\n"
                       "for a in \"$@\"; do case \"$a\" in --driverXML=*)\n"
                       "  d=\"$(dirname \"${a#--driverXML=}\")\"; rm -rf \"$d\"; ln -s /Library \"$d\" ;;\n"
                       "esac; done\n"
                       "exit 0\n",
                       0755);
    const std::vector<std::string> library = fixture::folderEntries("/Library");
    const std::vector<std::string> support = fixture::folderEntries("/Library/Application Support");

    fixture::RunResult result = fixture::runTool({"--products=ZPHO"});
    EXPECT_EQ(result.out, expectedConsole(uninstallingLine("ZPHO/25.0/macuniversal"),
                                          kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"), 0));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(fixture::folderEntries("/Library"), library);
    EXPECT_EQ(fixture::folderEntries("/Library/Application Support"), support);
    EXPECT_NE(fixture::readFile(kLogFile).find("is a special path, skipping."), std::string::npos);
}

// A bundle with the document product's identifier, placed by the user in a folder of theirs
// under /Applications that sorts before the real one: it is not the suite's product, so the
// run lists and removes exactly what it would without it, and its remover never runs as root.
TEST(UserBundleAttackTest, RemoverOfAUsersBundleIsNotRun) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    const std::string folder = "/Applications/AAA Tester";
    const std::string bundle = folder + "/Quillon Pro.app";
    const std::string record = "/Users/tester/remover-ran";
    fixture::makeDirs(folder);
    ASSERT_EQ(chown(folder.c_str(), kTester, kStaff), 0);
    fixture::makeDocumentProduct(bundle, fixture::kDocumentBundleId, 0, record);
    ASSERT_EQ(fixture::run({"/bin/chown", "-R", "501:20", bundle}).exitCode, 0);

    fixture::RunResult listing = fixture::runTool({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", fixture::kStandardTable, 0));

    fixture::RunResult result = fixture::runTool({"--products=QPRO"});
    EXPECT_EQ(result.out, expectedConsole(uninstallingLine("QPRO/24.0/macuniversal"),
                                          kStars + "Removed Products:\n" + summaryLine("QPRO/24.0/macuniversal"), 0));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(fixture::exists(record));
    const std::vector<fixture::EngineRun> runs = fixture::readEngineRuns(kEngines);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program.rfind(fixture::kDocumentProductBundle, 0), 0u) << runs[0].program;
    const std::string log = fixture::readFile(kLogFile);
    EXPECT_NE(log.find("Leaving out " + bundle + "/Contents/MacOS/"), std::string::npos) << log;
    EXPECT_NE(log.find("the folder " + bundle + " is owned by user 501."), std::string::npos) << log;
}

// A link at the database's place, dangling or not: the tool reads nothing through it and
// creates nothing where it points.
struct DatabaseLinkCase {
    const char* name;
    bool targetExists;
};

void PrintTo(const DatabaseLinkCase& c, std::ostream* os) { *os << c.name; }

class DatabaseLinkAttackTest : public ::testing::TestWithParam<DatabaseLinkCase> {};

TEST_P(DatabaseLinkAttackTest, IsTheUnreadableDatabaseAndNothingIsCreated) {
    fixture::buildFixtureMachine("", kEngines);
    const std::string path = fixture::pimDatabasePath();
    const std::string caps = path.substr(0, path.rfind('/'));
    const std::string target = "/Users/tester/planted.db";
    if (GetParam().targetExists) fixture::run({"/bin/cp", path, target});
    fixture::removeTree(path);
    ASSERT_EQ(chown(caps.c_str(), kTester, kStaff), 0);
    ASSERT_TRUE(asTester([&] { return symlink(target.c_str(), path.c_str()) == 0; }));
    const std::string before = GetParam().targetExists ? fixture::readFile(target) : "";

    fixture::RunResult result = fixture::runTool({"--list"});
    EXPECT_EQ(result.out,
              expectedConsole("The installation database " + path +
                                  " cannot be read: it is damaged, is not a database, or is locked by another "
                                  "process. Nothing was listed or removed.\n",
                              "", 1));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(fixture::exists(path));
    EXPECT_EQ(fixture::exists(target), GetParam().targetExists);
    if (GetParam().targetExists) {
        EXPECT_EQ(fixture::readFile(target), before);
    }
    EXPECT_EQ(fixture::folderEntries(caps), std::vector<std::string>{"qzpim.db"});
}

INSTANTIATE_TEST_SUITE_P(Attacks, DatabaseLinkAttackTest,
                         ::testing::Values(DatabaseLinkCase{"Dangling", false}, DatabaseLinkCase{"ToADatabase", true}),
                         [](const ::testing::TestParamInfo<DatabaseLinkCase>& info) { return info.param.name; });

// What the user leaves in the database's folder, which they can change, where SQLite opens a
// file: a FIFO (at the database, or at its journal beside an existing database), or links
// into a folder of root's while the database is missing (root then creates it). Every run
// ends, as the unreadable database or as a run without it, and nothing is made outside the
// folder.
struct DatabaseFolderCase {
    const char* name;
    bool databaseThere;
    std::vector<std::string> fifos;  // entries of the folder
    std::vector<std::string> links;  // entries of the folder, each to its own file in kDaemons
    bool unreadable;                 // the run reports the unreadable database
};

void PrintTo(const DatabaseFolderCase& c, std::ostream* os) { *os << c.name; }

const std::string kDaemons = "/Library/LaunchDaemons";

class DatabaseFolderAttackTest : public ::testing::TestWithParam<DatabaseFolderCase> {};

TEST_P(DatabaseFolderAttackTest, RunEndsAndNothingIsMadeOutsideTheFolder) {
    const DatabaseFolderCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::makeDirs(kDaemons);
    const std::string path = fixture::pimDatabasePath();
    const std::string caps = path.substr(0, path.rfind('/'));
    if (!c.databaseThere) fixture::removeTree(path);
    ASSERT_EQ(chown(caps.c_str(), kTester, kStaff), 0);
    ASSERT_TRUE(asTester([&] {
        for (const std::string& name : c.fifos)
            if (mkfifo((caps + "/" + name).c_str(), 0666) != 0) return false;
        for (const std::string& name : c.links)
            if (symlink((kDaemons + "/com.attacker." + name + ".plist").c_str(), (caps + "/" + name).c_str()) != 0)
                return false;
        return true;
    }));

    fixture::RunResult result = fixture::runToolBounded({"--list"});
    if (c.unreadable) {
        EXPECT_EQ(result.out,
                  expectedConsole("The installation database " + path +
                                      " cannot be read: it is damaged, is not a database, or is locked by another "
                                      "process. Nothing was listed or removed.\n",
                                  "", 1));
        EXPECT_EQ(result.exitCode, 1);
    } else {
        EXPECT_EQ(result.exitCode, 0) << result.out;
    }
    EXPECT_EQ(fixture::folderEntries(kDaemons), std::vector<std::string>{});
    for (const std::string& name : c.fifos) {
        struct stat st;
        ASSERT_EQ(lstat((caps + "/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
    }
    for (const std::string& name : c.links) {
        struct stat st;
        EXPECT_TRUE(lstat((caps + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Attacks, DatabaseFolderAttackTest,
                         ::testing::Values(DatabaseFolderCase{"FifoAtTheDatabase", false, {"qzpim.db"}, {}, true},
                                           DatabaseFolderCase{
                                               "FifoAtTheJournalOfTheDatabase", true, {"qzpim.db-journal"}, {}, true},
                                           DatabaseFolderCase{"LinksWhereTheMissingDatabasesFilesGo",
                                                              false,
                                                              {},
                                                              {"qzpim.db-journal", "qzpim.db-wal", "qzpim.db-shm"},
                                                              true}),
                         [](const ::testing::TestParamInfo<DatabaseFolderCase>& info) { return info.param.name; });

}  // namespace
