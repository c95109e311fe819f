// The built tool, run as root, while an ordinary user of the machine has prepared what anyone
// can prepare: System V semaphore sets at the tool's keys (its single-instance set and its log
// file's lock), a link at the installation database's place, a bundle with the document
// product's identifier in a folder of their own under /Applications, a folder or link of theirs
// on the way to a removal engine. The run finishes and prints what it prints without the
// attacker (a product whose engine the user could have swapped counting as failed), and nothing
// is run, created or emptied for them.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/app_bundles.h"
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

// Whether tester can add and remove an entry in `folder`: run in the process asTester starts.
bool canChangeEntriesOf(const std::string& folder) {
    const std::string probe = folder + "/probe";
    return mkdir(probe.c_str(), 0755) == 0 && rmdir(probe.c_str()) == 0;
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
    // What root's processes did before the attack, besides a run of the tool.
    bool (*rootBefore)() = nullptr;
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
    if (c.rootBefore != nullptr) {
        ASSERT_TRUE(c.rootBefore());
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
const char kNoSet[] = "The single-instance semaphore set cannot be made or opened; the lock file";
const char kSlotHeld[] =
    "The slot of the single-instance semaphore set is held by a process that is no instance run by root";

// Sets until the system refuses one more.
bool flood() {
    for (;;) {
        if (semget(IPC_PRIVATE, 1, 0600) == -1) return errno == ENOSPC;
    }
}

// The single-instance set as an instance of the tool that was killed leaves it: root's, open to
// everyone, with its slot free and nobody attached.
bool rootsOpenInstanceSet() {
    const int id = semget(instanceKey(), 2, IPC_CREAT | IPC_EXCL | 0666);
    struct sembuf fill = {0, 1, 0};
    return id != -1 && semop(id, &fill, 1) == 0;
}

const SetAttack kSetAttacks[] = {
    {"InstanceSetWithItsSlotTakenAndLeftAttached", false, [] { return makeSet(instanceKey(), 2, 0); }, instanceKey,
     kReplaced},
    {"InstanceSetOfAnotherShape", false, [] { return makeSet(instanceKey(), 1, 0); }, instanceKey, kReplaced},
    {"RootsLogLockTakenWithoutUndo", true, [] { return makeSet(logLockKey(), 2, 1); }, logLockKey, kUnlockedNote},
    {"RootsLogLockRaisedPastOne", true, [] { return makeSet(logLockKey(), 2, 1, 5); }, logLockKey, kUnlockedNote},
    {"LogLockMadeAndTakenByTheUser", false, [] { return makeLogFile() && makeSet(logLockKey(), 2, 1); }, logLockKey,
     kUnlockedNote},
    {"LogLockOfAnotherShape", false, [] { return makeLogFile() && makeSet(logLockKey(), 1, 0); }, logLockKey, nullptr},
    {"SetsMadeUntilTheSystemRefusesOneMore", false, flood, instanceKey, kNoSet},
    {"SlotOfRootsOpenInstanceSetTakenAndLeft", false, [] { return makeSet(instanceKey(), 2, 0); }, instanceKey,
     kSlotHeld, rootsOpenInstanceSet},
};

INSTANTIATE_TEST_SUITE_P(Attacks, SemaphoreSetAttackTest, ::testing::ValuesIn(kSetAttacks),
                         [](const ::testing::TestParamInfo<SetAttack>& info) { return info.param.name; });

// Users who keep making a set at the single-instance key (and take its slot whenever they
// can) while root runs the tool again and again: every run lists.
TEST(SemaphoreSetAttackTest, RaceAtTheInstanceKeyStopsNoRun) {
    giveTesterALibrary();
    fixture::buildFixtureMachine("", kEngines);
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    std::vector<pid_t> attackers;
    fflush(nullptr);
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(stop[1]);
            if (setgid(kStaff) != 0 || setuid(kTester) != 0 || fcntl(stop[0], F_SETFL, O_NONBLOCK) != 0) _exit(2);
            char c;
            // Until the test closes its end of the pipe.
            while (read(stop[0], &c, 1) != 0) {
                const int id = semget(instanceKey(), 2, IPC_CREAT | 0666);
                struct sembuf take = {0, -1, IPC_NOWAIT};
                if (id != -1) semop(id, &take, 1);
            }
            _exit(0);
        }
        attackers.push_back(pid);
    }
    close(stop[0]);

    for (int run = 0; run < 20; ++run) {
        fixture::RunResult result = fixture::runTool({"--list"});
        EXPECT_EQ(result.out, expectedConsole("", fixture::kStandardTable, 0)) << "run " << run;
        EXPECT_EQ(result.exitCode, 0) << "run " << run;
    }
    close(stop[1]);
    for (pid_t pid : attackers) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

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

const std::string kDocumentKey = "QPRO/24.0/macuniversal";
const std::string kPhozoKey = "ZPHO/25.0/macuniversal";

// The console of a run that removed `removed` and failed `failed` (one product each, in the
// order given by `announced`).
std::string removedAndFailed(const std::vector<std::string>& announced, const std::string& removed,
                             const std::string& failed) {
    std::string lines;
    for (const std::string& key : announced) lines += uninstallingLine(key);
    return expectedConsole(
        lines,
        kStars + "Removed Products:\n" + summaryLine(removed) + kStars + "Failed Products:\n" + summaryLine(failed), 3);
}

// A bundle with the document product's identifier, placed by the user in a folder of theirs
// under /Applications that sorts before the real one: it is listed as the copy it claims to
// be, but its remover never runs as root, so its removal fails while the real copy's works.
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

    const std::string row = "Quillon              QPRO         24.0             24.0\n";
    fixture::RunResult listing = fixture::runTool({"--list"});
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_NE(listing.out.find(row + row), std::string::npos) << listing.out;

    fixture::RunResult result = fixture::runTool({"--products=QPRO"});
    EXPECT_EQ(result.out, removedAndFailed({kDocumentKey, kDocumentKey}, kDocumentKey, kDocumentKey));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(fixture::exists(record));
    const std::vector<fixture::EngineRun> runs = fixture::readEngineRuns(kEngines);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program.rfind(fixture::kDocumentProductBundle, 0), 0u) << runs[0].program;
    const std::string log = fixture::readFile(kLogFile);
    EXPECT_EQ(log.find("Leaving out"), std::string::npos) << log;
    EXPECT_NE(log.find("Refusing to launch " + bundle + fixture::kDocumentRemoverSubPath + ": the folder " + folder +
                       " is owned by user 501."),
              std::string::npos)
        << log;
}

