// The built tool on a machine where a user placed things that cannot be what the tool looks for
// (a socket, a link loop, a name too long) in folders of theirs: each is passed over and the
// run goes on. And root's own links on the way to what the tool reads are followed, exactly as
// they are on the way to the programs it runs, while a user's link stays refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"
#include "tests/fixtures/plist_wide_shapes.h"
#include "tests/fixtures/tool_console.h"

namespace {

const int kUser = 501;
const int kStaff = 20;
const std::string kEngines = "/tmp/engines.log";
const std::string kLogFile = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";
const std::string kUsersFolder = "/Applications/Users Stuff";

// Runs `work` in a child process as user 501; false when it failed.
bool asUser(const std::function<bool()>& work) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (setgid(kStaff) != 0 || setuid(kUser) != 0) _exit(126);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool chownTree(const std::string& path, int uid, int gid) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || lchown(path.c_str(), uid, gid) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return true;
    for (const std::string& name : fixture::folderEntries(path))
        if (!chownTree(path + "/" + name, uid, gid)) return false;
    return true;
}

// A UNIX socket bound at `path` (the process that binds it may end; the socket file stays).
bool bindSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool bound = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// An editor of PDF documents in a folder of the user's under "/Applications", made the user's.
void makeUsersBundle(const std::string& name, const std::string& executable = "Hostile") {
    const std::string bundle = kUsersFolder + "/" + name;
    fixture::makeAppBundle(bundle, "com.example.hostile", "1.0", "Hostile", "Hostile", {fixture::kCpuX86_64},
                           fixture::AppBundleOptions{false, {"pdf"}, "1.0", false});
    if (executable != "Hostile") {
        fixture::writeInfoPlist(bundle + "/Contents/Info.plist",
                                {{"CFBundleIdentifier", "com.example.hostile"},
                                 {"CFBundleVersion", "1.0"},
                                 {"CFBundleName", "Hostile"},
                                 {"CFBundleExecutable", executable}},
                                false, {"pdf"});
    }
    ASSERT_TRUE(chownTree(bundle, kUser, kStaff));
}

struct Shape {
    const char* name;
    std::function<void()> plant;
    const char* logged;  // a text the log must hold afterwards, "" for none
    std::string undo;    // what to remove again before the next shape
};

// The runs every planted shape must leave as they are on the bare machine.
void expectAnUndisturbedMachine(const std::string& shape) {
    SCOPED_TRACE(shape);
    for (const char* command : {"--list", "--version"}) {
        const fixture::RunResult result = fixture::runToolBounded({command});
        EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.out << result.err;
        if (std::string(command) == "--list") {
            EXPECT_EQ(result.out, fixture::expectedConsole("", fixture::kStandardTable, 0));
        }
    }
    fixture::removeTree(kEngines);
    const fixture::RunResult removal = fixture::runToolBounded({"--all"});
    EXPECT_EQ(removal.out, fixture::standardAllRemovedConsole()) << removal.err;
}

