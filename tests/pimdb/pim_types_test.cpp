/*
 * Checks the plain conversions in pim_types and CException. These are SQLite result codes to PIM
 * statuses, processor family numbers to and from their names, and meta key ids to key names. It
 * also checks that CException keeps its code and message in fields while what() returns
 * std::exception's default text. Each mapping is driven by a table, with the input streamed on
 * failure so a broken row is named.
 */
#include "pimdb/pim_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pimdb/c_exception.h"

namespace {

TEST(PIMTypes, SqliteResultCodesMapToStatuses) {
    // Every entry pairs a result code with the status it must map to; unlisted values such as -1,
    // 27 and 99 expect 12.
    const std::vector<std::pair<int, int>> table = {
        {0, 0},   {100, 0}, {101, 0}, {3, 11},  {23, 11}, {5, 14},  {7, 5},   {8, 21},   {10, 6},  {13, 6},  {11, 7},
        {12, 10}, {16, 10}, {14, 22}, {19, 8},  {20, 24}, {24, 25}, {26, 23}, {1, 12},   {2, 12},  {4, 12},  {6, 12},
        {9, 12},  {15, 12}, {17, 12}, {18, 12}, {21, 12}, {22, 12}, {25, 12}, {261, 12}, {-1, 12}, {27, 12}, {99, 12},
    };
    for (const auto& entry : table) EXPECT_EQ(mapSqliteResultToPIMStatus(entry.first), entry.second) << entry.first;
}

TEST(PIMTypes, ProcessorFamiliesConvertExactlyBothWays) {
    const std::vector<std::pair<int, std::string>> table = {
        {0, "32Bit"}, {1, "64Bit"}, {2, "Arm64Bit"}, {3, ""}, {-1, ""}, {4, ""},
    };
    for (const auto& entry : table) EXPECT_EQ(processorFamilyToString(entry.first), entry.second) << entry.first;
    // The match is exact, so a change of case or a leading space gives 3, the same as an empty
    // name.
    const std::vector<std::pair<std::string, int>> back = {
        {"32Bit", 0}, {"64Bit", 1}, {"Arm64Bit", 2}, {"64bit", 3}, {"ARM64BIT", 3}, {"", 3}, {" 64Bit", 3},
    };
    for (const auto& entry : back) EXPECT_EQ(processorFamilyFromString(entry.first), entry.second) << entry.first;
}

TEST(PIMTypes, MetaKeyIdsNameTheFixedKeys) {
    EXPECT_EQ(metaKeyName(0), "AppLaunch");
    EXPECT_EQ(metaKeyName(1), "InstallLang");
    EXPECT_EQ(metaKeyName(9), "OMTConfig.LEID");
    // Ids past the named range, and negative ids, give an empty name.
    EXPECT_EQ(metaKeyName(10), "");
    EXPECT_EQ(metaKeyName(-1), "");
}

TEST(CException, KeepsCodeAndMessageOutOfWhat) {
    // kDatabaseFailure gives code 105, and the text passed first is kept as message.
    CException database("10", CException::kDatabaseFailure);
    EXPECT_EQ(database.code, 105);
    EXPECT_EQ(database.message, "10");
    // what() returns std::exception's default text, so the code and message reach a caller only
    // through the fields.
    EXPECT_STREQ(database.what(), std::exception().what());
    CException notFound(CException::kNotFound);
    EXPECT_EQ(notFound.code, 111);
    EXPECT_TRUE(notFound.message.empty());
    try {
        throw CException(CException::kInvalidArgument);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), std::exception().what());
    }
}

}  // namespace
