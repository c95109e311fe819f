/*
 * Checks how InstalledProductsIndex builds its map from product records. The expected behaviour:
 * records that are not visible are dropped, and codes are matched case-sensitively. Of two equal
 * records the first stays, and a version found on several platforms gives the platform that sorts
 * first byte-wise. An empty version counts as any version. getDesktopAppVersion reports a version
 * from the ZNBD records, and the cases fit choosing the numerically highest.
 */
#include "uninstaller/installed_products_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a record with the four attributes the index reads. The display name defaults to empty and
// is used only to tell duplicates apart.
InstalledAppRecord product(const std::string& code, const std::string& version, const std::string& platform,
                           bool visible = true, const std::string& name = "") {
    InstalledAppRecord record;
    record.attributes = {{"SAPCode", code}, {"BaseVersion", version}, {"Platform", platform}, {"DisplayName", name}};
    record.isVisible = visible;
    return record;
}

TEST(InstalledProductsIndexTest, HoldsOnlyVisibleRecords) {
    const InstalledProductsIndex index({product("ZNBD", "6.1", "osx10-64"),
                                        product("ZNBDODS", "6.1", "osx10-64", false),
                                        product("ABCD", "1.0", "osx10-64", false), product("ABCD", "2.0", "osx10-64")});
    // The invisible ZNBDODS has no entry at all, and ABCD keeps only its visible 2.0.
    EXPECT_EQ(index.products.count("ZNBDODS"), 0u);
    ASSERT_EQ(index.products.count("ABCD"), 1u);
    EXPECT_EQ(index.products.at("ABCD").size(), 1u);
    // An empty version asks whether any version of the code is installed.
    EXPECT_TRUE(index.isInstalled("ABCD", ""));
    EXPECT_TRUE(index.isInstalled("ABCD", "2.0"));
    EXPECT_FALSE(index.isInstalled("ABCD", "1.0"));
    EXPECT_FALSE(index.isInstalled("ZNBDODS", ""));
    EXPECT_FALSE(index.isInstalled("ZNBDODS", "6.1"));
    // Lookup is case-sensitive: "abcd" does not find "ABCD".
    EXPECT_FALSE(index.isInstalled("abcd", ""));
}

TEST(InstalledProductsIndexTest, FirstOfTwoEqualRecordsStays) {
    const InstalledProductsIndex index(
        {product("ABCD", "1.0", "osx10", true, "first"), product("ABCD", "1.0", "osx10", true, "second")});
    InstalledAppRecord record;
    ASSERT_TRUE(index.getProductRecord("ABCD", "1.0", record));
    EXPECT_EQ(record.get("DisplayName"), "first");
    // Two records with the same code, version and platform collapse to one, and the first one read
    // wins.
    EXPECT_EQ(index.products.at("ABCD").size(), 1u);
}

TEST(InstalledProductsIndexTest, RecordOfAVersionOnTwoPlatformsIsTheFirstPlatformByteWise) {
    const InstalledProductsIndex index({product("QPRO", "24.1", "osx10-64"), product("QPRO", "24.1", "macuniversal"),
                                        product("QPRO", "24.1", "macarm64")});
    InstalledAppRecord record;
    ASSERT_TRUE(index.getProductRecord("QPRO", "24.1", record));
    // Byte-wise, "macarm64" sorts before "macuniversal", which sorts before "osx10-64", so the arm
    // record is returned whatever the input order.
    EXPECT_EQ(record.get("Platform"), "macarm64");
    EXPECT_FALSE(index.getProductRecord("QPRO", "24.2", record));
    EXPECT_FALSE(index.getProductRecord("ABCD", "24.1", record));
}

TEST(InstalledProductsIndexTest, EmptyVersionAnswersTrueAndLeavesTheRecordAlone) {
    const InstalledProductsIndex index({product("QPRO", "24.1", "osx10-64")});
    InstalledAppRecord record = product("KEEP", "", "");
    // An empty version answers true without filling the record, so "KEEP" survives.
    EXPECT_TRUE(index.getProductRecord("QPRO", "", record));
    EXPECT_EQ(record.get("SAPCode"), "KEEP");
}

struct DesktopVersionCase {
    std::vector<std::string> versions;
    std::string expected;
};

class DesktopAppVersionTest : public ::testing::TestWithParam<DesktopVersionCase> {};

TEST_P(DesktopAppVersionTest, IsTheFirstRecordsVersion) {
    std::vector<InstalledAppRecord> records;
    // Every record is a visible ZNBD on the same platform, differing only in version.
    for (const std::string& v : GetParam().versions) records.push_back(product("ZNBD", v, "osx10"));
    const InstalledProductsIndex index(records);
    std::string version = "untouched";
    EXPECT_TRUE(index.getDesktopAppVersion(version));
    EXPECT_EQ(version, GetParam().expected);
}

// "10.0" beats "5.9", although "5.9" is larger byte-wise, and "6.0.1" beats "6.0". Both fit a
// numeric order with the highest first.
INSTANTIATE_TEST_SUITE_P(Cases, DesktopAppVersionTest,
                         ::testing::Values(DesktopVersionCase{{"5.9", "10.0"}, "10.0"},
                                           DesktopVersionCase{{"6.0", "6.0.1"}, "6.0.1"},
                                           DesktopVersionCase{{"6.1"}, "6.1"}));

TEST(InstalledProductsIndexTest, NoDesktopAppGivesNoVersion) {
    // The only ZNBD record is invisible and so dropped, which leaves no desktop app and the output
    // unchanged.
    const InstalledProductsIndex index({product("ZNBD", "6.1", "osx10", false), product("ABCD", "1.0", "osx10")});
    std::string version = "untouched";
    EXPECT_FALSE(index.getDesktopAppVersion(version));
    EXPECT_EQ(version, "untouched");
}

}  // namespace
