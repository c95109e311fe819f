/*
 * Tests the C handle API. PIMOpenDatabase hands out a text handle, and every later call finds it
 * in a registry by its pointer. Status 1 marks missing arguments and 20 an unknown handle. Strings
 * handed out stay owned by the handle until it is closed. The checked status and the version list
 * also require the install folder on disk. Other tests cover creating a database file on open,
 * several independent handles, and the helpers copyToNewCString and nextCommaToken.
 */
#include "pimdb/pim_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pimdb/pim_handle_registry.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

class HandleApiTest : public ::testing::Test {
protected:
    // Stores three QPRO versions, each with an existing install folder, an AppLaunch value for
    // 1.0, and one package with a Size value. The handle is opened only after the fixture object
    // has left scope.
    void SetUp() override {
        fixture::PimDatabase db;
        for (const char* version : {"1.0", "2.0", "3.0"}) {
            db.addProduct("QPRO", version, "64Bit", "1");
            const std::string dir = std::string("/Applications/Q ") + version;
            fixture::makeDirs(dir);
            db.addProductMeta("QPRO", version, "64Bit", "InstallDir", dir);
        }
        db.addProductMeta("QPRO", "1.0", "64Bit", "AppLaunch", "/Applications/Q 1.0/Q.app");
        db.addPackage("QPRO", "1.0", "64Bit", "core", "1");
        db.addPackageMeta("QPRO", "1.0", "64Bit", "core", "1", "Size", "42");
        ASSERT_EQ(PIMOpenDatabase(&handle, 0), 0);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(PIMCloseDatabase(handle), 0);
        }
    }

    char* handle = nullptr;
};

TEST_F(HandleApiTest, HandleIsAnUpperCaseUuidAndACopyOfItsTextIsUnknown) {
    // The handle is 36 characters, with hyphens at 8, 13, 18 and 23 and upper-case hex digits
    // elsewhere. A copy of the same text is refused by both lookup and close.
    ASSERT_EQ(strlen(handle), 36u);
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(handle[i], '-');
        } else {
            EXPECT_TRUE(isdigit(handle[i]) || (handle[i] >= 'A' && handle[i] <= 'F')) << handle;
        }
    }
    std::string copy = handle;
    EXPECT_EQ(PIMGetCommunicator(copy.c_str()), nullptr);
    EXPECT_NE(PIMGetCommunicator(handle), nullptr);
    EXPECT_EQ(PIMCloseDatabase(copy.c_str()), 20);
}