// Runs the tool on `request`, which names the one product `key`, and checks how `program`
// was judged: with a `reason`, refused for it (the product failed, exit 1, no engine run, the
// refusal logged); with none, run once and the product removed.
void expectProgramJudged(const std::string& request, const std::string& key, const std::string& program,
                         const std::string& reason) {
    fixture::RunResult result = fixture::runTool({request});
    const std::string log = fixture::readFile(kLogFile);
    const std::vector<fixture::EngineRun> runs = fixture::readEngineRuns(kEngines);
    if (reason.empty()) {
        EXPECT_EQ(result.out,
                  expectedConsole(uninstallingLine(key), kStars + "Removed Products:\n" + summaryLine(key), 0));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(runs.size(), 1u) << log;
        return;
    }
    EXPECT_EQ(result.out, expectedConsole(uninstallingLine(key), kStars + "Failed Products:\n" + summaryLine(key), 1));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(runs.empty()) << runs[0].program;
    EXPECT_NE(log.find("Refusing to launch " + program + ": " + reason + "."), std::string::npos) << log;
}

// A program root runs lies in folders that the user can change above its bundle or its own
// folder: whoever can rename an entry there can swap the program after it was judged, so it
// is refused with no race at all, and its product's removal fails.
struct AboveTheProgramCase {
    const char* name;
    const char* request;
    std::string key;
    std::string program;  // as the tool names it
    std::string folder;   // the folder given to the user
    uid_t uid;
    mode_t mode;
    std::string reason;
};