TEST(PlantedShapesTest, WhatAUserPlantsIsPassedOverAndTheRunGoesOn) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::makeDirs(kUsersFolder);
    ASSERT_EQ(chown(kUsersFolder.c_str(), kUser, kStaff), 0);

    const std::string gone = "/Users/Shared/Ombix Gone";
    const Shape shapes[] = {
        {"a socket at a bundle's Info.plist",
         [] {
             makeUsersBundle("Socket.app");
             const std::string plist = kUsersFolder + "/Socket.app/Contents/Info.plist";
             ASSERT_TRUE(asUser([plist] { return unlink(plist.c_str()) == 0 && bindSocket(plist); }));
         },
         "Passing over the bundle /Applications/Users Stuff/Socket.app: its Info.plist is not a regular file",
         kUsersFolder + "/Socket.app"},
        {"a socket at a bundle's executable",
         [] {
             makeUsersBundle("SocketExe.app");
             const std::string exe = kUsersFolder + "/SocketExe.app/Contents/MacOS/Hostile";
             ASSERT_TRUE(asUser([exe] { return unlink(exe.c_str()) == 0 && bindSocket(exe); }));
         },
         "Passing over the bundle /Applications/Users Stuff/SocketExe.app: its executable is not a regular file",
         kUsersFolder + "/SocketExe.app"},
        {"an executable name of 300 bytes", [] { makeUsersBundle("LongName.app", std::string(300, 'x')); },
         "Passing over the bundle /Applications/Users Stuff/LongName.app: its executable has a name too long",
         kUsersFolder + "/LongName.app"},
        {"a loop of the user's links at an Info.plist",
         [] {
             makeUsersBundle("Loop.app");
             const std::string contents = kUsersFolder + "/Loop.app/Contents/";
             ASSERT_TRUE(asUser([contents] {
                 return unlink((contents + "Info.plist").c_str()) == 0 &&
                        symlink("Other.plist", (contents + "Info.plist").c_str()) == 0 &&
                        symlink("Info.plist", (contents + "Other.plist").c_str()) == 0;
             }));
         },
         "Passing over the bundle /Applications/Users Stuff/Loop.app: its Info.plist is a link",
         kUsersFolder + "/Loop.app"},
        {"a loop of root's links at an Info.plist",
         [] {
             makeUsersBundle("RootsLoop.app");
             const std::string plist = kUsersFolder + "/RootsLoop.app/Contents/Info.plist";
             ASSERT_EQ(unlink(plist.c_str()), 0);
             ASSERT_EQ(symlink("Info.plist", plist.c_str()), 0);
         },
         "Passing over the bundle /Applications/Users Stuff/RootsLoop.app: its Info.plist is a link",
         kUsersFolder + "/RootsLoop.app"},
        {"a loop at a recorded product's missing install folder in a folder users can write",
         [gone] {
             fixture::execSql(fixture::pimDatabasePath(), "UPDATE product_installation_meta_info SET Value = '" + gone +
                                                              "' WHERE SAPCode = 'ZGON' AND Key = 'InstallDir'");
             ASSERT_TRUE(asUser([gone] { return symlink(gone.c_str(), gone.c_str()) == 0; }));
         },
         "", gone},
    };
    // Each alone, then all of them at once.
    for (const Shape& shape : shapes) {
        shape.plant();
        expectAnUndisturbedMachine(shape.name);
        if (*shape.logged != '\0') {
            EXPECT_NE(fixture::readFile(kLogFile).find(shape.logged), std::string::npos) << shape.name;
        }
        fixture::removeTree(shape.undo);
    }
    for (const Shape& shape : shapes) shape.plant();
    expectAnUndisturbedMachine("every shape at once");
}

// Info.plist files of a user's whose one element carries very many attributes or namespace
// declarations: an XML parser that compares each attribute with every earlier one would take
// minutes over each (and every command scans the applications first). Each list is passed over
// at the cost of its size, and every run lists and removes what it does on the bare machine.
TEST(PlantedShapesTest, XmlListsWideOnOneElementArePassedOverAtTheCostOfTheirSize) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::makeDirs(kUsersFolder);
    ASSERT_EQ(chown(kUsersFolder.c_str(), kUser, kStaff), 0);
    const std::vector<std::pair<std::string, std::string>> lists{
        {"Attributes.app", fixture::xmlManyAttributes(200000)},
        {"Namespaces.app", fixture::xmlManyNamespaces(200000)},
    };
    for (const auto& list : lists) {
        makeUsersBundle(list.first);
        const std::string plist = kUsersFolder + "/" + list.first + "/Contents/Info.plist";
        const std::string& bytes = list.second;
        ASSERT_TRUE(asUser([&plist, &bytes] {
            FILE* file = fopen(plist.c_str(), "w");
            if (file == nullptr) return false;
            const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            return fclose(file) == 0 && written;
        }));
    }
    expectAnUndisturbedMachine("wide XML lists");
    const std::string log = fixture::readFile(kLogFile);
    for (const auto& list : lists)
        EXPECT_NE(log.find("Passing over the bundle " + kUsersFolder + "/" + list.first +
                           ": its Info.plist is not a property list that can be read safely"),
                  std::string::npos)
            << list.first;
}

