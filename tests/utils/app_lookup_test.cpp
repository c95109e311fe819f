/*
 * Tests findAppsForBundleIdentifier and getAppPathForBundleId against app bundles that
 * fixture::makeAppBundle builds under /Applications. Each bundle gets a bundle id, a version, a
 * name, an executable name, the CPU types written into its executable and options such as the
 * document types it edits. The lookups must then give AppRecord entries or a bundle folder path.
 * The cases fix how the platform word follows from the executable's architectures, how the major
 * version is derived, that results are appended after earlier entries, and that a failed lookup
 * leaves its output as it was.
 */
#include "utils/app_lookup.h"

#include <gtest/gtest.h>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/mac_fixture.h"
#include "utils/system_info.h"

namespace {

using fixture::kCpuArm64;
using fixture::kCpuI386;
using fixture::kCpuPowerPC;
using fixture::kCpuX86_64;

const char kReaderId[] = "com.ombix.Reader";

// Options for a bundle that declares itself an editor of the pdf extension. binary picks a binary
// Info.plist and fat64 a fat header with 64-bit entries. Every bundle a lookup test expects to
// find is made with these options, and the bundle made without them is left out of the results.
fixture::AppBundleOptions pdfEditor(bool binary = false, bool fat64 = false) {
    fixture::AppBundleOptions options;
    options.editorExtensions = {"pdf"};
    options.binaryPlist = binary;
    options.fat64 = fat64;
    return options;
}

// One row per executable layout. archs lists the CPU types written into the executable, and an
// empty list means it has no Mach-O header at all. expected is the platform word the record must
// carry.
struct PlatformCase {
    const char* name;
    std::vector<uint32_t> archs;
    bool binaryPlist;
    bool fat64;
    std::string expected;
};

// The word is osx10-64 when x86_64 is present without arm64, macarm64 for arm64 alone, and
// macuniversal for both, for neither, or when there is no header. An i386 entry beside x86_64 does
// not change the answer, and neither the plist format nor the width of the fat entries matters.
TEST(AppLookupTest, PlatformWordFromTheExecutable) {
    const std::vector<PlatformCase> cases = {
        {"x86_64 only", {kCpuX86_64}, false, false, "osx10-64"},
        {"arm64 only", {kCpuArm64}, true, false, "macarm64"},
        {"both", {kCpuX86_64, kCpuArm64}, false, false, "macuniversal"},
        {"both, 64-bit fat entries", {kCpuArm64, kCpuX86_64}, true, true, "macuniversal"},
        {"fat x86_64 with i386", {kCpuI386, kCpuX86_64}, false, false, "osx10-64"},
        {"neither", {kCpuI386, kCpuPowerPC}, true, false, "macuniversal"},
        {"no Mach-O header", {}, false, false, "macuniversal"},
    };
    // The bundle is removed and rebuilt for each row, so exactly one copy matches and records
    // holds a single entry.
    for (const PlatformCase& c : cases) {
        fixture::removeTree("/Applications/Reader.app");
        fixture::makeAppBundle("/Applications/Reader.app", kReaderId, "3.104.2001", "Reader", "Reader", c.archs,
                               pdfEditor(c.binaryPlist, c.fat64));
        std::vector<AppRecord> records;
        ASSERT_TRUE(findAppsForBundleIdentifier(kReaderId, records)) << c.name;
        ASSERT_EQ(1u, records.size()) << c.name;
        EXPECT_EQ(c.expected, records[0].platform) << c.name;
    }
}

// majorVersion keeps only the part of bundleVersion before the first dot and adds ".0", so
// 3.104.2001 gives 3.0. executablePath joins the bundle path, Contents/MacOS and the executable
// name, and spare stays empty.
TEST(AppLookupTest, RecordFields) {
    fixture::makeAppBundle("/Applications/Reader.app", kReaderId, "3.104.2001", "Ombix Reader", "ReaderExe",
                           {kCpuX86_64}, pdfEditor(true));
    std::vector<AppRecord> records;
    ASSERT_TRUE(findAppsForBundleIdentifier(kReaderId, records));
    ASSERT_EQ(1u, records.size());
    const AppRecord& r = records[0];
    EXPECT_EQ("3.0", r.majorVersion);
    EXPECT_EQ("3.104.2001", r.bundleVersion);
    EXPECT_EQ("osx10-64", r.platform);
    EXPECT_EQ("Ombix Reader", r.bundleName);
    EXPECT_EQ("/Applications/Reader.app/Contents/MacOS/ReaderExe", r.executablePath);
    EXPECT_EQ(kReaderId, r.bundleId);
    EXPECT_EQ("", r.spare);
}

// With no dot the whole version is the major part, so 7 gives 7.0.
TEST(AppLookupTest, VersionWithoutDot) {
    fixture::makeAppBundle("/Applications/Reader.app", kReaderId, "7", "Reader", "Reader", {kCpuArm64}, pdfEditor());
    std::vector<AppRecord> records;
    ASSERT_TRUE(findAppsForBundleIdentifier(kReaderId, records));
    EXPECT_EQ("7.0", records[0].majorVersion);
    EXPECT_EQ("7", records[0].bundleVersion);
}

// Empty Info.plist values give empty fields, including the executable path. The platform falls
// back to macuniversal, as it does for a missing header, and bundleId still equals the query.
TEST(AppLookupTest, MissingKeysGiveEmptyFields) {
    fixture::makeAppBundle("/Applications/Reader.app", kReaderId, "", "", "", {}, pdfEditor());
    std::vector<AppRecord> records;
    ASSERT_TRUE(findAppsForBundleIdentifier(kReaderId, records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("", records[0].majorVersion);
    EXPECT_EQ("", records[0].bundleVersion);
    EXPECT_EQ("", records[0].bundleName);
    EXPECT_EQ("", records[0].executablePath);
    EXPECT_EQ("macuniversal", records[0].platform);
    EXPECT_EQ(kReaderId, records[0].bundleId);
}

// Two bundles share kReaderId and declare the pdf editor role, so both are returned. The bundle
// with another id and the one that declares no editor role are not returned.
TEST(AppLookupTest, TwoCopiesInRegistryOrderAndOtherEditionsLeftOut) {
    fixture::makeAppBundle("/Applications/Ombix Reader 2.app", kReaderId, "2.0", "Reader", "Reader", {kCpuArm64},
                           pdfEditor(true));
    fixture::makeAppBundle("/Applications/Previous/Ombix Reader.app", kReaderId, "1.5", "Reader", "Reader",
                           {kCpuX86_64}, pdfEditor());
    fixture::makeAppBundle("/Applications/Ombix Reader Pro.app", "com.ombix.ReaderPro", "2.0", "Pro", "Pro",
                           {kCpuArm64}, pdfEditor());
    fixture::makeAppBundle("/Applications/Not An Editor.app", kReaderId, "9.0", "Other", "Other", {kCpuArm64});

    // records starts with one entry so the test can show that results are appended after what the
    // caller already had.
    std::vector<AppRecord> records(1);
    records[0].bundleName = "earlier";
    ASSERT_TRUE(findAppsForBundleIdentifier(kReaderId, records));
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ("earlier", records[0].bundleName);  // appended, not cleared
    EXPECT_EQ("2.0", records[1].bundleVersion);
    EXPECT_EQ("macarm64", records[1].platform);
    EXPECT_EQ("1.5", records[2].bundleVersion);
    EXPECT_EQ("/Applications/Previous/Ombix Reader.app/Contents/MacOS/Reader", records[2].executablePath);
}

// The id match is exact and case-sensitive: the lowercase query finds nothing, and an empty query
// does not match the bundle whose id is empty. A false result adds nothing, so both pre-sized
// entries remain.
TEST(AppLookupTest, NoMatchLeavesOutputAsItWas) {
    fixture::makeAppBundle("/Applications/Reader.app", "com.ombix.ReaderPro", "1", "R", "R", {}, pdfEditor());
    fixture::makeAppBundle("/Applications/Nameless.app", "", "1", "R", "R", {}, pdfEditor());
    std::vector<AppRecord> records(2);
    EXPECT_FALSE(findAppsForBundleIdentifier(kReaderId, records));
    EXPECT_FALSE(findAppsForBundleIdentifier("com.ombix.readerpro", records));
    EXPECT_FALSE(findAppsForBundleIdentifier("", records));
    EXPECT_EQ(2u, records.size());
}

// The lookup succeeds while a file sits at /tmp/TempFileForLangPack.pdf, and that file keeps its
// content.
TEST(AppLookupTest, NoQueryFileIsLeftOrNeeded) {
    fixture::makeAppBundle("/Applications/Reader.app", kReaderId, "1", "R", "R", {}, pdfEditor());
    fixture::writeFile("/tmp/TempFileForLangPack.pdf", "leftover");
    std::vector<AppRecord> records;
    EXPECT_TRUE(findAppsForBundleIdentifier(kReaderId, records));
    EXPECT_EQ("leftover", fixture::readFile("/tmp/TempFileForLangPack.pdf"));
}

// getAppPathForBundleId writes the bundle's folder, not its executable. When the lookup fails, for
// an unknown or an empty id, path keeps its earlier value.
TEST(AppPathForBundleIdTest, FindsTheBundleFolder) {
    fixture::makeAppBundle("/Applications/Utilities/Remover.app", "com.ombix.Remover", "1", "R", "R", {kCpuArm64});
    std::string path = "before";
    ASSERT_TRUE(getAppPathForBundleId("com.ombix.Remover", path));
    EXPECT_EQ("/Applications/Utilities/Remover.app", path);

    path = "before";
    EXPECT_FALSE(getAppPathForBundleId("com.ombix.Unknown", path));
    EXPECT_FALSE(getAppPathForBundleId("", path));
    EXPECT_EQ("before", path);
}

// Bundles under /Applications/.Trashes and /Applications/.Trash are not found, and path keeps its
// old value.
TEST(AppPathForBundleIdTest, CopyInTheTrashIsNotFound) {
    fixture::makeAppBundle("/Applications/.Trashes/501/Remover.app", "com.ombix.Remover", "1", "R", "R", {});
    fixture::makeAppBundle("/Applications/.Trash/Old.app", "com.ombix.Old", "1", "O", "O", {});
    std::string path = "before";
    EXPECT_FALSE(getAppPathForBundleId("com.ombix.Remover", path));
    EXPECT_FALSE(getAppPathForBundleId("com.ombix.Old", path));
    EXPECT_EQ("before", path);
}

}  // namespace