// Missing required arguments answer 1 before the handle is looked up; an unknown handle 20.
TEST_F(HandleApiTest, StatusCodesForMissingArgumentsAndUnknownHandles) {
    const std::string unknownText = handle;
    const char* unknown = unknownText.c_str();
    char* value = nullptr;
    char* emptyOnFailure = nullptr;
    int state = 0;
    PIMProductRecord** records = nullptr;
    int* count = nullptr;
    PIMPackageList* list = nullptr;
    struct Case {
        const char* name;
        std::function<PIMStatus()> call;
        PIMStatus expected;
    };
    // A null handle gives 20 here, not 1. A null code checked against an unknown handle still
    // gives 1. Family 3 gives 1 for most calls, but 10 for the version list.
    const std::vector<Case> cases = {
        {"open null out", [&] { return PIMOpenDatabase(nullptr, 1); }, 1},
        {"close null", [&] { return PIMCloseDatabase(nullptr); }, 1},
        {"close unknown", [&] { return PIMCloseDatabase(unknown); }, 20},
        {"status unknown", [&] { return PIMGetProductInstallStatus(unknown, "QPRO", "1.0", 1, &state); }, 20},
        {"status null handle", [&] { return PIMGetProductInstallStatus(nullptr, "QPRO", "1.0", 1, &state); }, 20},
        {"status null sap", [&] { return PIMGetProductInstallStatus(handle, nullptr, "1.0", 1, &state); }, 1},
        {"checked unknown", [&] { return PIMGetProductInstallStatusChecked(unknown, "QPRO", "1.0", 1, &state); }, 20},
        {"checked family 3", [&] { return PIMGetProductInstallStatusChecked(handle, "QPRO", "1.0", 3, &state); }, 1},
        {"meta id null sap", [&] { return PIMGetProductMetaValueByKeyId(unknown, nullptr, "1.0", 1, 0, &value); }, 1},
        {"meta id null value", [&] { return PIMGetProductMetaValueByKeyId(handle, "QPRO", "1.0", 1, 0, nullptr); }, 1},
        {"meta id unknown", [&] { return PIMGetProductMetaValueByKeyId(unknown, "QPRO", "1.0", 1, 0, &value); }, 20},
        {"meta null version", [&] { return PIMGetProductMetaValue(unknown, "QPRO", nullptr, 1, "k", &value); }, 1},
        {"meta unknown", [&] { return PIMGetProductMetaValue(unknown, "QPRO", "1.0", 1, "k", &value); }, 20},
        {"meta family 3", [&] { return PIMGetProductMetaValue(handle, "QPRO", "1.0", 3, "k", &emptyOnFailure); }, 1},
        {"package meta null name",
         [&] { return PIMGetPackageMetaValue(unknown, "QPRO", "1.0", 1, nullptr, "1", "k", &value); }, 1},
        {"package meta null package version",
         [&] { return PIMGetPackageMetaValue(unknown, "QPRO", "1.0", 1, "core", nullptr, "k", &value); }, 1},
        {"package meta unknown",
         [&] { return PIMGetPackageMetaValue(unknown, "QPRO", "1.0", 1, "core", "1", "k", &value); }, 20},
        {"versions null sap", [&] { return PIMGetInstalledProductVersions(unknown, nullptr, 1, nullptr, &value); }, 1},
        {"versions null out", [&] { return PIMGetInstalledProductVersions(unknown, "QPRO", 1, nullptr, nullptr); }, 1},
        {"versions unknown", [&] { return PIMGetInstalledProductVersions(unknown, "QPRO", 1, nullptr, &value); }, 20},
        {"versions family 3", [&] { return PIMGetInstalledProductVersions(handle, "QPRO", 3, nullptr, &value); }, 10},
        {"list unknown", [&] { return PIMGetInstalledProductList(unknown, &records, &count); }, 20},
        {"list null records", [&] { return PIMGetInstalledProductList(handle, nullptr, &count); }, 1},
        {"references unknown",
         [&] { return PIMGetReferencingProductList(unknown, "QPRO", "1.0", 1, &records, &count); }, 20},
        {"top level unknown", [&] { return PIMGetTopLevelProductList(unknown, &records, &count); }, 20},
        {"packages unknown", [&] { return PIMGetInstalledPackageList(unknown, "QPRO", "1.0", 1, &list); }, 20},
        {"packages null sap", [&] { return PIMGetInstalledPackageList(handle, nullptr, "1.0", 1, &list); }, 1},
        {"begin unknown", [&] { return PIMBeginTransaction(unknown, "t"); }, 20},
        {"begin null name", [&] { return PIMBeginTransaction(handle, nullptr); }, 1},
        {"commit unknown", [&] { return PIMCommitTransaction(unknown, "t"); }, 20},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    // The failed calls leave every output untouched. The one exception is the call on a known
    // handle, which still hands out an empty string.
    EXPECT_EQ(value, nullptr);
    ASSERT_NE(emptyOnFailure, nullptr);  // a failed query on a known handle still hands out ""
    EXPECT_STREQ(emptyOnFailure, "");
    EXPECT_EQ(state, 0);
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(list, nullptr);
}

TEST_F(HandleApiTest, MetadataGettersAlwaysHandOutAHandleOwnedString) {
    char* launch = nullptr;
    // Key id 0 on version 1.0 returns the stored AppLaunch value.
    ASSERT_EQ(PIMGetProductMetaValueByKeyId(handle, "QPRO", "1.0", 1, 0, &launch), 0);
    EXPECT_STREQ(launch, "/Applications/Q 1.0/Q.app");
    char* missing = nullptr;
    // A missing key gives 10 along with a non-null empty string.
    EXPECT_EQ(PIMGetProductMetaValue(handle, "QPRO", "1.0", 1, "Missing", &missing), 10);
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing, "");
    char* size = nullptr;
    EXPECT_EQ(PIMGetPackageMetaValue(handle, "QPRO", "1.0", 1, "core", "1", "Size", &size), 0);
    EXPECT_STREQ(size, "42");
    // Earlier strings survive later queries on the same handle.
    for (int i = 0; i < 20; ++i) PIMGetProductMetaValue(handle, "QPRO", "2.0", 1, "InstallDir", &missing);
    EXPECT_STREQ(launch, "/Applications/Q 1.0/Q.app");
    // Every query adds one string to the handle's list, repeats included: three earlier strings
    // plus twenty gives 23.
    EXPECT_EQ(PIMGetHandleContext(handle)->getStringList().size(), 23u);
}

