// The built tool on a machine where user 501 placed bundles under "/Applications" whose lists
// are made to stall, exhaust or fool a root run: objects given many numbers, keys that nearly
// are the ones the tool reads, identifiers, versions and names of millions of characters in
// dozens of bundles (most of them names of a few files), a copy of the document product whose
// name and version hold line breaks, and a bundle whose folder name holds one. Each is passed
// over or read for what it is, the run lists and removes as on the same machine without them,
// and a user's text never prints a line of its own in root's output.
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/plist_wide_shapes.h"
#include "tests/fixtures/tool_console.h"

namespace {

const std::string kEngines = "/tmp/engines.log";
const std::string kUsersFolder = "/Applications/Users Stuff/";
const std::string kLogFile = "/Users/tester/Library/Logs/Nimbara/NBX/QRApp.log";
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A bundle folder of the user's with `list` as its Info.plist, or (when `linkedTo` is given)
// that bundle's list under another name.
void placeBundle(const std::string& bundle, const std::string& list, const std::string& linkedTo = "") {
    fixture::makeDirs(kUsersFolder + bundle + "/Contents");
    const std::string path = kUsersFolder + bundle + "/Contents/Info.plist";
    if (linkedTo.empty()) {
        fixture::writeFile(path, list);
    } else {
        ASSERT_EQ(0, ::link((kUsersFolder + linkedTo + "/Contents/Info.plist").c_str(), path.c_str())) << bundle;
    }
}

void handToUser() { ASSERT_EQ(fixture::run({"/bin/chown", "-R", "501:20", kUsersFolder}).exitCode, 0); }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A list naming one object through two numbers of one offset is no list the tool reads, even
// with the document product's identifier; lists that give one entry half a million numbers,
// or whose keys nearly are the ones the tool reads, are passed over or read without a stall.
TEST(UsersListsTest, ObjectsOfManyNumbersAndNearlyRightKeysAreNoProduct) {
    fixture::buildFixtureMachine();
    fixture::BinaryListBuilder list(1);
    const uint64_t entry = list.dict({{list.ascii("CFBundleTypeRole"), list.ascii("Editor")},
                                      {list.ascii("CFBundleTypeExtensions"), list.array({list.ascii("pdf")})}});
    const uint64_t types = list.array({list.alias(entry), entry});
    placeBundle("Fake.app",
                list.bytes(list.dict({{list.ascii("CFBundleIdentifier"), list.ascii(fixture::kDocumentBundleId)},
                                      {list.ascii("CFBundleVersion"), list.ascii("99.1")},
                                      {list.ascii("CFBundleName"), list.ascii("Fake Quillon")},
                                      {list.ascii("CFBundleDocumentTypes"), types}})));
    const std::string aliased = fixture::binaryAliasedEntries(590000);
    ASSERT_LE(aliased.size(), 4u << 20);
    placeBundle("Aliased1.app", aliased);
    placeBundle("Aliased2.app", aliased);
    placeBundle("Aliased3.app", "", "Aliased1.app");
    placeBundle("NearMissEntries.app", fixture::binaryNearMissEntries(261, 2000));
    placeBundle("NearMissKeys.app", fixture::binaryNearMissTopKeys(74000));
    handToUser();

    const fixture::RunResult result = fixture::runToolInLimitedMemory({"--list"});
    EXPECT_EQ(result.out, fixture::expectedConsole("", fixture::kStandardTable, 0)) << result.err;
    const std::string log = fixture::readFile(kLogFile);
    for (const char* bundle : {"Fake.app", "Aliased1.app", "Aliased2.app", "Aliased3.app"})
        EXPECT_NE(log.find("Passing over the bundle " + kUsersFolder + bundle), std::string::npos) << bundle;
}

// Dozens of bundles whose identifier, version and name are one string of millions of
// characters (sixty of them names of four files), and a few XML lists of the same: each
// bundle is passed over with a log line and keeps nothing of its list, so the run lists and
// removes within the memory of a run without them.
TEST(UsersListsTest, LongAnswersInDozensOfBundlesKeepNothing) {
    fixture::buildFixtureMachine("", kEngines);
    const std::string binary = fixture::binaryLongSharedAnswers(2000000, false);
    const std::string xml = fixture::xmlLongAnswers(4000000);
    ASSERT_LE(binary.size(), 4u << 20);
    ASSERT_LE(xml.size(), 4u << 20);
    for (int i = 0; i < 64; ++i)
        placeBundle("Long" + std::to_string(i) + ".app", binary, i < 4 ? "" : "Long" + std::to_string(i % 4) + ".app");
    for (int i = 0; i < 4; ++i) placeBundle("LongXml" + std::to_string(i) + ".app", xml);
    handToUser();

    const fixture::RunResult listing = fixture::runToolInLimitedMemory({"--list"});
    EXPECT_EQ(listing.out, fixture::expectedConsole("", fixture::kStandardTable, 0)) << listing.err;
    const std::string log = fixture::readFile(kLogFile);
    EXPECT_NE(log.find("Passing over the bundle " + kUsersFolder +
                       "Long63.app: its Info.plist gives a CFBundleIdentifier longer than 255 bytes"),
              std::string::npos);
    EXPECT_NE(log.find("Passing over the bundle " + kUsersFolder + "LongXml3.app"), std::string::npos);

    fixture::removeTree(kEngines);
    const fixture::RunResult removal = fixture::runToolInLimitedMemory({"--all"});
    EXPECT_EQ(removal.out, fixture::standardAllRemovedConsole()) << removal.err;
}

// The number of read calls of a --list run.
unsigned long readsOfAListing() {
    const fixture::FaultedRun run = fixture::runToolWithFault({"--list"}, "");
    EXPECT_EQ(run.result.exitCode, 0) << run.result.out;
    return run.calls.count("read") ? run.calls.at("read") : 0;
}

// A list of 4 MiB under forty names (hard links, one bundle each) is read once: the run reads
// no more than with one of them.
TEST(UsersListsTest, AListWithSeveralNamesIsReadOnce) {
    fixture::buildFixtureMachine();
    placeBundle("Linked0.app", fixture::binaryOrdinaryList(4000000));
    handToUser();
    const unsigned long once = readsOfAListing();
    for (int i = 1; i < 40; ++i) placeBundle("Linked" + std::to_string(i) + ".app", "", "Linked0.app");
    handToUser();
    const unsigned long forty = readsOfAListing();
    // A 4 MiB list takes dozens of reads; forty names take none more.
    EXPECT_GT(once, 60u);
    EXPECT_LE(forty, once + 5) << "read once: " << once;
}

// A user's copy of the document product whose name and version hold line breaks, a carriage
// return and an escape: the table, the XML listing and the summary each show it on its own
// line, the characters replaced, and no line of its text reads as a product of its own.
TEST(UsersListsTest, AUsersNameAndVersionDrawNoLineOfTheirOwn) {
    fixture::buildFixtureMachine("", kEngines);
    const std::string name = "Quillon\nFake Product   FAKE   1.0   1.0\r\x1B[1A";
    const std::string version = "25\r\nFAKE   9.1";
    fixture::makeAppBundle(kUsersFolder + "Quillon Fake.app", fixture::kDocumentBundleId, version, name, "Quillon",
                           {fixture::kCpuX86_64}, fixture::AppBundleOptions{true, {"pdf"}, "", false});
    handToUser();
    const std::string shownName =
        "Quillon" + kReplacement + "Fake Product   FAKE   1.0   1.0" + kReplacement + kReplacement + "[1A";
    const std::string shownVersion = "25" + kReplacement + kReplacement + "FAKE   9.0";

    const fixture::RunResult table = fixture::runTool({"--list"});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_EQ(table.out.find('\r'), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find('\x1B'), std::string::npos) << table.out;
    const std::vector<std::string> tableLines = linesOf(table.out);
    // The standard table's lines and one more row, which holds the whole name and version.
    const std::vector<std::string> standard = linesOf(fixture::expectedConsole("", fixture::kStandardTable, 0));
    EXPECT_EQ(tableLines.size(), standard.size() + 1) << table.out;
    bool row = false;
    for (const std::string& line : tableLines) {
        EXPECT_NE(line.find("Fake Product"), 0u) << line;
        if (line.find(shownName) == 0)
            row = line.find("QPRO") != std::string::npos && line.find(shownVersion) != std::string::npos;
    }
    EXPECT_TRUE(row) << table.out;

    const fixture::RunResult xml = fixture::runTool({"--list", "--format=XML"});
    EXPECT_EQ(xml.exitCode, 0);
    EXPECT_EQ(xml.out.find('\r'), std::string::npos) << xml.out;
    EXPECT_NE(xml.out.find("<BaseVersion>" + shownVersion + "</BaseVersion>"), std::string::npos) << xml.out;
    for (const std::string& line : linesOf(xml.out)) EXPECT_NE(line.find("FAKE"), 0u) << line;

    // The user's copy has no remover: its removal fails, and the summary names it on one line.
    const fixture::RunResult removal = fixture::runTool({"--all"});
    EXPECT_EQ(removal.exitCode, 3) << removal.out;
    EXPECT_EQ(removal.out.find('\r'), std::string::npos) << removal.out;
    EXPECT_NE(removal.out.find("Uninstalling (QPRO/" + shownVersion + "/osx10-64)\n"), std::string::npos)
        << removal.out;
    EXPECT_NE(removal.out.find("Failed Products:\n" + fixture::summaryLine("QPRO/" + shownVersion + "/osx10-64")),
              std::string::npos)
        << removal.out;
    for (const std::string& line : linesOf(removal.out)) EXPECT_NE(line.find("FAKE"), 0u) << line;
}

// A user's bundle whose folder name holds a line break, and whose Info.plist cannot be looked
// at: the run fails naming that list, on one line, the line break shown as U+FFFD; no line of
// the output begins with the rest of the name.
TEST(UsersListsTest, AnUnreadableBundleIsNamedOnOneLine) {
    fixture::buildFixtureMachine();
    const std::string bundle = kUsersFolder + "Evil\nFAKE   1.0   1.0.app";
    fixture::makeAppBundle(bundle, "com.example.evil", "1.0", "Evil", "Evil", {fixture::kCpuX86_64});
    handToUser();
    const std::string named = "The installed products cannot be found: " + kUsersFolder + "Evil" + kReplacement +
                              "FAKE   1.0   1.0.app/Contents/Info.plist cannot be read: Permission denied. "
                              "Nothing was listed or removed.";

    const fixture::FaultedRun clean = fixture::runToolWithFault({"--list"}, "");
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out;
    const unsigned long opens = clean.calls.count("openat") ? clean.calls.at("openat") : 0;
    // Each open of the run refused in turn, until one is the list's.
    bool told = false;
    for (unsigned long n = 1; n <= opens && !told; ++n) {
        const std::string spec = "openat:" + std::to_string(n) + ":EACCES";
        const fixture::FaultedRun run = fixture::runToolWithFault({"--list"}, spec);
        if (run.result.out.find("Evil") == std::string::npos) continue;
        SCOPED_TRACE(spec + "\n" + run.result.out);
        const std::vector<std::string> lines = linesOf(run.result.out);
        for (const std::string& line : lines) EXPECT_NE(line.find("FAKE"), 0u) << line;
        if (run.result.out.find("Contents/Info.plist") == std::string::npos) continue;
        told = true;
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_EQ(run.result.out, fixture::expectedConsole(named + "\n", "", 1));
    }
    EXPECT_TRUE(told) << "no refused open named the bundle's Info.plist";
}

}  // namespace
