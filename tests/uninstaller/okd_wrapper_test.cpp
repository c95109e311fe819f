/*
 * Checks OKDWrapper::parseInstalledProductsXML, which turns each ProductInfo element under a
 * ProductsInfo root into an InstalledAppRecord. Each record holds its child elements' texts as
 * attributes, plus an installer type and a visibility flag worked out from them. It also checks
 * RecordLess, the ordering used to keep records in a std::set. RecordLess compares the SAPCode,
 * BaseVersion and Platform texts joined end to end, byte by byte, and still tells apart some
 * records whose joined texts are equal. recordOrderKey must produce keys whose < gives exactly the
 * same order.
 */
#include "uninstaller/okd_wrapper.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/hook_capture.h"

namespace {

// Builds a record with only the three attributes RecordLess reads; installerType keeps its
// default.
InstalledAppRecord keyRecord(const std::string& code, const std::string& version, const std::string& platform) {
    InstalledAppRecord record;
    record.attributes = {{"SAPCode", code}, {"BaseVersion", version}, {"Platform", platform}};
    return record;
}

std::string productInfo(const std::string& children) { return "<ProductInfo>" + children + "</ProductInfo>"; }

std::vector<InstalledAppRecord> parse(const std::string& productInfos) {
    std::vector<InstalledAppRecord> records;
    // A parse failure fails the calling test but does not stop it.
    EXPECT_TRUE(OKDWrapper::parseInstalledProductsXML(records, "<ProductsInfo>" + productInfos + "</ProductsInfo>"));
    return records;
}

struct TypeCase {
    const char* name;
    std::string children;
    // The type the parser works out: 4 for code ZNBD whatever InstallerType says; 1, 2 and 3 for
    // exactly QZ, PKG and MSI; otherwise 0, including for code ZNBDODS.
    int installerType;
    // True only when IsVisibleProduct is exactly the text true.
    bool visible;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class OKDWrapperTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(OKDWrapperTypeTest, TypeAndVisibilityComeFromTheElement) {
    const TypeCase& c = GetParam();
    const std::vector<InstalledAppRecord> records = parse(productInfo(c.children));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].installerType, c.installerType);
    EXPECT_EQ(records[0].isVisible, c.visible);
}