// ---- root's own links ----

// Moves `path` to `store` (a folder of root's) and leaves root's link to it at `path`.
void moveBehindRootsLink(const std::string& path, const std::string& store) {
    const std::string::size_type slash = store.rfind('/');
    fixture::makeDirs(store.substr(0, slash));
    ASSERT_EQ(rename(path.c_str(), store.c_str()), 0) << path;
    ASSERT_EQ(symlink(store.c_str(), path.c_str()), 0) << path;
}

struct RootsLinkCase {
    const char* name;
    std::string path;   // what is moved behind the link
    std::string store;  // where it goes
};

TEST(PlantedShapesTest, RootsOwnLinksAreFollowedForReadingAsForRunning) {
    const std::string document = fixture::kDocumentProductBundle;
    const std::string desktop = fixture::kDesktopAppBundle;
    const RootsLinkCase cases[] = {
        {"the document product's Contents", document + "/Contents", "/Library/Quillon Store/Contents"},
        {"the document product's Info.plist", document + "/Contents/Info.plist", "/Library/Quillon Store/Info.plist"},
        {"the database's folder", "/Library/Application Support/Ombix/caps", "/Library/Ombix Store/caps"},
        {"the folder of the database's folder", "/Library/Application Support", "/Library/Support Store"},
        {"\"/Applications\" itself", "/Applications", "/Library/Applications Store"},
        {"the desktop application's folder", desktop.substr(0, desktop.rfind('/')), "/Library/NBX Store/NBX"},
        {"the desktop application's Info.plist", desktop + "/Contents/Info.plist", "/Library/NBX Store/Info.plist"},
    };
    fixture::buildFixtureMachine("", kEngines);
    for (const RootsLinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        moveBehindRootsLink(c.path, c.store);
        const fixture::RunResult listing = fixture::runToolBounded({"--list"});
        EXPECT_EQ(listing.out, fixture::expectedConsole("", fixture::kStandardTable, 0)) << listing.err;
        fixture::removeTree(kEngines);
        const fixture::RunResult removal = fixture::runToolBounded({"--all"});
        EXPECT_EQ(removal.out, fixture::standardAllRemovedConsole()) << removal.err;
        fixture::removeTree(kEngines);
        const fixture::RunResult one = fixture::runToolBounded({"--products=QPRO"});
        const std::string key = "QPRO/24.0/macuniversal";
        EXPECT_EQ(one.out,
                  fixture::expectedConsole(fixture::uninstallingLine(key),
                                           fixture::kStars + "Removed Products:\n" + fixture::summaryLine(key), 0));
        // Undone for the next case: the link goes, and what it led to comes back.
        ASSERT_EQ(unlink(c.path.c_str()), 0);
        ASSERT_EQ(rename(c.store.c_str(), c.path.c_str()), 0);
    }
}

