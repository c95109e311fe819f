#include "platform/info_plist.h"

#include <gtest/gtest.h>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/plist_samples.h"

namespace {

TEST(InfoPlistTest, ReadsXmlAndBinaryLists) {
    for (bool binary : {false, true}) {
        fixture::writeInfoPlist("/tmp/Info.plist",
                                {{"CFBundleIdentifier", "com.ombix.Reader"}, {"CFBundleVersion", "3.104.2001"}}, binary,
                                {"pdf", "PDF"});
        platform::InfoPlist info;
        ASSERT_TRUE(platform::readPropertyList("/tmp/Info.plist", info)) << binary;
        EXPECT_EQ("com.ombix.Reader", info.value("CFBundleIdentifier"));
        EXPECT_EQ("3.104.2001", info.value("CFBundleVersion"));
        EXPECT_EQ("", info.value("CFBundleName"));
        ASSERT_EQ(1u, info.documentTypes.size());
        EXPECT_EQ("Editor", info.documentTypes[0].role);
        EXPECT_EQ((std::vector<std::string>{"pdf", "PDF"}), info.documentTypes[0].extensions);
    }
}

TEST(InfoPlistTest, HandWrittenXmlWithOtherValueTypes) {
    fixture::writeFile("/tmp/Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<plist version=\"1.0\"><dict>\n"
                       "<key>CFBundleName</key><string>Ombix Reader</string>\n"
                       "<key>CFBundleVersion</key><integer>7</integer>\n"
                       "<key>LSRequiresNativeExecution</key><true/>\n"
                       "<key>CFBundleDocumentTypes</key><array><string>odd</string>\n"
                       "  <dict><key>CFBundleTypeRole</key><string>Viewer</string></dict></array>\n"
                       "</dict></plist>\n");
    platform::InfoPlist info;
    ASSERT_TRUE(platform::readPropertyList("/tmp/Info.plist", info));
    EXPECT_EQ("Ombix Reader", info.value("CFBundleName"));
    EXPECT_EQ("", info.value("CFBundleVersion"));  // not a string
    ASSERT_EQ(1u, info.documentTypes.size());
    EXPECT_EQ("Viewer", info.documentTypes[0].role);
    EXPECT_TRUE(info.documentTypes[0].extensions.empty());
}

TEST(InfoPlistTest, UnreadableListsFail) {
    struct Case {
        const char* name;
        std::string content;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", ""},
             {"not a plist", "hello"},
             {"array at the top", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
             {"truncated binary", std::string("bplist00\xD1\x01\x02", 11)},
             {"too large", std::string(platform::kMaxPlistBytes + 1, ' ')},
         }) {
        fixture::writeFile("/tmp/Info.plist", c.content);
        platform::InfoPlist info;
        info.strings["kept"] = "yes";
        EXPECT_FALSE(platform::readPropertyList("/tmp/Info.plist", info)) << c.name;
        EXPECT_EQ("yes", info.value("kept")) << c.name;
    }
    platform::InfoPlist info;
    EXPECT_FALSE(platform::readPropertyList("/tmp/missing.plist", info));
    EXPECT_FALSE(platform::readInfoPlist("/tmp/NoBundle.app", info));
}

// Found by fuzzing: reading such lists used to abort the whole tool.
TEST(InfoPlistTest, KeyHoldingNulRefusesTheList) {
    fixture::writeFile("/tmp/Info.plist", fixture::kBinaryPlistWithNulInKey);
    platform::InfoPlist info;
    info.strings["kept"] = "yes";
    EXPECT_FALSE(platform::readPropertyList("/tmp/Info.plist", info));
    EXPECT_EQ("yes", info.value("kept"));
    // The same list without the bad key reads, so the check is about the key alone.
    std::string fixed = fixture::kBinaryPlistWithNulInKey;
    fixed[0x1E] = 'x';  // the U+0000 unit becomes U+0078
    fixture::writeFile("/tmp/Info.plist", fixed);
    ASSERT_TRUE(platform::readPropertyList("/tmp/Info.plist", info));
    EXPECT_EQ("Reader", info.value("CFBundleName"));
    EXPECT_EQ("v", info.value("\xC3\xA9xk"));
}

TEST(InfoPlistTest, StringHoldingNulIsNoStringAndTheRestReads) {
    fixture::writeFile("/tmp/Info.plist", fixture::kBinaryPlistWithNulInString);
    platform::InfoPlist info;
    ASSERT_TRUE(platform::readPropertyList("/tmp/Info.plist", info));
    EXPECT_EQ(0u, info.strings.count("CFBundleIdentifier"));
    EXPECT_EQ("Reader", info.value("CFBundleName"));
}

}  // namespace
