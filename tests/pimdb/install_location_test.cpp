/*
 * Tests how the install-folder and launch-path getters pick a location from a product's stored
 * metadata and then confirm it on disk. The first two tests call the reference resolvers directly.
 * They pass base64 text built from fixture samples or from aliasRecord. The fixture class fills a
 * fixture database, opens a handle and reaches getProductInstallDir and getProductLaunchPath
 * through small wrappers. Rows added or changed after open() are seen by later calls on the same
 * handle, unless that handle was told to keep its launch-path reads. Together the tests fix these
 * rules: resolvable reference data outranks the plain InstallDir value, and stored launch data can
 * veto a folder that exists.
 */
#include "pimdb/install_location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pimdb/pim_api.h"
#include "pimdb/pim_handle_registry.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

// A version-3 alias record pointing at `relativePath` on the volume mounted at `mount`.
std::string aliasRecord(const std::string& relativePath, const std::string& mount = "/") {
    // Starts with 58 zero bytes and sets byte 7. Bytes 4 and 5 are filled only at the end, once
    // the full length is known.
    std::string r(58, '\0');
    r[7] = 3;
    // Appends one entry for each string, in this order: a zero byte, the tag number, the text
    // length as two big-endian bytes, then the text.
    for (const auto& tag : {std::make_pair(18, relativePath), std::make_pair(19, mount)}) {
        r += char(0);
        r += char(tag.first);
        r += char(tag.second.size() >> 8);
        r += char(tag.second.size() & 0xFF);
        r += tag.second;
        // Odd-length text gets one zero byte of padding, so each entry stays an even number of
        // bytes long.
        if (tag.second.size() & 1) r += '\0';
    }
    r += std::string("\xFF\xFF\0\0", 4);
    // Writes the total size big-endian into bytes 4 and 5, after every append so that all of them
    // are counted. For example, "Applications/Q.app" with mount "/" gives 58 + (4+18) + (4+1+1) +
    // 4 = 90, so r[4] is 0 and r[5] is 90.
    r[4] = char(r.size() >> 8);
    r[5] = char(r.size() & 0xFF);
    return r;
}

std::string b64(const std::string& bytes) { return fixture::base64Encode(bytes); }
// Loads a named sample file and base64-encodes it, which is the text form both resolvers and the
// metadata table take.
std::string sampleB64(const std::string& name) { return b64(fixture::fileRefFixture(name)); }

struct SampleCase {
    const char* file;
    const char* target;
};

// Each target is removed first, so both resolvers must fail and leave path as "untouched". The
// target is then created, so both must succeed with the same path. The volume-root sample skips
// the removal step and is only checked for success.
TEST(InstallLocation, EverySampleResolvesThroughBothKeysOnceItsTargetExists) {
    const std::vector<SampleCase> samples = {
        {"bookmark-home-folder.bin", "/Users/davidmcdonald/hxstore"},
        {"bookmark-app-helper.bin", "/Applications/iTunes.app/Contents/MacOS/iTunesHelper.app"},
        {"alias-file-external-volume.bin", "/Volumes/MattSplice/file.wav"},
        {"alias-file-system-folder.bin", "/System/Library/Perl"},
        {"alias-file-boot-volume-root.bin", "/"},
        {"alias-record-v3-app-helper.bin", "/Applications/iTunes.app/Contents/MacOS/iTunesHelper.app"},
        {"alias-record-v2-dmg-background.bin", "/Volumes/Noot/.background/Background.png"},
    };
    for (const SampleCase& c : samples) {
        std::string path = "untouched";
        if (std::string(c.target) != "/") {
            fixture::removeTree(c.target);
            EXPECT_FALSE(resolveAliasData(sampleB64(c.file), path)) << c.file;
            EXPECT_FALSE(resolveBookmarkData(sampleB64(c.file), path)) << c.file;
            EXPECT_EQ(path, "untouched");
            fixture::makeDirs(c.target);
        }
        EXPECT_TRUE(resolveAliasData(sampleB64(c.file), path)) << c.file;
        EXPECT_EQ(path, c.target);
        // Clearing path here proves that resolveBookmarkData writes the result itself and does not
        // just leave the alias result in place.
        path.clear();
        EXPECT_TRUE(resolveBookmarkData(sampleB64(c.file), path)) << c.file;
        EXPECT_EQ(path, c.target);
    }
}