TEST_F(HandleApiTest, CheckedStatusTurnsALostInstallFolderIntoNotInstalled) {
    fixture::removeTree("/Applications/Q 2.0");
    int state = -1;
    // The plain status reports state 1 from the database even though the folder is gone.
    EXPECT_EQ(PIMGetProductInstallStatus(handle, "QPRO", "2.0", 1, &state), 0);
    EXPECT_EQ(state, 1);
    state = -1;
    // The checked status turns the missing folder into 10 with state 3. An unknown product gets
    // the same answer.
    EXPECT_EQ(PIMGetProductInstallStatusChecked(handle, "QPRO", "2.0", 1, &state), 10);
    EXPECT_EQ(state, 3);
    state = -1;
    EXPECT_EQ(PIMGetProductInstallStatusChecked(handle, "QPRO", "1.0", 1, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(PIMGetProductInstallStatusChecked(handle, "NONE", "1.0", 1, &state), 10);
    EXPECT_EQ(state, 3);
}

TEST_F(HandleApiTest, InstalledVersionsKeepOnlyThoseWhoseFolderStillExists) {
    char* versions = nullptr;
    ASSERT_EQ(PIMGetInstalledProductVersions(handle, "QPRO", 1, nullptr, &versions), 0);
    std::string all = versions;
    // "1.0,2.0,3.0" is 11 characters: three versions of three characters each plus two commas.
    EXPECT_EQ(all.size(), 11u);  // three versions in SQLite's order
    fixture::removeTree("/Applications/Q 2.0");
    ASSERT_EQ(PIMGetInstalledProductVersions(handle, "QPRO", 1, nullptr, &versions), 0);
    std::string kept = versions;
    EXPECT_TRUE(kept == "1.0,3.0" || kept == "3.0,1.0") << kept;
    fixture::removeTree("/Applications/Q 1.0");
    fixture::removeTree("/Applications/Q 3.0");
    char* none = nullptr;
    // With no folder left the result is 10 and the output stays null. A language filter does not
    // change that.
    EXPECT_EQ(PIMGetInstalledProductVersions(handle, "QPRO", 1, nullptr, &none), 10);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(PIMGetInstalledProductVersions(handle, "QPRO", 1, "ja_JP", &none), 10);
}

TEST(HandleApi, OpenWithCreationOfAMissingFileDeletesItAtCloseUnlessCommitted) {
    fixture::removeTree("/Library/Application Support/Ombix");
    char* handle = nullptr;
    // Flag 1 creates the missing file. Closing without a committed transaction deletes it again,
    // while the commit below makes it stay.
    ASSERT_EQ(PIMOpenDatabase(&handle, 1), 0);
    EXPECT_TRUE(fixture::exists(fixture::pimDatabasePath()));
    EXPECT_EQ(PIMCloseDatabase(handle), 0);
    EXPECT_FALSE(fixture::exists(fixture::pimDatabasePath()));

    ASSERT_EQ(PIMOpenDatabase(&handle, 1), 0);
    EXPECT_EQ(PIMBeginTransaction(handle, "QZPIMDLL-transaction"), 0);
    EXPECT_EQ(PIMCommitTransaction(handle, "QZPIMDLL-transaction"), 0);
    EXPECT_EQ(PIMCloseDatabase(handle), 0);
    EXPECT_TRUE(fixture::exists(fixture::pimDatabasePath()));
}

TEST(HandleApi, FailedOpenRegistersNothingAndLeavesTheOutputAlone) {
    fixture::removeTree("/Library/Application Support/Ombix");
    // The value 0x1 shows whether open wrote the output. It gives 22 and leaves that value in
    // place, yet the caps path exists afterwards.
    char* handle = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(PIMOpenDatabase(&handle, 0), 22);
    EXPECT_EQ(handle, reinterpret_cast<char*>(0x1));
    EXPECT_TRUE(fixture::exists("/Library/Application Support/Ombix/caps"));
}

TEST(HandleApi, SeveralHandlesAreIndependent) {
    {
        fixture::PimDatabase db;
        db.addProduct("QPRO", "1.0");
    }
    char* first = nullptr;
    char* second = nullptr;
    ASSERT_EQ(PIMOpenDatabase(&first, 0), 0);
    ASSERT_EQ(PIMOpenDatabase(&second, 0), 0);
    // Each open gets its own handle. Closing the first twice gives 0 and then 20, and the second
    // handle keeps working.
    EXPECT_NE(first, second);
    char* value = nullptr;
    PIMGetProductMetaValue(first, "QPRO", "1.0", 1, "x", &value);
    EXPECT_EQ(PIMCloseDatabase(first), 0);
    EXPECT_EQ(PIMCloseDatabase(first), 20);
    int state = 0;
    EXPECT_EQ(PIMGetProductInstallStatus(second, "QPRO", "1.0", 1, &state), 0);
    EXPECT_EQ(PIMCloseDatabase(second), 0);
}

TEST(HandleApi, CopyToNewCStringStopsAtAnEmbeddedNul) {
    char* copy = nullptr;
    // Copying stops at the first NUL, so "ab\0cd" becomes "ab". The caller frees each copy with
    // delete[].
    copyToNewCString(std::string("ab\0cd", 5), &copy);
    EXPECT_STREQ(copy, "ab");
    delete[] copy;
    copyToNewCString("", &copy);
    EXPECT_STREQ(copy, "");
    delete[] copy;
}

TEST(HandleApi, NextCommaTokenSplitsWithEscapes) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Leading blanks and tabs are dropped but trailing ones kept. A backslash before a comma joins
    // the comma into the token. A backslash before any other character stays. Two backslashes
    // before a comma still give "a,b", and before a letter they collapse to one. A lone trailing
    // backslash stays, and ",," gives three empty tokens.
    const std::vector<Case> cases = {
        {"a,b", {"a", "b"}}, {"a,", {"a", ""}},    {"", {""}},           {" \ta b\t,c", {"a b\t", "c"}},
        {"a\\,b", {"a,b"}},  {"a\\b", {"a\\b"}},   {"a\\\\,b", {"a,b"}}, {"a\\\\b", {"a\\b"}},
        {"a\\", {"a\\"}},    {",,", {"", "", ""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tokens;
        std::string token;
        const char* p = c.text;
        // nextCommaToken returns the position after each comma, or null after the last token. So
        // this loop pushes every token, including a final empty one.
        do {
            p = nextCommaToken(p, token);
            tokens.push_back(token);
        } while (p);
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
    std::string token = "x";
    // A null input returns null and clears the token.
    EXPECT_EQ(nextCommaToken(nullptr, token), nullptr);
    EXPECT_EQ(token, "");
}

}  // namespace
