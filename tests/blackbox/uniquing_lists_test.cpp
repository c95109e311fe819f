// The built tool on a machine whose bundles hold lists written by a uniquing writer: equal
// strings stored once and one container named from many places, as the binary form allows
// and common writers do. The document product and the desktop application read as they read
// in any other form: listed with their versions, and removed by --all.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/plist_writer.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::plistArray;
using fixture::plistDict;
using fixture::plistString;

const std::string kEngines = "/tmp/engines.log";

std::string accents(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "\xC3\xA9";  // é
    return text;
}

using Entries = std::vector<std::pair<std::string, fixture::PlistValue>>;

// The document product's list: its own keys, 19 more keys naming the 1,500-character text its
// copyright holds, and 50 document types naming one 2,001-entry extension list.
fixture::PlistValue documentProductList() {
    const std::string text = accents(1500);
    Entries entries{
        {"CFBundleIdentifier", plistString(fixture::kDocumentBundleId)},
        {"CFBundleVersion", plistString("24.001.20643")},
        {"CFBundleShortVersionString", plistString("24.001.20643")},
        {"CFBundleName", plistString("Quillon")},
        {"CFBundleExecutable", plistString("Quillon")},
        {"CFBundlePackageType", plistString("APPL")},
        {"NSHumanReadableCopyright", plistString(text)},
    };
    for (int i = 0; i < 19; ++i) entries.emplace_back("QuillonNote" + std::to_string(i), plistString(text));
    std::vector<fixture::PlistValue> extensions;
    for (int i = 0; i < 2000; ++i) extensions.push_back(plistString("q" + std::to_string(i)));
    extensions.push_back(plistString("pdf"));
    const fixture::PlistValue shared = plistArray(extensions);
    std::vector<fixture::PlistValue> types;
    for (int i = 0; i < 50; ++i)
        types.push_back(plistDict({{"CFBundleTypeName", plistString("Quillon document " + std::to_string(i))},
                                   {"CFBundleTypeRole", plistString(i == 0 ? "Editor" : "Viewer")},
                                   {"CFBundleTypeExtensions", shared}}));
    entries.emplace_back("CFBundleDocumentTypes", plistArray(types));
    return plistDict(entries);
}

// The desktop application's list, with five keys naming one 20,000-character text.
fixture::PlistValue desktopApplicationList() {
    const std::string text = accents(20000);
    Entries entries{
        {"CFBundleIdentifier", plistString("com.ombix.Nimbara")}, {"CFBundleVersion", plistString("6.2.0")},
        {"CFBundleShortVersionString", plistString("6.2.0")},     {"CFBundleName", plistString("Nimbara")},
        {"CFBundleExecutable", plistString("Nimbara")},
    };
    for (int i = 0; i < 5; ++i) entries.emplace_back("NimbaraNote" + std::to_string(i), plistString(text));
    return plistDict(entries);
}

TEST(UniquingListsTest, TheDocumentProductAndTheDesktopApplicationReadAsInAnyForm) {
    fixture::buildFixtureMachine("", kEngines);
    const std::string document = fixture::sharingBinaryPlist(documentProductList());
    const std::string desktop = fixture::sharingBinaryPlist(desktopApplicationList());
    // The shared form names what the lists repeat: the document product's list is a fraction
    // of its form without shared containers.
    ASSERT_LT(document.size() * 4, fixture::binaryPlist(documentProductList()).size());
    fixture::writeFile(std::string(fixture::kDocumentProductBundle) + "/Contents/Info.plist", document);
    fixture::writeFile(std::string(fixture::kDesktopAppBundle) + "/Contents/Info.plist", desktop);

    const fixture::RunResult listing = fixture::runToolBounded({"--list"});
    EXPECT_EQ(listing.out, fixture::expectedConsole("", fixture::kStandardTable, 0)) << listing.err;

    fixture::removeTree(kEngines);
    const fixture::RunResult removal = fixture::runToolBounded({"--all"});
    EXPECT_EQ(removal.out, fixture::standardAllRemovedConsole()) << removal.err;
    bool removerRan = false;
    for (const fixture::EngineRun& run : fixture::readEngineRuns(kEngines))
        removerRan = removerRan ||
                     run.program == std::string(fixture::kDocumentProductBundle) + fixture::kDocumentRemoverSubPath;
    EXPECT_TRUE(removerRan) << "the document product's remover was not started";
}

}  // namespace