// Covers a bookmark that refers to itself, a record cut to its first 100 bytes, empty text, short
// bare strings, and valid base64 of plain text. Both resolvers must fail on every input without
// writing to path.
TEST(InstallLocation, MalformedOrUndecodableDataNeverResolves) {
    std::string loop = fixture::fileRefFixture("bookmark-self-loop.bin");
    std::string cut = fixture::fileRefFixture("alias-record-v3-app-helper.bin").substr(0, 100);
    for (const std::string& text : {b64(loop), b64(cut), std::string(""), std::string("@@@"), std::string("abc"),
                                    b64("plain text, not a reference")}) {
        std::string path;
        EXPECT_FALSE(resolveAliasData(text, path)) << text;
        EXPECT_FALSE(resolveBookmarkData(text, path)) << text;
        EXPECT_TRUE(path.empty());
    }
}

// SetUp creates a bundle folder with Contents/MacOS, a folder inside a user Trash, and one inside
// a volume's .Trashes. Tests point metadata at these. TearDown closes the handle only if open()
// succeeded.
class InstallLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::makeDirs("/Applications/Q.app/Contents/MacOS");
        fixture::makeDirs("/Users/tester/.Trash/Old.app");
        fixture::makeDirs("/Volumes/X/.Trashes/501/Q.app");
    }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(PIMCloseDatabase(handle), 0);
        }
    }
    void open() { ASSERT_EQ(PIMOpenDatabase(&handle, 0), 0); }
    // Always passes family 1. A null result becomes "<null>", so tests can tell a null output from
    // an empty string; out is overwritten on every call.
    PIMStatus installDir(std::string& out) {
        char* path = nullptr;
        PIMStatus status = getProductInstallDir(handle, "QPRO", "1.0", 1, &path);
        out = path ? path : "<null>";
        return status;
    }
    PIMStatus launchPath(std::string& out) {
        char* path = nullptr;
        PIMStatus status = getProductLaunchPath(handle, "QPRO", "1.0", 1, &path);
        out = path ? path : "<null>";
        return status;
    }

    fixture::PimDatabase db;
    char* handle = nullptr;
};

// Once the folder is removed, the same row gives status 10, yet the stored path is still handed
// out.
TEST_F(InstallLocationTest, PlainInstallDirMustExist) {
    db.addProductMeta("QPRO", "1.0", "64Bit", "InstallDir", "/Applications/Q.app");
    open();
    std::string out;
    EXPECT_EQ(installDir(out), 0);
    EXPECT_EQ(out, "/Applications/Q.app");
    fixture::removeTree("/Applications/Q.app");
    EXPECT_EQ(installDir(out), 10);
    EXPECT_EQ(out, "/Applications/Q.app");
}

// With no rows at all the status is 10 and the output is an empty string, not null. Family 3 or a
// null out pointer give 1. A copy of the handle text gives 20, so handles are matched by pointer
// and not by their text.
TEST_F(InstallLocationTest, NoMetadataAtAllGivesTheStatusOfTheInstallDirRead) {
    open();
    std::string out;
    EXPECT_EQ(installDir(out), 10);
    EXPECT_EQ(out, "");
    char* path = nullptr;
    EXPECT_EQ(getProductInstallDir(handle, "QPRO", "1.0", 3, &path), 1);
    EXPECT_EQ(getProductInstallDir(handle, "QPRO", "1.0", 1, nullptr), 1);
    EXPECT_EQ(getProductLaunchPath(handle, "QPRO", "1.0", 1, nullptr), 1);
    std::string unknown = handle;
    EXPECT_EQ(getProductInstallDir(unknown.c_str(), "QPRO", "1.0", 1, &path), 20);
}

// The alias resolves to the bundle folder, and the InstallDir value naming another folder is
// ignored.
TEST_F(InstallLocationTest, AliasDataWinsOverThePlainPath) {
    db.addProductMeta("QPRO", "1.0", "64Bit", "installDirAliasData", b64(aliasRecord("Applications/Q.app")));
    db.addProductMeta("QPRO", "1.0", "64Bit", "InstallDir", "/Applications/Elsewhere");
    open();
    std::string out;
    EXPECT_EQ(installDir(out), 0);
    EXPECT_EQ(out, "/Applications/Q.app");
}

