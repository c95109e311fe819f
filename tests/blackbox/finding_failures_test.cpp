// The built tool while the installed products are found: a look at a file or folder that fails
// once (an I/O error, a refused permission, no descriptor left) is reported and ends the run
// with nothing listed, never a listing that silently lacks a product; and no Info.plist or
// executable a user can put into a bundle under "/Applications" stops, stalls or kills it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fault_injection.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/plist_shapes.h"
#include "tests/fixtures/tool_console.h"

namespace {

const char kCannotFind[] = "The installed products cannot be found: ";
const char kNothingDone[] = "Nothing was listed or removed.";

// Every call of the functions that look at the disk while the products are found, failed one
// at a time with each error: the run either lists every product (the fault hit something the
// listing does not depend on) or fails with nothing listed and says so; never exit 0 with a
// product missing.
TEST(FindingFailuresTest, AFailedLookIsReportedNeverAnAbsentProduct) {
    fixture::buildFixtureMachine();
    const fixture::FaultedRun clean = fixture::runToolWithFault({"--list"}, "");
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.out;
    ASSERT_NE(clean.result.out.find(fixture::kStandardTable), std::string::npos) << clean.result.out;

    struct Case {
        const char* function;
        const char* error;
        const char* named;  // a path one of the failed runs must name, "" for any
    };
    const Case cases[] = {
        {"stat", "EIO", "/Applications/Ombix "},  // install folders
        {"stat", "EACCES", ""},
        {"fstatat", "EIO", "/Applications/Utilities/"},  // the desktop application's executable
        {"readdir", "EIO", "/Applications"},             // the walk of the applications
        {"fdopendir", "EMFILE", "/Applications"},
        {"openat", "EMFILE", "Info.plist"},  // bundles' Info.plist and executables
        {"openat", "EIO", ""},
        {"read", "EIO", "Info.plist"},
        {"fstatat", "EACCES", "/Applications"},
        {"pread", "EIO", "/Contents/MacOS/"},  // an executable's architectures
    };
    for (const Case& c : cases) {
        const unsigned long calls = clean.calls.count(c.function) ? clean.calls.at(c.function) : 0;
        ASSERT_GT(calls, 0u) << c.function;
        bool named = std::string(c.named).empty();
        bool anyReported = false;
        for (unsigned long n = 1; n <= calls; ++n) {
            const std::string spec = std::string(c.function) + ":" + std::to_string(n) + ":" + c.error;
            const fixture::FaultedRun run = fixture::runToolWithFault({"--list"}, spec);
            const std::string& out = run.result.out;
            SCOPED_TRACE(spec + "\n" + out);
            ASSERT_LT(run.result.exitCode, 128) << "the tool crashed";
            if (run.result.exitCode == 0) {
                EXPECT_NE(out.find(fixture::kStandardTable), std::string::npos) << "a product went missing";
                continue;
            }
            if (run.result.exitCode != 1) continue;  // a lock or log failure of its own
            EXPECT_NE(out.find(kNothingDone), std::string::npos);
            const std::string::size_type at = out.find(kCannotFind);
            if (at == std::string::npos) continue;  // the database's own message
            anyReported = true;
            const std::string line = out.substr(at, out.find('\n', at) - at);
            EXPECT_NE(line.find(" cannot be read: "), std::string::npos);
            if (line.find(c.named) != std::string::npos) named = true;
        }
        EXPECT_TRUE(anyReported) << c.function << " " << c.error << ": no fault reached the finding of products";
        EXPECT_TRUE(named) << c.function << " " << c.error << ": no message named " << c.named;
    }
}

// A sound database is never blamed: a folder or file on the way to it that cannot be opened is
// named with its reason, not taken for a damaged, foreign or locked database.
TEST(FindingFailuresTest, AFolderThatCannotBeOpenedIsNamedNotTheDatabase) {
    fixture::buildFixtureMachine();
    const fixture::FaultedRun clean = fixture::runToolWithFault({"--list"}, "");
    ASSERT_EQ(clean.result.exitCode, 0);
    bool namedTheFolder = false;
    for (const char* function : {"openat", "open"}) {
        const unsigned long calls = clean.calls.count(function) ? clean.calls.at(function) : 0;
        for (unsigned long n = 1; n <= calls; ++n) {
            const std::string spec = std::string(function) + ":" + std::to_string(n) + "+:EIO";
            const fixture::FaultedRun run = fixture::runToolWithFault({"--list"}, spec);
            const std::string& out = run.result.out;
            SCOPED_TRACE(spec + "\n" + out);
            EXPECT_EQ(out.find("it is damaged or is not a database"), std::string::npos);
            if (out.find(std::string(kCannotFind) + "/Library/Application Support/Ombix/caps") != std::string::npos &&
                out.find("Input/output error") != std::string::npos)
                namedTheFolder = true;
        }
    }
    EXPECT_TRUE(namedTheFolder) << "no fault reached the database's folder";
}

// The machine's "Application Support" folder, which the database lies in, cannot be looked at:
// the run names that folder and its reason, and never takes the database for one in the
// working folder.
TEST(FindingFailuresTest, AnApplicationSupportThatCannotBeLookedAtIsNamed) {
    fixture::buildFixtureMachine();
    const fixture::FaultedRun run = fixture::runToolWithFault({"--list"}, "stat:1+:EIO");
    const std::string& out = run.result.out;
    EXPECT_EQ(run.result.exitCode, 1) << out << run.result.err;
    EXPECT_NE(out.find(std::string(kCannotFind) + "/Library/Application Support cannot be read: Input/output error"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(kNothingDone), std::string::npos) << out;
}

// The lines of a listing with each run of spaces made one, so that rows of tables with other
// column widths compare.
std::set<std::string> tableRows(const std::string& out) {
    std::set<std::string> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string row, word;
        while (words >> word) row += (row.empty() ? "" : " ") + word;
        if (row.find("-----") != 0) rows.insert(row);
    }
    return rows;
}

// "Does not exist" is no failure: the walk of a machine whose looks all answer ENOENT after a
// point lists what it found before, and exits 0; what it lists is what is there. Until the
// database has been reached, the point is too early for any listing: such a run lists and
// removes nothing and says so, never exit 0 with fewer products.
TEST(FindingFailuresTest, NotThereMeansAbsent) {
    fixture::buildFixtureMachine();
    const fixture::FaultedRun clean = fixture::runToolWithFault({"--list"}, "");
    ASSERT_EQ(clean.result.exitCode, 0);
    const unsigned long calls = clean.calls.at("stat");
    bool listing = false;  // a run has listed: every later point must list too
    for (unsigned long n = 1; n <= calls; ++n) {
        const fixture::FaultedRun run = fixture::runToolWithFault({"--list"}, "stat:" + std::to_string(n) + "+:ENOENT");
        SCOPED_TRACE(n);
        const std::string& out = run.result.out;
        if (!listing && run.result.exitCode != 0) {
            EXPECT_EQ(run.result.exitCode, 1) << out;
            EXPECT_NE(out.find(kNothingDone), std::string::npos) << out;
            continue;
        }
        listing = true;
        EXPECT_EQ(run.result.exitCode, 0) << out;
        EXPECT_EQ(out.find(kCannotFind), std::string::npos) << out;
        // Each line listed is one of the full listing (the columns narrow to the longest name
        // listed): products can only go missing, not change.
        const std::set<std::string> full = tableRows(clean.result.out);
        for (const std::string& row : tableRows(out)) EXPECT_EQ(full.count(row), 1u) << row;
    }
    EXPECT_TRUE(listing) << "no point late enough to list";
}

// ---- hostile bundles ----

// A bundle of a user's that otherwise looks like an editor of PDF documents.
void makeUserBundle(const std::string& path) {
    fixture::makeAppBundle(path, "com.example.hostile", "1.0", "Hostile", "Hostile", {fixture::kCpuX86_64},
                           fixture::AppBundleOptions{false, {"pdf"}, "1.0", false});
}

TEST(FindingFailuresTest, NoInfoPlistOrExecutableStopsTheListing) {
    fixture::buildFixtureMachine();
    fixture::makeDirs("/Applications/Users Stuff");
    const std::string base = "/Applications/Users Stuff/";

    makeUserBundle(base + "Deep.app");
    fixture::writeFile(base + "Deep.app/Contents/Info.plist", fixture::deeplyNestedList(300000));

    makeUserBundle(base + "Bomb.app");
    const std::string bomb = fixture::offsetTableBomb(300000, 500000);
    ASSERT_LE(bomb.size(), 4u * 1024 * 1024);
    fixture::writeFile(base + "Bomb.app/Contents/Info.plist", bomb);

    makeUserBundle(base + "Fifo.app");
    ASSERT_EQ(::unlink((base + "Fifo.app/Contents/Info.plist").c_str()), 0);
    ASSERT_EQ(::mkfifo((base + "Fifo.app/Contents/Info.plist").c_str(), 0644), 0);

    makeUserBundle(base + "FifoExe.app");
    ASSERT_EQ(::unlink((base + "FifoExe.app/Contents/MacOS/Hostile").c_str()), 0);
    ASSERT_EQ(::mkfifo((base + "FifoExe.app/Contents/MacOS/Hostile").c_str(), 0755), 0);

    for (const char* command : {"--list", "--version"}) {
        const fixture::RunResult result = fixture::runTool({command});
        SCOPED_TRACE(command);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        if (std::string(command) == "--list") {
            EXPECT_NE(result.out.find(fixture::kStandardTable), std::string::npos) << result.out;
        }
    }
}

// Every list of a hostile shape known so far, each the Info.plist of a bundle that user 501
// placed in a folder of theirs under "/Applications": the run passes each over or reads what
// it can, and lists everything as if the bundle were not there.
TEST(FindingFailuresTest, NoHostileListShapeStopsOrExhaustsTheRun) {
    fixture::buildFixtureMachine();
    const std::string base = "/Applications/Users Stuff/";
    fixture::makeDirs(base);
    struct Shape {
        const char* bundle;
        std::string list;
    };
    const Shape shapes[] = {
        {"XmlDeep.app", fixture::xmlNestedList(240000, "<array\n>")},
        {"DeepKey.app", fixture::deepKeyDictionary(300000)},
        {"SharedKey.app", fixture::sharedKeyDictionary(262142, 256 * 1024)},
        {"SharedString.app", fixture::sharedStringArray(262130, 3 << 20)},
        {"Deep.app", fixture::deeplyNestedList(300000)},
        {"Bomb.app", fixture::offsetTableBomb(300000, 500000)},
        // An entry named three times whose extensions name one empty string four million
        // times, in eight bundles: a reader that made a value for each reference, or a scan
        // that kept each bundle's list, would need gigabytes.
        {"EmptyNames1.app", fixture::sharedEmptyNames(4u << 20)},
        {"EmptyNames2.app", fixture::sharedEmptyNames(4u << 20)},
        {"EmptyNames3.app", fixture::sharedEmptyNames(4u << 20)},
        {"EmptyNames4.app", fixture::sharedEmptyNames(4u << 20)},
        {"EmptyNames5.app", fixture::sharedEmptyNames(4u << 20)},
        {"EmptyNames6.app", fixture::sharedEmptyNames(4u << 20)},
        {"EmptyNames7.app", fixture::sharedEmptyNames(4u << 20)},
        {"EmptyNames8.app", fixture::sharedEmptyNames(4u << 20)},
        {"EmptyEntries.app", fixture::sharedEmptyEntries(4u << 20)},
    };
    for (const Shape& shape : shapes) {
        ASSERT_LE(shape.list.size(), 4u * 1024 * 1024) << shape.bundle;
        makeUserBundle(base + shape.bundle);
        fixture::writeFile(base + shape.bundle + "/Contents/Info.plist", shape.list);
    }
    ASSERT_EQ(fixture::run({"/bin/chown", "-R", "501:20", base}).exitCode, 0);

    for (const char* command : {"--list", "--version"}) {
        const fixture::RunResult result = fixture::runToolInLimitedMemory({command});
        SCOPED_TRACE(command);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        if (std::string(command) == "--list") {
            EXPECT_NE(result.out.find(fixture::kStandardTable), std::string::npos) << result.out;
        }
    }
}

}  // namespace
