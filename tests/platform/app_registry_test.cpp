/*
 * Checks the registry of application bundles under /Applications: which bundles a scan lists and
 * in what order, what each bundle's Info.plist and executable yield, lookup by identifier, the
 * editors of a file's extension, and which bundles are passed over for over-long texts. Each test
 * lays out bundles with the fixture's makeAppBundle, plain files and links, then asks the
 * registry. Results are compared by path through pathsOf, which keeps the registry's own order, so
 * the order assertions test that order directly.
 */
#include "platform/app_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

using fixture::kCpuArm64;
using fixture::kCpuX86_64;

std::vector<std::string> pathsOf(const std::vector<platform::AppBundle>& bundles) {
    std::vector<std::string> paths;
    for (const platform::AppBundle& b : bundles) paths.push_back(b.path);
    return paths;
}

TEST(AppRegistryTest, BundlesInByteOrderWithoutDescendingIntoBundlesOrLinks) {
    fixture::makeAppBundle("/Applications/Zeta.app", "com.z", "1", "Zeta", "Zeta", {kCpuX86_64});
    fixture::makeAppBundle("/Applications/Ombix/Reader.app", "com.r", "1", "Reader", "Reader", {kCpuArm64});
    fixture::makeAppBundle("/Applications/Ombix.app", "com.o", "1", "O", "O", {kCpuArm64}, {true, {}, "", false});
    fixture::makeAppBundle("/Applications/alpha.app", "com.a", "1", "a", "a", {});
    // A helper inside a bundle is not an application of the registry.
    fixture::makeAppBundle("/Applications/Zeta.app/Contents/Helpers/Helper.app", "com.h", "1", "H", "H", {});
    // Broken.app has no Info.plist, NotABundle.app is a plain file, and the two symbolic links
    // lead outside the tree; none of them may be listed, and neither may the helper nested inside
    // Zeta.app.
    fixture::makeDirs("/Applications/Broken.app/Contents");
    fixture::writeFile("/Applications/NotABundle.app", "file");
    fixture::makeAppBundle("/tmp/elsewhere/Linked.app", "com.l", "1", "L", "L", {});
    ASSERT_EQ(0, symlink("/tmp/elsewhere", "/Applications/Elsewhere"));
    ASSERT_EQ(0, symlink("/tmp/elsewhere/Linked.app", "/Applications/Linked.app"));

    // Order is by bytes, not by name: a stem followed by ".app" sorts before the same stem
    // followed by "/" because '.' is 0x2E and '/' is 0x2F, and capitals (0x41 to 0x5A) come before
    // the lower-case "alpha".
    EXPECT_EQ((std::vector<std::string>{"/Applications/Ombix.app", "/Applications/Ombix/Reader.app",
                                        "/Applications/Zeta.app", "/Applications/alpha.app"}),
              pathsOf(platform::registeredApplications()));
}

TEST(AppRegistryTest, BundleDescription) {
    fixture::makeAppBundle("/Applications/Reader.app", "com.ombix.Reader", "3.1", "Reader", "ReaderExe",
                           {kCpuX86_64, kCpuArm64});
    fixture::makeAppBundle("/Applications/Bare.app", "com.ombix.Bare", "", "", "", {});
    // The executable name climbs out of the bundle to a file that does exist, and it is still
    // refused.
    fixture::makeAppBundle("/Applications/Escape.app", "com.ombix.Escape", "", "",
                           "../../Reader.app/Contents/MacOS/ReaderExe", {});
    fixture::makeAppBundle("/Applications/Gone.app", "com.ombix.Gone", "", "", "Gone", {kCpuArm64});
    // With its executable removed, Gone.app stays listed but gets an empty executablePath.
    ASSERT_EQ(0, unlink("/Applications/Gone.app/Contents/MacOS/Gone"));

    std::vector<platform::AppBundle> bundles = platform::registeredApplications();
    ASSERT_EQ(4u, bundles.size());
    // Indices follow the byte order of the paths: Bare, Escape, Gone, Reader.
    const platform::AppBundle& bare = bundles[0];
    EXPECT_EQ("com.ombix.Bare", bare.identifier());
    EXPECT_EQ("", bare.executablePath);
    EXPECT_TRUE(bare.executableArchitectures().empty());
    EXPECT_EQ("", bundles[1].executablePath);  // Escape.app: a name with slashes is no executable
    EXPECT_EQ("", bundles[2].executablePath);  // Gone.app: the file is missing
    const platform::AppBundle& reader = bundles[3];
    EXPECT_EQ("/Applications/Reader.app/Contents/MacOS/ReaderExe", reader.executablePath);
    // Architectures come back in the order the fixture wrote them, not sorted.
    EXPECT_EQ((std::vector<uint32_t>{kCpuX86_64, kCpuArm64}), reader.executableArchitectures());
    EXPECT_EQ("3.1", reader.info.version);
}

TEST(AppRegistryTest, LookupByIdentifierTakesTheFirstExactMatch) {
    fixture::makeAppBundle("/Applications/B.app", "com.ombix.Reader", "2", "B", "B", {});
    // A.app is made after B.app yet wins, because "first" means the registry's byte order of
    // paths. The match is case-sensitive, so C.app alone answers the lower-case identifier.
    fixture::makeAppBundle("/Applications/A.app", "com.ombix.Reader", "1", "A", "A", {});
    fixture::makeAppBundle("/Applications/C.app", "com.ombix.reader", "3", "C", "C", {});
    platform::AppBundle found;
    ASSERT_TRUE(platform::applicationForIdentifier("com.ombix.Reader", found));
    EXPECT_EQ("/Applications/A.app", found.path);
    ASSERT_TRUE(platform::applicationForIdentifier("com.ombix.reader", found));
    EXPECT_EQ("/Applications/C.app", found.path);
    // A prefix or an empty identifier finds nothing, and a failed lookup leaves found as the last
    // success set it.
    EXPECT_FALSE(platform::applicationForIdentifier("com.ombix", found));
    EXPECT_FALSE(platform::applicationForIdentifier("", found));
    EXPECT_EQ("/Applications/C.app", found.path);
}