// The same links made by a user are not followed: what lies behind one is not found.
TEST(PlantedShapesTest, AUsersLinkStaysRefused) {
    fixture::buildFixtureMachine("", kEngines);
    const std::string plist = std::string(fixture::kDocumentProductBundle) + "/Contents/Info.plist";
    moveBehindRootsLink(plist, "/Users/Shared/Quillon/Info.plist");
    ASSERT_EQ(lchown(plist.c_str(), kUser, kStaff), 0);

    const fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.exitCode, 0) << listing.out;
    std::string withoutDocument = fixture::kStandardTable;
    const std::string::size_type row = withoutDocument.find("Quillon ");
    withoutDocument.erase(row, withoutDocument.find('\n', row) + 1 - row);
    EXPECT_EQ(listing.out, fixture::expectedConsole("", withoutDocument, 0));
    EXPECT_NE(
        fixture::readFile(kLogFile).find("Passing over the bundle " + std::string(fixture::kDocumentProductBundle) +
                                         ": its Info.plist is a link"),
        std::string::npos);

    const std::string caps = "/Library/Application Support/Ombix/caps";
    moveBehindRootsLink(caps, "/Users/Shared/caps");
    ASSERT_EQ(lchown(caps.c_str(), kUser, kStaff), 0);
    // Behind a user's link there is no database of root's: the run goes on without one, and the
    // log names the link it did not follow.
    const fixture::RunResult database = fixture::runToolBounded({"--list"});
    EXPECT_EQ(database.exitCode, 0) << database.out;
    EXPECT_EQ(database.out.find("Ombix Phozo"), std::string::npos) << database.out;
    EXPECT_NE(fixture::readFile(kLogFile).find("Left " + caps +
                                               "/qzpim.db alone and read no installation database: the link " + caps +
                                               " is owned by user " + std::to_string(kUser)),
              std::string::npos)
        << fixture::readFile(kLogFile);
}

// Root's link at a bundle's Info.plist, in a bundle of the user's: root made the link to a
// list it keeps elsewhere. The user keeps a link of theirs to a list root keeps to itself
// beside it and exchanges the two entries in a loop while root lists; root's private list
// must never be read through the user's link, however the exchanges fall.
TEST(PlantedShapesTest, RootsLinkExchangedWithAUsersLinkInALoopNeverLeadsRootToTheUsersTarget) {
    fixture::buildFixtureMachine("", kEngines);
    fixture::makeDirs(kUsersFolder);
    ASSERT_EQ(chown(kUsersFolder.c_str(), kUser, kStaff), 0);
    makeUsersBundle("Race.app");
    const std::string contents = kUsersFolder + "/Race.app/Contents";
    const std::string plist = contents + "/Info.plist";
    moveBehindRootsLink(plist, "/Library/Race Store/Info.plist");
    ASSERT_EQ(lchown("/Library/Race Store/Info.plist", 0, 0), 0);
    // Root's own list: were it read, the listing would show a copy of the document product
    // under a name nothing else has.
    fixture::makeDirs("/Library/Private Store", 0700);
    fixture::writeInfoPlist("/Library/Private Store/Info.plist",
                            {{"CFBundleIdentifier", fixture::kDocumentBundleId},
                             {"CFBundleVersion", "99.1.1"},
                             {"CFBundleName", "Private Copy"},
                             {"CFBundleExecutable", "Hostile"}},
                            false, {"pdf"});
    ASSERT_EQ(chmod("/Library/Private Store/Info.plist", 0600), 0);
    const std::string swap = contents + "/Swap";
    ASSERT_TRUE(asUser([swap] { return symlink("/Library/Private Store/Info.plist", swap.c_str()) == 0; }));

    fflush(nullptr);
    const pid_t exchanger = fork();
    ASSERT_GE(exchanger, 0);
    if (exchanger == 0) {
        if (setgid(kStaff) != 0 || setuid(kUser) != 0) _exit(126);
        for (;;) renameat2(AT_FDCWD, plist.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    }
    const int kRuns = 300;
    int readPrivate = 0, otherwise = 0;
    for (int run = 0; run < kRuns; ++run) {
        const fixture::RunResult listing = fixture::runToolBounded({"--list"});
        if (listing.out.find("Private Copy") != std::string::npos)
            ++readPrivate;
        else if (listing.exitCode != 0 || listing.out != fixture::expectedConsole("", fixture::kStandardTable, 0))
            ++otherwise;
    }
    kill(exchanger, SIGKILL);
    int status = 0;
    while (waitpid(exchanger, &status, 0) < 0) {}
    EXPECT_TRUE(WIFSIGNALED(status)) << "the exchanges should have gone on until the runs were over";
    EXPECT_EQ(readPrivate, 0) << "runs that read root's private list through the user's link, of " << kRuns;
    EXPECT_EQ(otherwise, 0) << "runs that did not list the standard machine, of " << kRuns;
}

}  // namespace
