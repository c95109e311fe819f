// The built tool on input that is broken, hostile or held by someone else: a damaged or locked
// installation database, configuration files that are not what they claim, a log folder that
// is a link or full, and a removal engine killed by a signal. Each gives a clear message and
// a documented exit code, and nothing on disk is lost or written where it must not be.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::folderEntries;
using fixture::kStandardTable;
using fixture::kStars;

const std::string kEngines = "/tmp/engines.log";
const std::string kLogFolder = "/Users/tester/Library/Logs/Nimbara/NBX";
const std::string kLogFile = kLogFolder + "/QRApp.log";
const std::string kUnreadableDatabase =
    "The installation database /Library/Application Support/Ombix/caps/qzpim.db cannot be read: it is damaged or "
    "is not a database. Nothing was listed or removed.\n";
// A lock another process holds is no damage: the run says it is locked.
const std::string kLockedDatabase =
    "The installed products cannot be found: /Library/Application Support/Ombix/caps/qzpim.db cannot be read: it is "
    "locked by another process. Nothing was listed or removed.\n";

// ---------------------------------------------------------------------------------------------
// The installation database

// Takes an exclusive SQLite lock on the file and keeps it until the test lets go, far longer
// than the tool's busy retries last.
void holdExclusiveLock(const std::string& path, const fixture::HolderProcess::Signal& taken) {
    sqlite3* db = nullptr;
    taken(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

struct DatabaseCase {
    const char* name;
    // Turns the standard machine's database (whose bytes are given) into the bad one.
    std::string (*damage)(const std::string& original);
};

void PrintTo(const DatabaseCase& c, std::ostream* os) { *os << c.name; }

class DamagedDatabaseTest : public ::testing::TestWithParam<DatabaseCase> {};

// A damaged database is neither an empty machine nor a reason to touch the file: listing and
// removing both stop with the message, and the file keeps every byte.
TEST_P(DamagedDatabaseTest, StopsWithAClearMessageAndKeepsTheFile) {
    fixture::buildFixtureMachine("", kEngines);
    const std::string path = fixture::pimDatabasePath();
    const std::string damaged = GetParam().damage(fixture::readFile(path));
    fixture::writeFile(path, damaged);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--list"}, {"--list", "--format=XML"}, {"--all"}, {"--products=ZPHO"}}) {
        fixture::RunResult result = fixture::runTool(args);
        EXPECT_EQ(result.out, expectedConsole(kUnreadableDatabase, "", 1)) << args[0];
        EXPECT_EQ(result.exitCode, 1) << args[0];
    }
    EXPECT_TRUE(fixture::readEngineRuns(kEngines).empty());
    EXPECT_EQ(fixture::readFile(path), damaged);
}

const DatabaseCase kDatabaseCases[] = {
    // Cut inside the first page: the header promises pages the file does not have.
    {"Truncated", [](const std::string& original) { return original.substr(0, 3000); }},
    {"NotADatabase", [](const std::string&) { return std::string("ZPHO 25.0 installed\n"); }},
    // A whole first page of something else.
    {"GarbageOfDatabaseSize", [](const std::string& original) { return std::string(original.size(), 'x'); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedDatabaseTest, ::testing::ValuesIn(kDatabaseCases),
                         [](const ::testing::TestParamInfo<DatabaseCase>& info) { return info.param.name; });

TEST(LockedDatabaseTest, LockHeldLongerThanTheRetriesStopsTheRunAndTheNextRunWorks) {
    fixture::buildFixtureMachine("", kEngines);
    const std::string path = fixture::pimDatabasePath();
    const std::string original = fixture::readFile(path);
    {
        fixture::HolderProcess holder(
            [&](const fixture::HolderProcess::Signal& taken) { holdExclusiveLock(path, taken); });
        ASSERT_TRUE(holder.holding());
        fixture::RunResult removal = fixture::runTool({"--products=ZPHO"});
        EXPECT_EQ(removal.out, expectedConsole(kLockedDatabase, "", 1));
        EXPECT_EQ(removal.exitCode, 1);
    }
    EXPECT_TRUE(fixture::readEngineRuns(kEngines).empty());
    EXPECT_EQ(fixture::readFile(path), original);

    fixture::RunResult listing = fixture::runTool({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0));
    EXPECT_EQ(listing.exitCode, 0);
}

// ---------------------------------------------------------------------------------------------
// The uninstall-configuration file

struct ConfigCase {
    const char* name;
    std::string content;  // written to /tmp/config.xml unless `folder`
    bool folder;
    std::string expectedOut;
    int code;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

std::string configWithCode(const std::string& doctype, const std::string& code) {
    return "<?xml version=\"1.0\"?>\n" + doctype + "<UninstallXML><UninstallInfo><Products><Product><SAPCode>" + code +
           "</SAPCode><BaseVersion>25.0</BaseVersion></Product></Products></UninstallInfo></UninstallXML>\n";
}

std::string billionLaughs() {
    std::string doctype = "<!DOCTYPE UninstallXML [\n <!ENTITY lol0 \"ZPHO\">\n";
    for (int i = 1; i <= 9; ++i) {
        doctype += " <!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) doctype += "&lol" + std::to_string(i - 1) + ";";
        doctype += "\">\n";
    }
    return configWithCode(doctype + "]>\n", "&lol9;");
}

const std::string kInvalidXml = expectedConsole("", "Invalid XML\n", 2);

const ConfigCase kConfigCases[] = {
    {"Empty", "", false, kInvalidXml, 2},
    {"NotXml", "SAPCode=ZPHO\nBaseVersion=25.0\n", false, kInvalidXml, 2},
    {"CutShort", configWithCode("", "ZPHO").substr(0, 60), false, kInvalidXml, 2},
    // The entity would read "ZPHO" from a file of the machine and so name an installed product.
    {"ExternalEntity",
     configWithCode("<!DOCTYPE UninstallXML [<!ENTITY code SYSTEM \"file:///tmp/code.txt\">]>\n", "&code;"), false,
     kInvalidXml, 2},
    {"BillionLaughs", billionLaughs(), false, kInvalidXml, 2},
    {"Folder", "", true, expectedConsole("Missing UninstallConfig : /tmp/config.xml\n\n", "", 2), 2},
};

class BadConfigFileTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(BadConfigFileTest, IsRefusedAndRemovesNothing) {
    const ConfigCase& c = GetParam();
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile("/tmp/code.txt", "ZPHO");
    if (c.folder) {
        fixture::makeDirs("/tmp/config.xml");
    } else {
        fixture::writeFile("/tmp/config.xml", c.content);
    }
    fixture::RunResult result = fixture::runTool({"--uninstallConfigPath=/tmp/config.xml"});
    EXPECT_EQ(result.out, c.expectedOut);
    EXPECT_EQ(result.exitCode, c.code);
    EXPECT_TRUE(fixture::readEngineRuns(kEngines).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadConfigFileTest, ::testing::ValuesIn(kConfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// A configuration file the system fails to look at or read (an I/O error at its status, its
// open or one of its reads, or a read's EINVAL): every such call of an uninstall run failed in
// turn. Whatever failed, a sound file is never called invalid or missing; the run that could
// not look at or read the file names the error (and the open or read that failed), removes
// nothing and ends with 2; and where the run met no failure it ends as the unfaulted run.
struct UnreadableCase {
    const char* call;
    std::string console;        // what the run that failed at the configuration file prints
    const char* error = "EIO";  // what the call fails with
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.call << " " << c.error; }

class UnreadableConfigFileTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableConfigFileTest, NamesTheCallThatFailedAndItsError) {
    const UnreadableCase& c = GetParam();
    const std::string call = c.call;
    fixture::buildFixtureMachine("", kEngines);
    fixture::writeFile("/tmp/config.xml",
                       "<UninstallXML><UninstallInfo><Products><Product><SAPCode>ZPHO</SAPCode><BaseVersion>25.0"
                       "</BaseVersion></Product></Products></UninstallInfo></UninstallXML>\n");
    const std::vector<std::string> args{"--uninstallConfigPath=/tmp/config.xml"};

    fixture::writeFile(kEngines, "");
    const fixture::FaultedRun clean = fixture::runToolWithFault(args, "");
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out;
    const unsigned long calls = clean.calls.count(call) ? clean.calls.at(call) : 0;
    ASSERT_GT(calls, 0u);
    bool told = false;
    for (unsigned long n = 1; n <= calls; ++n) {
        const std::string spec = call + ":" + std::to_string(n) + ":" + c.error;
        SCOPED_TRACE(spec);
        fixture::writeFile(kEngines, "");
        const fixture::FaultedRun run = fixture::runToolWithFault(args, spec);
        EXPECT_EQ(run.result.out.find("Invalid XML"), std::string::npos) << run.result.out;
        EXPECT_EQ(run.result.out.find("Missing UninstallConfig"), std::string::npos) << run.result.out;
        if (run.result.out == c.console) {
            told = true;
            EXPECT_EQ(run.result.exitCode, 2);
            EXPECT_TRUE(fixture::readEngineRuns(kEngines).empty());
        } else if (run.result.exitCode == 0) {
            EXPECT_EQ(run.result.out, clean.result.out);
        }
    }
    EXPECT_TRUE(told);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnreadableConfigFileTest,
    ::testing::Values(
        // Looked at while the options are checked: the message is one of theirs.
        UnreadableCase{"stat", expectedConsole("The uninstall configuration file /tmp/config.xml could not be looked "
                                               "at (Input/output error).\n\n",
                                               "", 2)},
        UnreadableCase{"open", expectedConsole("",
                                               "The uninstall configuration file /tmp/config.xml could not be read "
                                               "(open: Input/output error).\n",
                                               2)},
        UnreadableCase{"read", expectedConsole("",
                                               "The uninstall configuration file /tmp/config.xml could not be read "
                                               "(read: Input/output error).\n",
                                               2)},
        // Only an open refused for what is at the path is "not a regular file".
        UnreadableCase{"read",
                       expectedConsole("",
                                       "The uninstall configuration file /tmp/config.xml could not be read "
                                       "(read: Invalid argument).\n",
                                       2),
                       "EINVAL"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) {
        const std::string error = info.param.error;
        return std::string(info.param.call) + (error == "EIO" ? "" : "_" + error);
    });

// The file named is a FIFO: no file to read, told as such, without waiting for a writer.
TEST(UnreadableConfigFileTest, FifoIsNoRegularFile) {
    fixture::buildFixtureMachine("", kEngines);
    ASSERT_EQ(mkfifo("/tmp/config.xml", 0644), 0);
    const fixture::RunResult result = fixture::runTool({"--uninstallConfigPath=/tmp/config.xml"});
    EXPECT_EQ(
        result.out,
        expectedConsole(
            "", "The uninstall configuration file /tmp/config.xml could not be read (open: not a regular file).\n", 2));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(fixture::readEngineRuns(kEngines).empty());
}

// ---------------------------------------------------------------------------------------------
// The log folder

// Root writes the console user's log; a log folder that is a link may point anywhere, so
// nothing is written through it, and the run goes on.
TEST(LogFolderTest, LinkedLogFolderIsNotWrittenThrough) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::makeDirs("/tmp/elsewhere");
    fixture::makeDirs("/Users/tester/Library/Logs/Nimbara");
    ASSERT_EQ(symlink("/tmp/elsewhere", kLogFolder.c_str()), 0) << strerror(errno);

    fixture::RunResult result = fixture::runTool({"--list"});
    EXPECT_EQ(result.out, expectedConsole("", kStandardTable, 0));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(folderEntries("/tmp/elsewhere").empty());
}

// A small file system mounted over the log folder (the sandbox's mounts are its own).
class FullLogFolderTest : public ::testing::Test {
protected:
    void mountLogFolder(const std::string& size) {
        fixture::makeDirs(kLogFolder);
        const std::string options = "size=" + size + ",mode=0755";
        ASSERT_EQ(mount("tmpfs", kLogFolder.c_str(), "tmpfs", 0, options.c_str()), 0) << strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2(kLogFolder.c_str(), MNT_DETACH);
    }

    // Fills the log folder's file system to the last byte.
    static void fill(const std::string& path) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {}
        close(fd);
    }

    bool mounted_ = false;
};

TEST_F(FullLogFolderTest, RunGoesOnWhenNothingCanBeLogged) {
    fixture::buildFixtureMachine("", kEngines);
    mountLogFolder("64k");
    fill(kLogFolder + "/filler");

    fixture::RunResult listing = fixture::runTool({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0));
    EXPECT_EQ(listing.exitCode, 0);

    fixture::RunResult removal = fixture::runTool({"--products=ZPHO"});
    EXPECT_EQ(removal.out, expectedConsole("Uninstalling (ZPHO/25.0/macuniversal)\n",
                                           kStars + "Removed Products:\n        (ZPHO/25.0/macuniversal)\n", 0));
    EXPECT_EQ(removal.exitCode, 0);
}

// A log due for roll-over on a file system without room for its backup: the copy fails, and
// the log must keep every line it had rather than be emptied for a backup that is not there.
TEST_F(FullLogFolderTest, LogDueForRollOverKeepsItsLinesWhenTheBackupCannotBeWritten) {
    fixture::buildFixtureMachine("", kEngines);
    mountLogFolder("12m");
    std::string old;
    for (int i = 0; old.size() <= 10u * 1024 * 1024 + 4096; ++i) {
        old += "12/01/26 10:00:00:000 [INFO] | old line " + std::to_string(i) + " of the previous runs\n";
    }
    fixture::writeFile(kLogFile, old, 0666);

    fixture::RunResult listing = fixture::runTool({"--list"});
    EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0));
    EXPECT_EQ(listing.exitCode, 0);

    const std::string log = fixture::readFile(kLogFile);
    ASSERT_GE(log.size(), old.size());
    EXPECT_TRUE(log.compare(0, old.size(), old) == 0) << "the old lines were not kept";
    // No half-written backup takes the little room that is left.
    for (const std::string& entry : folderEntries(kLogFolder)) EXPECT_EQ(entry, "QRApp.log");
}

// ---------------------------------------------------------------------------------------------
// A removal engine killed by a signal

TEST(KilledEngineTest, IsAFailedRemoval) {
    fixture::buildFixtureMachine("", kEngines);
    // Records its run like the other fake engines, then dies of SIGKILL.
    fixture::writeFile(fixture::kQZBoxSetup,
                       "#!/bin/sh\necho RUN >> " + kEngines + "\necho END >> " + kEngines + "\nkill -KILL $$\n", 0755);
    fixture::RunResult result = fixture::runTool({"--products=ZPHO,QPRO"});
    EXPECT_EQ(result.out,
              expectedConsole("Uninstalling (QPRO/24.0/macuniversal)\nUninstalling (ZPHO/25.0/macuniversal)\n",
                              kStars + "Removed Products:\n        (QPRO/24.0/macuniversal)\n" + kStars +
                                  "Failed Products:\n        (ZPHO/25.0/macuniversal)\n",
                              3));
    EXPECT_EQ(result.exitCode, 3);
    // The remover of the document product and the killed engine both ran.
    EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), 2u);
}

}  // namespace