TEST(AppRegistryTest, EditorsOfAFileType) {
    fixture::AppBundleOptions pdfEditor;
    // Extensions match without regard to case, so the file's "pdf" finds the listed "PDF".
    pdfEditor.editorExtensions = {"PDF", "ai"};
    fixture::makeAppBundle("/Applications/Editor.app", "com.e", "1", "E", "E", {}, pdfEditor);
    fixture::makeAppBundle("/Applications/Plain.app", "com.p", "1", "P", "P", {});
    // This list is written by hand with the role Viewer, so it lists pdf without being an editor
    // of it.
    fixture::writeFile("/Applications/Viewer.app/Contents/Info.plist",
                       "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.v</string>"
                       "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeRole</key>"
                       "<string>Viewer</string><key>CFBundleTypeExtensions</key><array><string>pdf</string>"
                       "</array></dict></array></dict></plist>");
    EXPECT_EQ((std::vector<std::string>{"/Applications/Editor.app"}),
              pathsOf(platform::editorsForFile("/tmp/TempFileForLangPack.pdf")));
    EXPECT_EQ((std::vector<std::string>{"/Applications/Editor.app"}), pathsOf(platform::editorsForFile("x.ai")));
    EXPECT_TRUE(platform::editorsForFile("x.txt").empty());
    // Only the text after a final dot counts as an extension: "pdf" has none and "x." has an empty
    // one, so neither matches.
    EXPECT_TRUE(platform::editorsForFile("pdf").empty());
    EXPECT_TRUE(platform::editorsForFile("x.").empty());
}

// A bundle keeps its facts only up to kMaxBundleTextBytes each: an editor whose identifier,
// version, name or executable is longer is passed over, and says which; a bundle the scan
// does not keep costs nothing, however long its texts.
TEST(AppRegistryTest, BundlesWithTextsTooLongToKeepArePassedOver) {
    fixture::AppBundleOptions pdfEditor;
    pdfEditor.editorExtensions = {"pdf"};
    // A name of exactly kMaxBundleTextBytes is kept whole. One byte more, or a 300-byte version,
    // gets the editor refused.
    const std::string longest(platform::kMaxBundleTextBytes, 'n');
    fixture::makeAppBundle("/Applications/Longest.app", "com.l", "1", longest, "L", {}, pdfEditor);
    fixture::makeAppBundle("/Applications/LongName.app", "com.n", "1", longest + "n", "N", {}, pdfEditor);
    fixture::makeAppBundle("/Applications/LongVersion.app", "com.v", std::string(300, '1'), "V", "V", {}, pdfEditor);
    fixture::makeAppBundle("/Applications/LongId.app", std::string(256, 'i'), "1", "I", "I", {});

    const platform::RegistryScan editors = platform::scanEditorsForFile("x.pdf");
    // Refusals are listed in refused and do not make the scan as a whole fail.
    ASSERT_FALSE(editors.failed());
    EXPECT_EQ((std::vector<std::string>{"/Applications/Longest.app"}), pathsOf(editors.bundles));
    EXPECT_EQ(longest, editors.bundles[0].info.name);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {"/Applications/LongName.app", "its Info.plist gives a CFBundleName longer than 255 bytes"},
                  {"/Applications/LongVersion.app", "its Info.plist gives a CFBundleVersion longer than 255 bytes"}}),
              editors.refused);

    const platform::RegistryScan all = platform::scanApplications();
    EXPECT_EQ((std::vector<std::string>{"/Applications/Longest.app"}), pathsOf(all.bundles));
    // The full scan looks at every bundle, so the 256-byte identifier of LongId.app adds a third
    // refusal that the editor scan never met.
    EXPECT_EQ(3u, all.refused.size());
}

// Bundles whose lists are one file (hard links) are each a bundle of their own, with the
// facts the file gives.
TEST(AppRegistryTest, BundlesSharingOneListAreEachListed) {
    fixture::AppBundleOptions pdfEditor;
    pdfEditor.editorExtensions = {"pdf"};
    // The executable name is left empty; only the Info.plist is shared.
    fixture::makeAppBundle("/Applications/A.app", "com.shared", "2.0", "Shared", "", {}, pdfEditor);
    for (const char* other : {"/Applications/B.app", "/Applications/Sub/C.app"}) {
        fixture::makeDirs(std::string(other) + "/Contents");
        // Hard links give B.app and Sub/C.app the very same Info.plist file, one of them a folder
        // deeper.
        ASSERT_EQ(0, ::link("/Applications/A.app/Contents/Info.plist",
                            (std::string(other) + "/Contents/Info.plist").c_str()));
    }
    const std::vector<platform::AppBundle> editors = platform::editorsForFile("x.pdf");
    EXPECT_EQ((std::vector<std::string>{"/Applications/A.app", "/Applications/B.app", "/Applications/Sub/C.app"}),
              pathsOf(editors));
    for (const platform::AppBundle& bundle : editors) {
        EXPECT_EQ("com.shared", bundle.identifier()) << bundle.path;
        EXPECT_EQ("2.0", bundle.info.version) << bundle.path;
    }
}

TEST(AppRegistryTest, MissingRootIsAnEmptyRegistry) {
    // A root folder that does not exist yields an empty list.
    EXPECT_TRUE(platform::registeredApplications("/tmp/no-such-folder").empty());
}

}  // namespace