// An alias that no longer resolves does not fall back to InstallDir, even though that folder
// exists: the result is 10 with a null output.
TEST_F(InstallLocationTest, AliasDataThatNoLongerResolvesIsNotInstalled) {
    db.addProductMeta("QPRO", "1.0", "64Bit", "installDirAliasData", b64(aliasRecord("Applications/Gone.app")));
    db.addProductMeta("QPRO", "1.0", "64Bit", "InstallDir", "/Applications/Q.app");
    db.addProduct("QPRO", "1.0", "64Bit", "1");
    open();
    std::string out;
    EXPECT_EQ(installDir(out), 10);
    EXPECT_EQ(out, "<null>");
}

// A folder found through an alias inside a Trash counts as absent. The checked status then reports
// 10 and state 3, although the product row is present.
TEST_F(InstallLocationTest, AliasIntoTheTrashIsNotInstalled) {
    db.addProduct("QPRO", "1.0", "64Bit", "1");
    db.addProductMeta("QPRO", "1.0", "64Bit", "installDirAliasData", b64(aliasRecord("Users/tester/.Trash/Old.app")));
    open();
    std::string out;
    EXPECT_EQ(installDir(out), 10);
    int state = -1;
    EXPECT_EQ(PIMGetProductInstallStatusChecked(handle, "QPRO", "1.0", 1, &state), 10);
    EXPECT_EQ(state, 3);
}

// Only bookmark data is stored, so the bookmark alone must yield the folder it names.
TEST_F(InstallLocationTest, BookmarkDataAloneResolvesTheFolder) {
    fixture::makeDirs("/Users/davidmcdonald/hxstore");
    db.addProductMeta("QPRO", "1.0", "64Bit", "installDirBookmarkData", sampleB64("bookmark-home-folder.bin"));
    open();
    std::string out;
    EXPECT_EQ(installDir(out), 0);
    EXPECT_EQ(out, "/Users/davidmcdonald/hxstore");
}

// Here the bookmark's target is not created, so the plain InstallDir value is what decides.
TEST_F(InstallLocationTest, EmptyAliasValueCountsAsNoDataAndThePlainPathDecides) {
    db.addProductMeta("QPRO", "1.0", "64Bit", "installDirAliasData", "");
    db.addProductMeta("QPRO", "1.0", "64Bit", "installDirBookmarkData", sampleB64("bookmark-home-folder.bin"));
    db.addProductMeta("QPRO", "1.0", "64Bit", "InstallDir", "/Applications/Q.app");
    open();
    std::string out;
    EXPECT_EQ(installDir(out), 0);
    EXPECT_EQ(out, "/Applications/Q.app");
}

// Launch data that resolves into a volume's .Trashes makes both getters return 10, even though the
// alias folder exists.
TEST_F(InstallLocationTest, LaunchPathDataIsACheckOnTheInstallFolder) {
    db.addProductMeta("QPRO", "1.0", "64Bit", "installDirAliasData", b64(aliasRecord("Applications/Q.app")));
    db.addProductMeta("QPRO", "1.0", "64Bit", "launchPathAliasData",
                      b64(aliasRecord("/.Trashes/501/Q.app", "/Volumes/X")));
    open();
    std::string out;
    EXPECT_EQ(installDir(out), 10);
    EXPECT_EQ(launchPath(out), 10);

    // The edit goes through db.exec while the handle stays open, and the next calls see it.
    db.exec("UPDATE product_installation_meta_info SET Value = '" +
            b64(aliasRecord("Applications/Q.app/Contents/MacOS")) + "' WHERE Key == 'launchPathAliasData'");
    EXPECT_EQ(installDir(out), 0);
    EXPECT_EQ(out, "/Applications/Q.app");  // the folder, never the launch path
    EXPECT_EQ(launchPath(out), 0);
    EXPECT_EQ(out, "/Applications/Q.app/Contents/MacOS");

    db.exec(
        "UPDATE product_installation_meta_info SET Value = 'bm90IGFuIGFsaWFz' WHERE Key == "
        "'launchPathAliasData'");
    EXPECT_EQ(installDir(out), 10);  // launch data present but unresolvable
}

// A launch alias that does not resolve falls back to the AppLaunch value. Once that row is gone,
// the result is 10 with an empty string.
TEST_F(InstallLocationTest, UnresolvedLaunchDataFallsBackToAppLaunch) {
    db.addProductMeta("QPRO", "1.0", "64Bit", "launchPathAliasData", b64(aliasRecord("Applications/Gone.app")));
    db.addProductMeta("QPRO", "1.0", "64Bit", "AppLaunch", "/Applications/Stored.app");
    open();
    std::string out;
    EXPECT_EQ(launchPath(out), 0);
    EXPECT_EQ(out, "/Applications/Stored.app");
    db.exec("DELETE FROM product_installation_meta_info WHERE Key == 'AppLaunch'");
    EXPECT_EQ(launchPath(out), 10);
    EXPECT_EQ(out, "");
}

