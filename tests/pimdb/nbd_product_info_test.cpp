/*
 * Tests NBDProductInfo, which writes ProductInfo entries for the desktop application (ZNBD) and
 * its service (ZNBDODS) from their bundles into a document supplied by ProductsInfoDocumentTest.
 * The tests check version normalisation, which bundles count as present, the visibility of the
 * service alone, and the error codes of the targeted calls.
 */
#include "pimdb/nbd_product_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pimdb/c_exception.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/products_info_document.h"
#include "tests/fixtures/xml_tree.h"

namespace {

class NBDProductInfoTest : public fixture::ProductsInfoDocumentTest {
protected:
    QZ::NBDProductInfo writer;
};

// Maps the version text in a bundle to the expected three-part base version and four-part build
// version.
struct VersionCase {
    const char* text;
    const char* base;
    const char* build;
};

TEST_F(NBDProductInfoTest, VersionsFromTheBundle) {
    const VersionCase cases[] = {
        {"6.2.0.554", "6.2.0", "6.2.0.554"}, {"5.1", "5.1.0", "5.1.0.0"}, {"1.2.3.4.5", "1.2.3", "1.2.3.4"},
        {"4.x.1", "4.0.1", "4.0.1.0"},       {"", "0.0.0", "0.0.0.0"},
    };
    for (const VersionCase& c : cases) {
        fixture::makeDesktopApplication(c.text);
        // Each case gets a fresh document, so found holds only that case's single entry.
        // CodexVersion must equal the base version.
        XMLParser document;
        ODNode documentRoot = nullptr;
        ASSERT_TRUE(document.initWithXMLString("<ProductsInfo></ProductsInfo>"));
        ASSERT_TRUE(document.getRootNode(&documentRoot));
        writer.addDesktopAppInfo(document, documentRoot);
        std::string xml;
        ASSERT_TRUE(document.getXMLString(xml));
        const auto found = fixture::productEntries(xml);
        ASSERT_EQ(found.size(), 1u) << c.text;
        EXPECT_EQ(found[0].at("CodexVersion"), c.base) << c.text;
        EXPECT_EQ(found[0].at("BaseVersion"), c.base) << c.text;
        EXPECT_EQ(found[0].at("BuildVersion"), c.build) << c.text;
    }
}

TEST_F(NBDProductInfoTest, ApplicationWithoutItsServiceGivesOneEntry) {
    fixture::makeDesktopApplication("6.2");
    writer.addAllProductsInfo(1, parser, root, "");
    const auto found = entries();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("SAPCode"), "ZNBD");
    EXPECT_EQ(found[0].at("Platform"), QZ::NBDProductInfo::buildPlatformWord());
}

// The service alone is written but hidden, and its FerroxConfig value is ODCS.
TEST_F(NBDProductInfoTest, ServiceWithoutTheApplicationIsHidden) {
    fixture::makeDesktopService("6.2");
    writer.addAllProductsInfo(1, parser, root, "");
    const auto found = entries();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("SAPCode"), "ZNBDODS");
    EXPECT_EQ(found[0].at("IsVisibleProduct"), "false");
    EXPECT_EQ(found[0].at("FerroxConfig"), "ODCS");
}

TEST_F(NBDProductInfoTest, NeitherPresentWritesNothingAndRaisesNothing) {
    writer.addAllProductsInfo(1, parser, root, "");
    EXPECT_TRUE(entries().empty());
    // Direct calls with no bundle present throw 111, and they add no partial entry.
    EXPECT_EQ(codeOf([&] { writer.addDesktopAppInfo(parser, root); }), 111);
    EXPECT_EQ(codeOf([&] { writer.addProductInfo("ZNBDODS", "", "", parser, root, ""); }), 111);
    EXPECT_TRUE(entries().empty());
}

TEST_F(NBDProductInfoTest, BundleWithoutAnExecutableIsNotInstalled) {
    fixture::makeDesktopApplication("6.2");
    // A bundle without its Contents/MacOS folder counts as not installed.
    fixture::removeTree(std::string(fixture::kDesktopAppBundle) + "/Contents/MacOS");
    writer.addAllProductsInfo(1, parser, root, "");
    EXPECT_TRUE(entries().empty());
}

TEST_F(NBDProductInfoTest, ChoiceByCode) {
    fixture::makeDesktopApplication("6.2.0.554");
    fixture::makeDesktopService("7.0");
    // The code is matched case-sensitively, so "znbd" gives 103, as does a code this writer does
    // not handle.
    EXPECT_EQ(codeOf([&] { writer.addProductInfo("znbd", "", "", parser, root, ""); }), 103);
    EXPECT_EQ(codeOf([&] { writer.addProductInfoBySAPCode("QPRO", parser, root, ""); }), 103);
    writer.addProductInfoBySAPCode("ZNBDODS", parser, root, "");
    // The version, platform and language passed in do not stop the entry, which still reports
    // 6.2.0. Entries appear in call order.
    writer.addProductInfo("ZNBD", "1", "osx10", parser, root, "fr_FR");
    std::string xml;
    ASSERT_TRUE(parser.getXMLString(xml));
    const std::vector<std::string> head = {"ProductsInfo",
                                           "  ProductInfo",
                                           "    SAPCode=ZNBDODS",
                                           "    CodexVersion=7.0.0",
                                           "    Platform=" + std::string(QZ::NBDProductInfo::buildPlatformWord()),
                                           "  ProductInfo",
                                           "    SAPCode=ZNBD",
                                           "    CodexVersion=6.2.0"};
    const auto lines = fixture::xmlTreeLines(xml);
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
}

}  // namespace