void PrintTo(const AboveTheProgramCase& c, std::ostream* os) { *os << c.name; }

class AboveTheProgramAttackTest : public ::testing::TestWithParam<AboveTheProgramCase> {};

TEST_P(AboveTheProgramAttackTest, ProgramIsNotRunAndItsProductFails) {
    const AboveTheProgramCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    if (c.folder.rfind("/Applications/", 0) == 0) {
        // Root's own copy of the document product, moved into a folder of the user's.
        fixture::removeTree(fixture::kDocumentProductBundle);
        fixture::makeDirs(c.folder);
        fixture::makeDocumentProduct(c.folder + "/Quillon Pro.app", fixture::kDocumentBundleId, 0, kEngines);
    }
    ASSERT_EQ(chown(c.folder.c_str(), c.uid, kStaff), 0);
    ASSERT_EQ(chmod(c.folder.c_str(), c.mode), 0);
    // The user can indeed rename what lies in the folder.
    ASSERT_TRUE(asTester([&] { return canChangeEntriesOf(c.folder); }));

    expectProgramJudged(c.request, c.key, c.program, c.reason);
}

const std::string kDesktopCommon = "/Library/Application Support/Ombix/Ombix Desktop Common";
const std::string kUsersFolder = "/Applications/Tester's Apps";

INSTANTIATE_TEST_SUITE_P(
    Attacks, AboveTheProgramAttackTest,
    ::testing::Values(AboveTheProgramCase{"SetupWhoseQZBoxLiesInAUsersFolder", "--products=ZPHO", kPhozoKey,
                                          fixture::kQZBoxSetup, kDesktopCommon, kTester, 0755,
                                          "the folder " + kDesktopCommon + " is owned by user 501"},
                      AboveTheProgramCase{"SetupWhoseQZBoxLiesInAFolderStaffCanWrite", "--products=ZPHO", kPhozoKey,
                                          fixture::kQZBoxSetup, kDesktopCommon, 0, 0775,
                                          "the folder " + kDesktopCommon + " can be written by group 20"},
                      AboveTheProgramCase{"RootsDocumentBundleInAUsersFolder", "--products=QPRO", kDocumentKey,
                                          kUsersFolder + "/Quillon Pro.app" + fixture::kDocumentRemoverSubPath,
                                          kUsersFolder, kTester, 0755,
                                          "the folder " + kUsersFolder + " is owned by user 501"}),
    [](const ::testing::TestParamInfo<AboveTheProgramCase>& info) { return info.param.name; });

// Copies of the document product that root must not act on are still listed as installed:
// --all names each among the failed products and ends with a failure code.
struct UntrustedCopyCase {
    const char* name;
    void (*make)();  // turns the standard copy into the untrusted one
};

void PrintTo(const UntrustedCopyCase& c, std::ostream* os) { *os << c.name; }

class UntrustedDocumentCopyTest : public ::testing::TestWithParam<UntrustedCopyCase> {};