// Plain values inside a Trash are refused as well: the install folder gives 10 with state 3, and
// the launch path gives a null output.
TEST_F(InstallLocationTest, PlainPathsInTheTrashAreRefused) {
    db.addProduct("QPRO", "1.0", "64Bit", "1");
    db.addProductMeta("QPRO", "1.0", "64Bit", "InstallDir", "/Users/tester/.Trash/Old.app");
    db.addProductMeta("QPRO", "1.0", "64Bit", "AppLaunch", "/Volumes/X/.Trashes/501/Q.app");
    open();
    std::string out;
    EXPECT_EQ(installDir(out), 10);
    int state = -1;
    EXPECT_EQ(PIMGetProductInstallStatusChecked(handle, "QPRO", "1.0", 1, &state), 10);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(launchPath(out), 10);
    EXPECT_EQ(out, "<null>");

    // A folder in place is not enough while the recorded launch path lies in the Trash.
    db.exec("UPDATE product_installation_meta_info SET Value = '/Applications/Q.app' WHERE Key == 'InstallDir'");
    // The folder now exists, but AppLaunch still lies in .Trashes, so the result stays 10. Adding
    // alias data does not change that.
    EXPECT_EQ(installDir(out), 10);
    db.addProductMeta("QPRO", "1.0", "64Bit", "installDirAliasData", b64(aliasRecord("Applications/Q.app")));
    EXPECT_EQ(installDir(out), 10);
    db.exec(
        "UPDATE product_installation_meta_info SET Value = '/Applications/Q.app/Contents/MacOS' WHERE Key == "
        "'AppLaunch'");
    // Only once AppLaunch points inside the folder does the install folder resolve.
    EXPECT_EQ(installDir(out), 0);
    EXPECT_EQ(out, "/Applications/Q.app");
}

// After keepLaunchPathReads, the handle answers each product with the value read the first time.
// So the Trash path written later for QPRO is never seen, and the install folder still resolves.
TEST_F(InstallLocationTest, AHandleThatKeepsTheLaunchPathAnswersEachProductWithItsFirstRead) {
    db.addProductMeta("QPRO", "1.0", "64Bit", "InstallDir", "/Applications/Q.app");
    db.addProductMeta("QPRO", "1.0", "64Bit", "AppLaunch", "/Applications/Q.app/Contents/MacOS");
    db.addProductMeta("ZPRO", "2.0", "64Bit", "AppLaunch", "/Applications/Z.app");
    open();
    PIMGetHandleContext(handle)->keepLaunchPathReads();
    std::string out;
    EXPECT_EQ(installDir(out), 0);
    db.exec(
        "UPDATE product_installation_meta_info SET Value = '/Users/tester/.Trash/Old.app' WHERE Key == "
        "'AppLaunch' AND SAPCode == 'QPRO'");
    EXPECT_EQ(installDir(out), 0);
    EXPECT_EQ(launchPath(out), 0);
    EXPECT_EQ(out, "/Applications/Q.app/Contents/MacOS");

    // Another product on the same handle gets its own value, and a value not stored stays so.
    char* path = nullptr;
    EXPECT_EQ(getProductLaunchPath(handle, "ZPRO", "2.0", 1, &path), 0);
    EXPECT_STREQ(path, "/Applications/Z.app");
    // The miss is kept as well: the row added before the next call is not read, so it still gives
    // 10.
    EXPECT_EQ(getProductLaunchPath(handle, "ZPRO", "2.0", 0, &path), 10);
    db.addProductMeta("ZPRO", "2.0", "32Bit", "AppLaunch", "/Applications/Z32.app");
    EXPECT_EQ(getProductLaunchPath(handle, "ZPRO", "2.0", 0, &path), 10);

    // Handles that do not ask for it read every time.
    char* other = nullptr;
    // A second handle without the setting reads the Trash path now stored, so both getters give
    // 10.
    ASSERT_EQ(PIMOpenDatabase(&other, 0), 0);
    EXPECT_EQ(getProductInstallDir(other, "QPRO", "1.0", 1, &path), 10);
    EXPECT_EQ(getProductLaunchPath(other, "QPRO", "1.0", 1, &path), 10);
    EXPECT_EQ(PIMCloseDatabase(other), 0);
}

}  // namespace