// When elements repeat, the first one counts, so the last case is type 4 and visible. A missing
// SAPCode still lets QZ give type 1, and a missing IsVisibleProduct means hidden.
const TypeCase kTypeCases[] = {
    {"DesktopAppIsFourWhateverItsInstallerType",
     "<SAPCode>ZNBD</SAPCode><InstallerType>PIM</InstallerType><IsVisibleProduct>true</IsVisibleProduct>", 4, true},
    {"DesktopServiceHasNoStrategyAndIsHidden",
     "<SAPCode>ZNBDODS</SAPCode><InstallerType>PIM</InstallerType><IsVisibleProduct>false</IsVisibleProduct>", 0,
     false},
    {"QZ", "<SAPCode>ABCD</SAPCode><InstallerType>QZ</InstallerType><IsVisibleProduct>true</IsVisibleProduct>", 1,
     true},
    {"PKG", "<SAPCode>QPRO</SAPCode><InstallerType>PKG</InstallerType><IsVisibleProduct>true</IsVisibleProduct>", 2,
     true},
    {"MSI", "<SAPCode>WXYZ</SAPCode><InstallerType>MSI</InstallerType><IsVisibleProduct>true</IsVisibleProduct>", 3,
     true},
    {"InstallerTypeIsCaseSensitive", "<SAPCode>ABCD</SAPCode><InstallerType>qz</InstallerType>", 0, false},
    {"NoInstallerType", "<SAPCode>ABCD</SAPCode><IsVisibleProduct>true</IsVisibleProduct>", 0, true},
    {"NoSAPCode", "<InstallerType>QZ</InstallerType><IsVisibleProduct>true</IsVisibleProduct>", 1, true},
    {"CapitalisedTrueIsHidden",
     "<SAPCode>ABCD</SAPCode><InstallerType>QZ</InstallerType>"
     "<IsVisibleProduct>True</IsVisibleProduct>",
     1, false},
    {"DigitIsHidden",
     "<SAPCode>ABCD</SAPCode><InstallerType>QZ</InstallerType>"
     "<IsVisibleProduct>1</IsVisibleProduct>",
     1, false},
    {"NoVisibleFlagIsHidden", "<SAPCode>ABCD</SAPCode><InstallerType>QZ</InstallerType>", 1, false},
    {"FirstOfRepeatedElementsCounts",
     "<SAPCode>ZNBD</SAPCode><SAPCode>ABCD</SAPCode>"
     "<IsVisibleProduct>true</IsVisibleProduct>"
     "<IsVisibleProduct>false</IsVisibleProduct>",
     4, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, OKDWrapperTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

TEST(OKDWrapperTest, KeepsEveryElementInDocumentOrderWithAllItsAttributes) {
    // &amp; in the text comes back as a single &, and the nested Modules element still becomes one
    // attribute.
    const std::vector<InstalledAppRecord> records =
        parse(productInfo("<SAPCode>ZZZZ</SAPCode><DisplayName>Last &amp; First</DisplayName>"
                          "<Modules><Module><Id>a</Id></Module></Modules>") +
              productInfo("<SAPCode>AAAA</SAPCode>"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].get("SAPCode"), "ZZZZ");
    EXPECT_EQ(records[0].get("DisplayName"), "Last & First");
    EXPECT_EQ(records[0].attributes.count("Modules"), 1u);
    EXPECT_EQ(records[1].get("SAPCode"), "AAAA");
    // An absent child element reads back as an empty string.
    EXPECT_EQ(records[1].get("BaseVersion"), "");
}

TEST(OKDWrapperTest, RootWithoutProductsGivesNothingAndLogsNothing) {
    fixture::HookCapture capture;
    std::vector<InstalledAppRecord> records;
    EXPECT_TRUE(OKDWrapper::parseInstalledProductsXML(records, "<ProductsInfo></ProductsInfo>"));
    EXPECT_TRUE(records.empty());
    // An empty root is a success, not an error, and logs nothing.
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
}

TEST(OKDWrapperTest, TextThatDoesNotParseIsLoggedWithTheDocument) {
    fixture::HookCapture capture;
    std::vector<InstalledAppRecord> records;
    std::string error;
    // An unclosed document fails, and records stays empty despite the ProductInfo start tag.
    EXPECT_FALSE(OKDWrapper::parseInstalledProductsXML(records, "<ProductsInfo><ProductInfo>", &error));
    EXPECT_TRUE(records.empty());
    // The parser's reason, which the run's message about the products document carries.
    EXPECT_FALSE(error.empty());
    // The level 50 message quotes the whole input text.
    EXPECT_TRUE(capture.has(50, "Failed to parse the installed products from the xml (<ProductsInfo><ProductInfo>)..."))
        << capture.dump();
    bool fromWrapper = false;
    // At least one record must come from the OKDWrapper component with an empty tag.
    for (const auto& record : capture.records()) fromWrapper |= record.component == "OKDWrapper" && record.tag.empty();
    EXPECT_TRUE(fromWrapper);
}

struct OrderCase {
    const char* name;
    InstalledAppRecord before;
    InstalledAppRecord after;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class RecordLessTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RecordLessTest, OrdersStrictly) {
    const OrderCase& c = GetParam();
    RecordLess less;
    // Strict ordering: true one way only, and never true for a record against itself.
    EXPECT_TRUE(less(c.before, c.after));
    EXPECT_FALSE(less(c.after, c.before));
    EXPECT_FALSE(less(c.before, c.before));
}

// Joined texts decide the order. ABC1osx10 comes before ABZosx10 because C < Z; 6.0.1osx10 comes
// before 6.0osx10 because '.' is below 'o'; 10.0 comes before 5.9 because '1' < '5'. A/B1.0 and
// AB/1.0 both join to AB1.0osx10, yet code A comes first. Bytes above 0x7F sort after z, because
// std::string compares characters as unsigned.
const OrderCase kOrderCases[] = {
    {"ByCode", keyRecord("ABCD", "9.0", "osx10"), keyRecord("QPRO", "1.0", "osx10")},
    {"PrefixFirst", keyRecord("QPRO", "1.0", ""), keyRecord("QPRO", "1.0", "osx10")},
    {"JoinedNotFieldByField", keyRecord("ABC", "1", "osx10"), keyRecord("AB", "Z", "osx10")},
    {"PointBeforeLetter", keyRecord("ZNBD", "6.0.1", "osx10"), keyRecord("ZNBD", "6.0", "osx10")},
    {"TenBeforeFive", keyRecord("ZNBD", "10.0", "osx10"), keyRecord("ZNBD", "5.9", "osx10")},
    {"ArmBeforeUniversal", keyRecord("QPRO", "1.0", "macarm64"), keyRecord("QPRO", "1.0", "macuniversal")},
    {"UniversalBeforeIntel", keyRecord("QPRO", "1.0", "macuniversal"), keyRecord("QPRO", "1.0", "osx10")},
    {"EqualJoinedKeysAreToldApart", keyRecord("A", "B1.0", "osx10"), keyRecord("AB", "1.0", "osx10")},
    {"JoinedPrefixAcrossFields", keyRecord("QPRO", "1.0", ""), keyRecord("QPRO1", ".0", "x")},
    {"BytesAboveAsciiLast", keyRecord("QPRO", "1.0", "z"), keyRecord("QPRO", "1.0", "\xC3\xA9")},
};

INSTANTIATE_TEST_SUITE_P(Cases, RecordLessTest, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(RecordLessTest, FollowsTheJoinedTextsWhereverTheFieldsSplitThem) {
    // Seven pieces per field give 7 × 7 × 7 = 343 records, so the field boundaries fall at many
    // places within the same joined text.
    const char* const pieces[] = {"", "A", "AB", "B", "1.0", "B1.0", "\xC3"};
    std::vector<InstalledAppRecord> records;
    for (const char* code : pieces)
        for (const char* version : pieces)
            for (const char* platform : pieces) records.push_back(keyRecord(code, version, platform));
    RecordLess less;
    for (const InstalledAppRecord& a : records) {
        const std::string aJoined = a.get("SAPCode") + a.get("BaseVersion") + a.get("Platform");
        for (const InstalledAppRecord& b : records) {
            const std::string bJoined = b.get("SAPCode") + b.get("BaseVersion") + b.get("Platform");
            // Pairs with equal joined texts are skipped, because the tie rule orders them apart
            // from the text.
            if (aJoined == bJoined) continue;
            ASSERT_EQ(less(a, b), aJoined < bJoined) << aJoined << " against " << bJoined;
        }
    }
}

TEST(RecordLessTest, ProductsWithEqualJoinedKeysAreBothKept) {
    std::set<InstalledAppRecord, RecordLess> set;
    set.insert(keyRecord("AB", "1.0", "osx10"));
    set.insert(keyRecord("A", "B1.0", "osx10"));
    // The repeat of AB/1.0/osx10 is equal under RecordLess and dropped, while A/B1.0 joins to the
    // same text but is kept.
    set.insert(keyRecord("AB", "1.0", "osx10"));
    ASSERT_EQ(set.size(), 2u);
    // Of the two kept records, the one with code A sorts first.
    EXPECT_EQ(set.begin()->get("SAPCode"), "A");
}

// Sorting by keys worked out once gives RecordLess's order: for every pair of records, codes,
// versions and platforms split anywhere, and document-product copies told apart.
TEST(RecordOrderKeyTest, OrdersAsRecordLessDoes) {
    const char* const pieces[] = {"", "A", "AB", "B", "1.0", "B1.0", "\xC3"};
    std::vector<InstalledAppRecord> records;
    for (const char* code : pieces)
        for (const char* version : pieces)
            for (const char* platform : pieces) records.push_back(keyRecord(code, version, platform));
    // Two installer types times three launch strings add copies whose order depends on more than
    // the joined fields.
    for (const char* launch : {"/Applications/B.app", "/Applications/A.app", ""}) {
        for (int type : {2, 1}) {
            InstalledAppRecord record = keyRecord("QPRO", "24.0", "macuniversal");
            record.attributes["LaunchString"] = launch;
            record.installerType = type;
            records.push_back(record);
        }
    }
    InstalledAppRecord missing;  // no ordering attribute at all
    records.push_back(missing);
    for (const OrderCase& c : kOrderCases) {
        records.push_back(c.before);
        records.push_back(c.after);
    }
    RecordLess less;
    for (const InstalledAppRecord& a : records) {
        // The key is worked out once per record and must agree with RecordLess for every pair,
        // equal pairs included.
        const RecordOrderKey aKey = recordOrderKey(a);
        for (const InstalledAppRecord& b : records) {
            ASSERT_EQ(aKey < recordOrderKey(b), less(a, b))
                << a.get("SAPCode") << "|" << a.get("BaseVersion") << "|" << a.get("Platform") << "|"
                << a.get("LaunchString") << " against " << b.get("SAPCode") << "|" << b.get("BaseVersion") << "|"
                << b.get("Platform") << "|" << b.get("LaunchString");
        }
    }
}

// Copies of the document product with equal fields are distinct products, told apart by their
// executables; other records with equal fields stay one, whatever else differs.
TEST(RecordLessTest, DocumentProductCopiesAreToldApartByTheirExecutables) {
    auto withLaunch = [](const char* installerType, int type, const char* launch) {
        InstalledAppRecord record = keyRecord("QPRO", "24.0", "macuniversal");
        record.attributes["InstallerType"] = installerType;
        record.attributes["LaunchString"] = launch;
        record.installerType = type;
        return record;
    };
    std::set<InstalledAppRecord, RecordLess> copies;
    copies.insert(withLaunch("PKG", 2, "/Applications/Quillon Pro.app/Contents/MacOS/Quillon"));
    copies.insert(withLaunch("PKG", 2, "/Applications/Archive/Quillon Pro.app/Contents/MacOS/Quillon"));
    // This repeats the first insert exactly and is dropped.
    copies.insert(withLaunch("PKG", 2, "/Applications/Quillon Pro.app/Contents/MacOS/Quillon"));
    ASSERT_EQ(copies.size(), 2u);
    // The Archive copy sorts first: its path differs at A against Q, and 'A' < 'Q'.
    EXPECT_EQ(copies.begin()->get("LaunchString"), "/Applications/Archive/Quillon Pro.app/Contents/MacOS/Quillon");

    std::set<InstalledAppRecord, RecordLess> recorded;
    recorded.insert(withLaunch("QZ", 1, "/Applications/A/Phozo"));
    recorded.insert(withLaunch("QZ", 1, "/Applications/B/Phozo"));
    // With type 1 (QZ), different launch strings do not make records distinct, so the second
    // insert is dropped.
    EXPECT_EQ(recorded.size(), 1u);
}

}  // namespace