TEST_P(UntrustedDocumentCopyTest, IsListedAndFailsUnderAll) {
    const UntrustedCopyCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    c.make();

    fixture::RunResult listing = fixture::runTool({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", fixture::kStandardTable, 0));

    fixture::RunResult result = fixture::runTool({"--all"});
    EXPECT_NE(result.out.find(uninstallingLine(kDocumentKey)), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(kStars + "Failed Products:\n" + summaryLine(kDocumentKey)), std::string::npos)
        << result.out;
    EXPECT_NE(result.exitCode, 0);
    for (const fixture::EngineRun& run : fixture::readEngineRuns(kEngines))
        EXPECT_EQ(run.program.find("/Applications/Quillon Pro.app"), std::string::npos) << run.program;
    EXPECT_EQ(fixture::readFile(kLogFile).find("Leaving out"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, UntrustedDocumentCopyTest,
    ::testing::Values(
        // Dragged or restored by the console user, so theirs.
        UntrustedCopyCase{
            "OwnedByTheConsoleUser",
            [] {
                ASSERT_EQ(fixture::run({"/bin/chown", "-R", "501:20", fixture::kDocumentProductBundle}).exitCode, 0);
            }},
        UntrustedCopyCase{"InAFolderStaffCanWrite",
                          [] {
                              const std::string contents = std::string(fixture::kDocumentProductBundle) + "/Contents";
                              ASSERT_EQ(chown(contents.c_str(), 0, kStaff), 0);
                              ASSERT_EQ(chmod(contents.c_str(), 0775), 0);
                          }},
        // Its bundle names no executable, so the copy cannot be found again for its removal.
        UntrustedCopyCase{"WithoutAnExecutable",
                          [] {
                              fixture::removeTree(fixture::kDocumentProductBundle);
                              fixture::makeAppBundle(fixture::kDocumentProductBundle, fixture::kDocumentBundleId,
                                                     "24.002.20736", "Quillon", "", {},
                                                     fixture::AppBundleOptions{false, {"pdf"}, "24.002.20736", false});
                          }}),
    [](const ::testing::TestParamInfo<UntrustedCopyCase>& info) { return info.param.name; });

// Links on the way to the installer engine: root's links in folders only root can change are
// followed and their targets judged from "/" again; a user's link, or a target in a folder of
// the user's, is refused.
struct EngineLinkCase {
    const char* name;
    const char* link;    // "Setup" or "QZBox"
    const char* target;  // what the link says
    uid_t owner;         // of the link
    std::string reason;  // "": the engine runs and the product is removed
};

void PrintTo(const EngineLinkCase& c, std::ostream* os) { *os << c.name; }

class EngineLinkTest : public ::testing::TestWithParam<EngineLinkCase> {};

TEST_P(EngineLinkTest, RootsLinksAreFollowedAndUsersAreRefused) {
    const EngineLinkCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    const std::string qzbox = kDesktopCommon + "/QZBox";
    const std::string target = c.target[0] == '/' ? c.target : qzbox.substr(0, qzbox.rfind('/') + 1) + c.target;
    const std::string engine = std::string(c.link) == "Setup" ? target : target + "/Setup";
    fixture::makeFakeEngine(engine, 0, kEngines);
    const std::string link = std::string(c.link) == "Setup" ? std::string(fixture::kQZBoxSetup) : qzbox;
    fixture::removeTree(link);
    ASSERT_EQ(symlink(c.target, link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.owner, kStaff), 0);

    expectProgramJudged("--products=ZPHO", kPhozoKey, fixture::kQZBoxSetup, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Links, EngineLinkTest,
    ::testing::Values(EngineLinkCase{"SetupIsRootsLink", "Setup", "/Library/Engines/Setup", 0, ""},
                      EngineLinkCase{"QZBoxIsRootsRelativeLink", "QZBox", "../../../Engines/QZBox", 0, ""},
                      EngineLinkCase{"SetupIsAUsersLink", "Setup", "/Library/Engines/Setup", kTester,
                                     "the link " + kDesktopCommon + "/QZBox/Setup is owned by user 501"},
                      EngineLinkCase{"QZBoxIsAUsersLink", "QZBox", "/Library/Engines/QZBox", kTester,
                                     "the link " + kDesktopCommon + "/QZBox is owned by user 501"},
                      EngineLinkCase{"QZBoxIsRootsLinkIntoAUsersFolder", "QZBox", "/Users/tester/QZBox", 0,
                                     "the folder /Users/tester is owned by user 501"}),
    [](const ::testing::TestParamInfo<EngineLinkCase>& info) { return info.param.name; });

// ".." in the text of root's link is taken as the kernel takes it: from the folder actually
// reached, so a link on the way (a user's, placed where the text climbs through) decides where
// it leads. Judged by the name alone, "/Users/Shared/app/../../../Library/RealBox" would be
// root's "/Library/RealBox"; the kernel follows the user's "app" and runs what lies three
// folders above its target.
struct LinkTextClimbCase {
    const char* name;
    std::string appFolder;  // the folder that holds the link "app"
    mode_t appFolderMode;   // as on a Mac: "/Users/Shared" is 1777
    uid_t appOwner;         // of the link "app"
    std::string appTarget;  // what "app" says
    std::string qzboxText;  // what root's link QZBox says
    std::string reached;    // the folder the kernel reaches through QZBox
    uid_t reachedOwner;     // of that folder and of the Setup in it
    bool engineByTheName;   // root's Setup also lies at "/Library/RealBox", where the name leads
    std::string reason;     // "": the Setup reached runs and the product is removed
};

void PrintTo(const LinkTextClimbCase& c, std::ostream* os) { *os << c.name; }

class LinkTextClimbTest : public ::testing::TestWithParam<LinkTextClimbCase> {};

TEST_P(LinkTextClimbTest, DotDotIsTakenFromTheFolderReached) {
    const LinkTextClimbCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    fixture::makeDirs(c.appFolder, c.appFolderMode);
    fixture::makeDirs(c.appTarget);
    if (c.appTarget.rfind("/Users/tester/", 0) == 0) {
        ASSERT_EQ(fixture::run({"/bin/chown", "-R", "501:20", "/Users/tester/t"}).exitCode, 0);
    }
    ASSERT_EQ(symlink(c.appTarget.c_str(), (c.appFolder + "/app").c_str()), 0);
    ASSERT_EQ(lchown((c.appFolder + "/app").c_str(), c.appOwner, kStaff), 0);
    fixture::makeFakeEngine(c.reached + "/Setup", 0, kEngines);
    ASSERT_EQ(chown(c.reached.c_str(), c.reachedOwner, kStaff), 0);
    ASSERT_EQ(chown((c.reached + "/Setup").c_str(), c.reachedOwner, kStaff), 0);
    if (c.engineByTheName) fixture::makeFakeEngine("/Library/RealBox/Setup", 0, kEngines);
    const std::string qzbox = kDesktopCommon + "/QZBox";
    fixture::removeTree(qzbox);
    ASSERT_EQ(symlink(c.qzboxText.c_str(), qzbox.c_str()), 0);
    // The kernel does reach that folder through the link.
    struct stat reached, viaLink;
    ASSERT_EQ(stat(c.reached.c_str(), &reached), 0);
    ASSERT_EQ(stat(qzbox.c_str(), &viaLink), 0);
    ASSERT_TRUE(reached.st_ino == viaLink.st_ino && reached.st_dev == viaLink.st_dev);

    expectProgramJudged("--products=ZPHO", kPhozoKey, fixture::kQZBoxSetup, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkTextClimbTest,
    ::testing::Values(LinkTextClimbCase{"ThroughAUsersLinkInUsersShared", "/Users/Shared", 01777, kTester,
                                        "/Users/tester/t/u/v", "/Users/Shared/app/../../../Library/RealBox",
                                        "/Users/tester/Library/RealBox", kTester, true,
                                        "the folder /Users/Shared can be written by every user"},
                      LinkTextClimbCase{"ThroughAUsersLinkInRootsFolder", "/Library/Links", 0755, kTester,
                                        "/Users/tester/t/u/v", "/Library/Links/app/../../../Library/RealBox",
                                        "/Users/tester/Library/RealBox", kTester, true,
                                        "the link /Library/Links/app is owned by user 501"},
                      LinkTextClimbCase{"ThroughRootsLink", "/Library/Links", 0755, 0, "/Library/Engines/a/b",
                                        "/Library/Links/app/../../RealBox", "/Library/Engines/RealBox", 0, false, ""}),
    [](const ::testing::TestParamInfo<LinkTextClimbCase>& info) { return info.param.name; });

// Access control lists that let a user change the installer engine or a folder on its way,
// where the mode bits say only root and wheel can (0775 root:wheel): the user could rewrite
// the engine, so it is refused and never run.
struct AccessListCase {
    const char* name;
    std::string path;  // given the list
    fixture::AclGrant grant;
    std::string reason;
};

void PrintTo(const AccessListCase& c, std::ostream* os) { *os << c.name; }

class AccessListAttackTest : public ::testing::TestWithParam<AccessListCase> {};

TEST_P(AccessListAttackTest, EngineIsNotRunAndItsProductFails) {
    const AccessListCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile(kEngines, "");
    fixture::setAccessList(c.path, {c.grant});
    struct stat st;
    ASSERT_EQ(stat(c.path.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 0u);
    ASSERT_EQ(st.st_gid, 0u);
    // The user can indeed change it.
    ASSERT_TRUE(asTester([&] {
        if (S_ISDIR(st.st_mode)) return canChangeEntriesOf(c.path);
        int fd = open(c.path.c_str(), O_WRONLY | O_APPEND);
        return fd >= 0 && close(fd) == 0;
    }));

    expectProgramJudged("--products=ZPHO", kPhozoKey, fixture::kQZBoxSetup, c.reason);
}

const std::string kQZBox = kDesktopCommon + "/QZBox";
const std::string kByList = " through its access control list";

INSTANTIATE_TEST_SUITE_P(
    Attacks, AccessListAttackTest,
    ::testing::Values(AccessListCase{"SetupWritableByAUser",
                                     fixture::kQZBoxSetup,
                                     {false, kTester, 7},
                                     "it can be changed by user 501" + kByList},
                      AccessListCase{"QZBoxWritableByAUser",
                                     kQZBox,
                                     {false, kTester, 7},
                                     "the folder " + kQZBox + " can be changed by user 501" + kByList},
                      AccessListCase{"DesktopCommonWritableByStaff",
                                     kDesktopCommon,
                                     {true, kStaff, 7},
                                     "the folder " + kDesktopCommon + " can be changed by group 20" + kByList}),
    [](const ::testing::TestParamInfo<AccessListCase>& info) { return info.param.name; });

// The table of the standard machine without its installation database: the products found on disk.
const std::string kTableWithoutDatabase =
    "\nName                 SapCode      BaseVersion      Version\n"
    "-------------------------------------------------------------\n"
    "Quillon              QPRO         24.0             24.0\n"
    "Nimbara Desktop      ZNBD         6.2.0            6.2.0\n";

// A user's link at the database's place, dangling or not, is no database of root's: the tool
// reads nothing through it, goes on as on a machine without one, says why in the log, and creates
// nothing where it points.
struct DatabaseLinkCase {
    const char* name;
    bool targetExists;
};

void PrintTo(const DatabaseLinkCase& c, std::ostream* os) { *os << c.name; }

class DatabaseLinkAttackTest : public ::testing::TestWithParam<DatabaseLinkCase> {};

TEST_P(DatabaseLinkAttackTest, IsNoDatabaseAndNothingIsCreated) {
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
    EXPECT_EQ(result.out, expectedConsole("", kTableWithoutDatabase, 0));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(
        fixture::readFile(kLogFile).find("Left " + path + " alone and read no installation database: the link " + path),
        std::string::npos)
        << fixture::readFile(kLogFile);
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
// where the missing database's files would go. Every run ends, as a run without the database
// (a FIFO is no database of root's) or with it, and nothing is made outside the folder. A FIFO
// at the journal of a database that is there is not the database's: the database is read as it
// stands.
struct DatabaseFolderCase {
    const char* name;
    bool databaseThere;
    std::vector<std::string> fifos;  // entries of the folder
    std::vector<std::string> links;  // entries of the folder, each to its own file in kDaemons
    std::string table;               // what the run lists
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
    EXPECT_EQ(result.out, expectedConsole("", c.table, 0));
    EXPECT_EQ(result.exitCode, 0) << result.out;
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

INSTANTIATE_TEST_SUITE_P(
    Attacks, DatabaseFolderAttackTest,
    ::testing::Values(DatabaseFolderCase{"FifoAtTheDatabase", false, {"qzpim.db"}, {}, kTableWithoutDatabase},
                      DatabaseFolderCase{
                          "FifoAtTheJournalOfTheDatabase", true, {"qzpim.db-journal"}, {}, fixture::kStandardTable},
                      DatabaseFolderCase{"LinksWhereTheMissingDatabasesFilesGo",
                                         false,
                                         {},
                                         {"qzpim.db-journal", "qzpim.db-wal", "qzpim.db-shm", "qzpim.db"},
                                         kTableWithoutDatabase}),
    [](const ::testing::TestParamInfo<DatabaseFolderCase>& info) { return info.param.name; });

// Hard links in the database's folder, which a user can change, at the names of the database's
// side files, to another user's or root's private file (a Mac lets the user make them; they are
// made here as root, as Linux would stop a user). The linked-to file is never opened for the
// database: it is not the database's. The database is read as it stands, in rollback mode and in
// WAL mode alike (a WAL database in a private copy, which needs no shared memory file). The
// file keeps its owner, mode and text.
struct SideFileLinkCase {
    const char* name;
    const char* linkName;
    bool walDatabase;  // WAL and shared memory files belong to a WAL database
    const char* victim;
    uid_t victimOwner;
};

void PrintTo(const SideFileLinkCase& c, std::ostream* os) { *os << c.name; }

class SideFileLinkAttackTest : public ::testing::TestWithParam<SideFileLinkCase> {};

TEST_P(SideFileLinkAttackTest, DatabaseIsReadAsItStandsAndTheLinkedFileIsUntouched) {
    const SideFileLinkCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    const std::string path = fixture::pimDatabasePath();
    const std::string caps = path.substr(0, path.rfind('/'));
    if (c.walDatabase) fixture::execSql(path, "PRAGMA journal_mode=WAL");
    ASSERT_EQ(chown(caps.c_str(), kTester, kStaff), 0);
    const std::string victim = c.victim;
    fixture::makeDirs(victim.substr(0, victim.rfind('/')));
    fixture::writeFile(victim, "private text of user " + std::to_string(c.victimOwner) + "\n", 0600,
                       static_cast<int>(c.victimOwner), 20);
    ASSERT_EQ(link(victim.c_str(), (caps + "/" + c.linkName).c_str()), 0) << strerror(errno);
    const std::string text = fixture::readFile(victim);

    const std::string before = fixture::readFile(path);
    for (const char* command : {"--list", "--products=ZPHO"}) {
        SCOPED_TRACE(command);
        fixture::RunResult result = fixture::runToolBounded({command});
        if (std::string(command) == "--list") {
            EXPECT_EQ(result.out, expectedConsole("", fixture::kStandardTable, 0));
            EXPECT_EQ(result.exitCode, 0);
        } else {
            EXPECT_EQ(result.out,
                      expectedConsole(uninstallingLine("ZPHO/25.0/macuniversal"),
                                      kStars + "Removed Products:\n" + summaryLine("ZPHO/25.0/macuniversal"), 0));
            EXPECT_EQ(result.exitCode, 0);
        }
        EXPECT_TRUE(fixture::readFile(path) == before) << "the database changed";
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.victimOwner);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_EQ(fixture::readFile(victim), text);
    }
    EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), 1u);
    EXPECT_EQ(fixture::folderEntries(caps), (std::vector<std::string>{"qzpim.db", c.linkName}));
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, SideFileLinkAttackTest,
    ::testing::Values(SideFileLinkCase{"JournalToAnotherUsersFile", "qzpim.db-journal", false,
                                       "/Users/other/private.txt", 502},
                      SideFileLinkCase{"JournalToRootsFile", "qzpim.db-journal", false, "/var/root/private.txt", 0},
                      SideFileLinkCase{"WalToAnotherUsersFile", "qzpim.db-wal", true, "/Users/other/private.txt", 502},
                      SideFileLinkCase{"SharedMemoryToRootsFile", "qzpim.db-shm", true, "/var/root/private.txt", 0}),
    [](const ::testing::TestParamInfo<SideFileLinkCase>& info) { return info.param.name; });

}  // namespace
