/*
 * Tests the XMLParser wrapper end to end: loading from strings and files, path lookups, reading
 * texts and child maps, building and moving elements, pretty-printed output and saving to disk.
 * Each fixture test captures the parser's reports through a fixture::HookCapture and checks their
 * exact wording, level and order alongside the return values. A parser is used in a fixed order:
 * one successful initWithXMLString or initWithXMLPath, then queries or edits, then getXMLString,
 * takeXMLString or saveXMLToFile. The last tests use fixture::LibxmlAllocationFaults to refuse
 * libxml2 allocations one at a time, and check that every result is either complete or an explicit
 * failure.
 */
#include "utils/xml_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "platform/xml_document.h"
#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/libxml_faults.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

// Fixture that records every report made while a test runs, so tests can compare exact message
// lists and levels.
class XMLParserTest : public ::testing::Test {
protected:
    // Copies only the message texts, in the order they were reported, so whole sequences can be
    // compared with one EXPECT_EQ.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const fixture::HookRecord& r : reports) out.push_back(r.message);
        return out;
    }
    // True only if a report from the "XMLParser" component carries exactly this text at exactly
    // this level; reports from other components do not count.
    bool reported(const std::string& text, int level) const {
        for (const fixture::HookRecord& r : reports)
            if (r.message == text && r.level == level && r.component == "XMLParser") return true;
        return false;
    }

    // Declared before reports so that it is constructed first; reports binds to its record list
    // when the fixture is built.
    fixture::HookCapture capture_{fixture::HookCapture::kLogHookAndUtilities};
    // A live reference, not a copy: after capture_.clear() it is empty, and it grows as the parser
    // reports.
    const std::vector<fixture::HookRecord>& reports = capture_.records();
};

// A root with two ProductInfo children in a fixed order, so index 0 and index 1 of a lookup can be
// told apart by their SAPCode.
const char kProducts[] =
    "<ProductsInfo><ProductInfo><SAPCode>QPRO</SAPCode><BaseVersion>3.0</BaseVersion></ProductInfo>"
    "<ProductInfo><SAPCode>ZNBD</SAPCode><BaseVersion>1.0</BaseVersion></ProductInfo></ProductsInfo>";

// Which message appears depends only on how the second init was made; how the first was made does
// not change it.
TEST_F(XMLParserTest, SecondInitFailsWithTheMessageOfTheSecondOperation) {
    fixture::writeFile("/tmp/doc.xml", "<a/>");
    // The two texts differ in more than their wording, so the exact string shows which entry point
    // refused the second init.
    const std::string pathMessage = "Error Description : XML is already initialized, trying to initilize again.";
    const std::string stringMessage = "Error Description : XML is already initialized, tring to initilize again.";
    struct Case {
        bool firstFromPath;
        bool secondFromPath;
        std::string expected;
    };
    // All four combinations of first and second source; the expected text follows the second
    // column only.
    for (const Case& c : std::vector<Case>{{false, false, stringMessage},
                                           {true, false, stringMessage},
                                           {false, true, pathMessage},
                                           {true, true, pathMessage}}) {
        XMLParser parser;
        ASSERT_TRUE(c.firstFromPath ? parser.initWithXMLPath("/tmp/doc.xml") : parser.initWithXMLString("<a/>"));
        // Drops the reports of the successful first init, so that only the refusal is checked.
        capture_.clear();
        EXPECT_FALSE(c.secondFromPath ? parser.initWithXMLPath("/tmp/doc.xml") : parser.initWithXMLString("<b/>"));
        EXPECT_TRUE(reported(c.expected, 40)) << c.firstFromPath << c.secondFromPath;
        ODNode root = nullptr;
        // The refused init must not replace or free the loaded tree; the root still serialises as
        // the first document "<a/>", not "<b/>".
        ASSERT_TRUE(parser.getRootNode(&root));
        std::string xml;
        parser.getNodeXMLStringOfNode(root, xml);
        EXPECT_EQ("<a/>", xml);  // the first document stays
    }
}

// A parse error must not leave the parser counting as initialised; otherwise the second init would
// be refused with "already initialized".
TEST_F(XMLParserTest, FailedInitLeavesParserUsableForAnotherTry) {
    XMLParser parser;
    EXPECT_FALSE(parser.initWithXMLString("<a><b></a>"));
    // Exactly one report: the parse error message carries libxml2's line-prefixed description
    // after the fixed prefix.
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(20, reports[0].level);
    EXPECT_EQ(0u, reports[0].message.find("Error in initWithXMLString, error description - line 1: "))
        << reports[0].message;
    // The same object accepts a valid document after the failure.
    EXPECT_TRUE(parser.initWithXMLString("<a/>"));
}

// A missing file gives two reports in order: the path that was tried, then the system's text for
// errno.
TEST_F(XMLParserTest, MissingFileReportsPathAndReason) {
    XMLParser parser;
    EXPECT_FALSE(parser.initWithXMLPath("/tmp/none.xml"));
    EXPECT_EQ((std::vector<std::string>{"ERROR invalid xml file path. Could not read data from path /tmp/none.xml",
                                        "Error Description No such file or directory"}),
              texts());
    // Only the first of the two reports has its level checked here.
    EXPECT_EQ(40, reports[0].level);
    // The caller learns which call failed, to tell an unread file from an invalid one.
    ASSERT_NE(parser.readFailure().call, nullptr);
    EXPECT_STREQ(parser.readFailure().call, "open");
    EXPECT_EQ(parser.readFailure().error, ENOENT);
    EXPECT_EQ(parser.readFailure().description(), "No such file or directory");
}

// A FIFO is refused at the open, before any read could wait for a writer, and told as what it is.
TEST_F(XMLParserTest, FifoIsToldAsNoRegularFile) {
    // A named pipe at the path; opening it for reading without a writer could otherwise block the
    // test.
    ASSERT_EQ(mkfifo("/tmp/fifo.xml", 0644), 0);
    XMLParser parser;
    EXPECT_FALSE(parser.initWithXMLPath("/tmp/fifo.xml"));
    // The refusal is described by the parser's own wording, not by an errno text.
    EXPECT_TRUE(reported("Error Description not a regular file", 40));
    ASSERT_NE(parser.readFailure().call, nullptr);
    EXPECT_STREQ(parser.readFailure().call, "open");
    EXPECT_EQ(parser.readFailure().description(), "not a regular file");
}

// Only the open's refusal of what is at the path is worded by us; a read's EINVAL, or any other
// error, is the system's text.
TEST(XmlReadFailureTest, DescriptionWordsOnlyTheOpensRefusal) {
    // Each case pairs the failing call and errno with the text description() must give.
    const struct {
        const char* call;
        int error;
        const char* text;
    } cases[] = {
        {"open", EINVAL, "not a regular file"},
        {"read", EINVAL, "Invalid argument"},
        {"open", EACCES, "Permission denied"},
        {"read", EIO, "Input/output error"},
    };
    // EINVAL after "open" is the only pair reworded; EINVAL after "read" falls back to the system
    // text, which shows that the wording depends on the call as well as the code.
    for (const auto& c : cases) {
        XmlReadFailure failure;
        failure.call = c.call;
        failure.error = c.error;
        EXPECT_EQ(failure.description(), c.text) << c.call << " " << c.error;
    }
}

// The file exists and is read completely, but its contents do not parse.
TEST_F(XMLParserTest, MalformedFileReportsParseError) {
    fixture::writeFile("/tmp/bad.xml", "<a>");
    XMLParser parser;
    EXPECT_FALSE(parser.initWithXMLPath("/tmp/bad.xml"));
    ASSERT_EQ(2u, reports.size());
    // The first report names the entry point and the path; the second starts with libxml2's line
    // number.
    EXPECT_EQ("Error in initWithXMLPath /tmp/bad.xml", reports[0].message);
    EXPECT_EQ(0u, reports[1].message.find("Error Description line 1: ")) << reports[1].message;
    // Read whole: no read failed.
    EXPECT_EQ(parser.readFailure().call, nullptr);
}

// Each document must be refused whether it is passed as a string or read from a file, with one
// report that never includes the contents of the referenced file.
TEST_F(XMLParserTest, HostileDocumentsAreRefused) {
    struct Case {
        const char* name;
        std::string xml;
    };
    // Ten nested entity levels, each referencing the one below ten times, so expanding lol9 would
    // produce 10^9 copies of "lol".
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
        "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
        "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
        "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
        "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
        "]><lolz><a>&lol9;</a></lolz>";
    // Known contents: if any case resolved a file entity, "SECRET" would appear in a report or in
    // output.
    fixture::writeFile("/tmp/secret.txt", "SECRET");
    // The last case is kMaxXmlDocumentBytes of text plus the 7 bytes of "<r>" and "</r>", so it is
    // just over the size limit.
    const std::vector<Case> cases = {
        {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///tmp/secret.txt\">]><r><a>&x;</a></r>"},
        {"billion laughs", laughs},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///tmp/secret.txt\"> %p;]><r/>"},
        {"unparsed entity",
         "<!DOCTYPE r [<!NOTATION n SYSTEM \"x\"><!ENTITY u SYSTEM \"file:///tmp/secret.txt\" NDATA n>]><r/>"},
        {"undeclared entity", "<r><a>&x;</a></r>"},
        {"huge", "<r>" + std::string(platform::kMaxXmlDocumentBytes, 'x') + "</r>"},
    };
    for (const Case& c : cases) {
        // Cleared on every pass, so the single-report check applies to this case alone.
        capture_.clear();
        XMLParser parser;
        EXPECT_FALSE(parser.initWithXMLString(c.xml)) << c.name;
        ASSERT_EQ(1u, reports.size()) << c.name;
        EXPECT_EQ(0u, reports[0].message.find("Error in initWithXMLString, error description - ")) << c.name;
        // The description after the prefix must not be empty: each refusal has to say why.
        EXPECT_GT(reports[0].message.size(), std::string("Error in initWithXMLString, error description - ").size());
        EXPECT_EQ(std::string::npos, reports[0].message.find("SECRET")) << c.name;
        std::string out;
        // A refused document leaves nothing to serialise, so getXMLString fails instead of
        // returning an empty or partial tree.
        EXPECT_FALSE(parser.getXMLString(out)) << c.name;

        // The same content through initWithXMLPath checks that file loading uses the same limits
        // as string loading.
        fixture::writeFile("/tmp/hostile.xml", c.xml);
        XMLParser fromFile;
        EXPECT_FALSE(fromFile.initWithXMLPath("/tmp/hostile.xml")) << c.name;
    }
}

// An external DTD reference is accepted, but the DTD is not loaded: the entity it declares never
// reaches the tree or the output.
TEST_F(XMLParserTest, ExternalDtdIsNotFetched) {
    fixture::writeFile("/tmp/evil.dtd", "<!ENTITY x \"SECRET\">");
    XMLParser parser;
    // The body uses no entity from the DTD, so parsing succeeds without the DTD being read.
    ASSERT_TRUE(parser.initWithXMLString("<!DOCTYPE r SYSTEM \"file:///tmp/evil.dtd\"><r><a>plain</a></r>"));
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    EXPECT_EQ("plain", parser.getMapFromNode(root)["a"]);
    std::string xml;
    ASSERT_TRUE(parser.getXMLString(xml));
    EXPECT_EQ(std::string::npos, xml.find("SECRET"));
}

TEST_F(XMLParserTest, QueriesFindNodesInDocumentOrder) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(kProducts));
    int count = -1;
    // count reports how many nodes the list holds; it starts at -1 to show the call sets it.
    ODNodeList list = parser.getNodeListForXQuery("/ProductsInfo/ProductInfo", &count);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(2, count);
    EXPECT_EQ("QPRO", parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(list, 0))["SAPCode"]);
    EXPECT_EQ("ZNBD", parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(list, 1))["SAPCode"]);
    // getNodeForXQuery gives the first match in document order, here the SAPCode of the first
    // ProductInfo.
    ODNode first = parser.getNodeForXQuery("/ProductsInfo/ProductInfo/SAPCode");
    std::string text;
    // For an element that holds only text, getNodeXMLString yields that text without the tags.
    ASSERT_TRUE(parser.getNodeXMLString(first, text));
    EXPECT_EQ("QPRO", text);
    // Successful lookups report nothing.
    EXPECT_TRUE(reports.empty());
}

TEST_F(XMLParserTest, QueryMatchingNothing) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(kProducts));
    // A single-node lookup with no match reports at level 20; the list lookup below stays silent
    // in the same situation.
    EXPECT_EQ(nullptr, parser.getNodeForXQuery("/ProductsInfo/Missing"));
    EXPECT_EQ((std::vector<std::string>{"Node count < 0 in getNodeForXQuery for query - /ProductsInfo/Missing"}),
              texts());
    EXPECT_EQ(20, reports[0].level);

    capture_.clear();
    // Preset to a non-zero value to show that a lookup with no match resets count to 0.
    int count = 7;
    EXPECT_EQ(nullptr, parser.getNodeListForXQuery("/UninstallXML/UninstallInfo/Products/Product", &count));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(reports.empty());
}

TEST_F(XMLParserTest, InvalidQueryIsReportedWithItsError) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(kProducts));
    int count = 7;
    // A path that cannot be parsed as a query is reported, unlike a valid path with no match, and
    // the message carries an error code after "err( ".
    EXPECT_EQ(nullptr, parser.getNodeListForXQuery("/ProductsInfo/[", &count));
    EXPECT_EQ(0, count);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(0u, reports[0].message.find("Node Not found in getNodeListForXQuery for query - /ProductsInfo/[ - err( "))
        << reports[0].message;
    capture_.clear();
    // A function call is not a path; the single-node lookup treats it as finding nothing and
    // reports only the count message.
    EXPECT_EQ(nullptr, parser.getNodeForXQuery("count(/ProductsInfo)"));
    EXPECT_EQ((std::vector<std::string>{"Node count < 0 in getNodeForXQuery for query - count(/ProductsInfo)"}),
              texts());
}

// A lookup is a path of element names from the root, walked child by child: nothing else is
// evaluated (no namespace nodes, no descendants, no functions), a name matches an element of
// that name in no namespace, and "*" any element.
TEST_F(XMLParserTest, OnlyPathsOfElementNamesAreLookedUp) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(
        "<p:r xmlns:p=\"urn:x\"><p:a>1</p:a><b xmlns=\"urn:y\">2</b><c>3</c><c><c>4</c></c></p:r>"));
    for (const std::string& query : std::vector<std::string>{
             "//namespace::*", "/*/namespace::*[name() = 'p']", "//namespace::* | //*", "/*/*[2]", "//c", "/p:r", "/",
             "", "*/c", "/*//c", "/*/c/", "/*/c/text()", "/*/../*", "/*/.", std::string("/*/c\0", 6)}) {
        // Names the failing query in any assertion message inside the loop.
        SCOPED_TRACE(query);
        capture_.clear();
        int count = 7;
        // Even queries that would match something under a full XPath engine must give null and a
        // count of 0.
        EXPECT_EQ(nullptr, parser.getNodeListForXQuery(query, &count));
        EXPECT_EQ(0, count);
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(0u, reports[0].message.find("Node Not found in getNodeListForXQuery for query - "))
            << reports[0].message;
        capture_.clear();
        EXPECT_EQ(nullptr, parser.getNodeForXQuery(query));
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(0u, reports[0].message.find("Node count < 0 in getNodeForXQuery for query - ")) << reports[0].message;
    }
    capture_.clear();
    int count = 0;
    // "*" matches every element child of the root, so the result holds all four, and names keep
    // their prefixes as written.
    ODNodeList all = parser.getNodeListForXQuery("/*/*", &count);
    ASSERT_EQ(4, count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(XMLParser::getNodeName(parser.getNodeAtIndexFromNodeList(all, i)));
    EXPECT_EQ(names, (std::vector<std::string>{"p:a", "b", "c", "c"}));
    // Elements in a namespace, by prefix or by default, have no name a path can give.
    EXPECT_EQ(nullptr, parser.getNodeListForXQuery("/r", &count));
    EXPECT_EQ(nullptr, parser.getNodeListForXQuery("/*/a", &count));
    EXPECT_EQ(nullptr, parser.getNodeListForXQuery("/*/b", &count));
    EXPECT_TRUE(reports.empty());
    // Each level's matches in document order, the children of each in turn.
    ODNodeList cs = parser.getNodeListForXQuery("/*/c/c", &count);
    ASSERT_EQ(1, count);
    std::string text;
    ASSERT_TRUE(platform::nodeStringValue(parser.getNodeAtIndexFromNodeList(cs, 0), text));
    EXPECT_EQ("4", text);
    // Only the second c has an element child; p:a, b and the first c hold text only. So both
    // lookups find the same single node, compared below by pointer.
    ODNodeList second = parser.getNodeListForXQuery("/*/*/*", &count);
    ASSERT_EQ(1, count);
    EXPECT_EQ(parser.getNodeAtIndexFromNodeList(cs, 0), parser.getNodeAtIndexFromNodeList(second, 0));
}

// Valid indices are 0 to count-1; both sides of that range, and a null list, are reported and give
// null.
TEST_F(XMLParserTest, IndexOutOfRangeGivesNull) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(kProducts));
    int count = 0;
    ODNodeList list = parser.getNodeListForXQuery("/ProductsInfo/ProductInfo", &count);
    ASSERT_EQ(2, count);
    // Checks -1 and count (here 2), the first invalid index on each side; the message ends with
    // the index and a trailing space.
    for (int index : {-1, count}) {
        capture_.clear();
        EXPECT_EQ(nullptr, parser.getNodeAtIndexFromNodeList(list, index));
        EXPECT_EQ((std::vector<std::string>{"Error in getNodeAtIndexFromNodeList, invalid index - " +
                                            std::to_string(index) + " "}),
                  texts());
    }
    capture_.clear();
    EXPECT_EQ(nullptr, parser.getNodeAtIndexFromNodeList(nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"Error in getNodeAtIndexFromNodeList, ODNodeList is NULL"}), texts());
}

// getMapFromNode keys each child element by name and uses its full string value; text and comment
// children of the node itself are skipped.
TEST_F(XMLParserTest, MapKeepsFirstOfRepeatedNamesAndSkipsText) {
    XMLParser parser;
    ASSERT_TRUE(
        parser.initWithXMLString("<Product>loose<SAPCode>QPRO</SAPCode><!--c--><SAPCode>OTHER</SAPCode>"
                                 "<Nested><A>1</A><B>2</B></Nested><Amp>a&amp;b</Amp></Product>"));
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    std::map<std::string, std::string> map = parser.getMapFromNode(root);
    // The second SAPCode is dropped because the first is kept. Nested maps to "12", the
    // concatenated text of its descendants, and "&amp;" is decoded to "&".
    EXPECT_EQ((std::map<std::string, std::string>{{"SAPCode", "QPRO"}, {"Nested", "12"}, {"Amp", "a&b"}}), map);
}

// The text of a node is its first non-comment child, so a leading comment is stepped over.
TEST_F(XMLParserTest, NodeTextSkipsLeadingComments) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<r><a><!--note-->x</a><b><!--only--></b><c/><d>a &lt;&amp;&gt; b é</d></r>"));
    std::string out;
    ASSERT_TRUE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/a"), out));
    EXPECT_EQ("x", out);

    capture_.clear();
    out = "kept";
    // A node holding only a comment fails silently and leaves out untouched.
    EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/b"), out));
    EXPECT_EQ("kept", out);
    EXPECT_TRUE(reports.empty());

    // An empty element fails too, but unlike the comment-only case it is reported as "current node
    // is null".
    EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/c"), out));
    EXPECT_EQ((std::vector<std::string>{"Error in getNodeXMLString, current node is null"}), texts());

    ASSERT_TRUE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/d"), out));
    // The text comes back escaped as it would be serialised; é is not escaped because output is
    // UTF-8.
    EXPECT_EQ("a &lt;&amp;&gt; b é", out);

    capture_.clear();
    EXPECT_FALSE(parser.getNodeXMLString(nullptr, out));
    EXPECT_EQ((std::vector<std::string>{"Error in getNodeXMLString, node is null"}), texts());
}

// Whitespace-only text between elements is dropped when the document is parsed.
TEST_F(XMLParserTest, IndentedInputHasNoBlankTextNodes) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<?xml version=\"1.0\"?>\n<r>\n    <a>\n        <b>1</b>\n    </a>\n</r>\n"));
    std::string out;
    ASSERT_TRUE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/a"), out));
    // Without the blank text nodes, a's content is just its one child, with no newlines.
    EXPECT_EQ("<b>1</b>", out);
    ASSERT_TRUE(parser.getXMLString(out));
    // Output is reindented with two spaces per level and always declares UTF-8.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a>\n    <b>1</b>\n  </a>\n</r>\n", out);
}

TEST_F(XMLParserTest, BuildsAndPrettyPrintsADocument) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<ProductsInfo></ProductsInfo>"));
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    ODNode info = nullptr;
    // An empty value makes an element with no text, which can then take children.
    ASSERT_TRUE(parser.addChildToNode("ProductInfo", "", root, &info));
    ASSERT_TRUE(parser.addChildToNode("SAPCode", "QPRO", info));
    ASSERT_TRUE(parser.addChildToNode("DisplayName", "Tom & Jerry <é>", info));
    ODNode loose = nullptr;
    // Creates an element that is not yet attached; it is attached to info on the next line.
    ASSERT_TRUE(parser.createNodeWithNameAndValue("Platform", "osx10-64", &loose));
    ASSERT_TRUE(parser.addChildToNode(loose, info));
    std::string xml;
    ASSERT_TRUE(parser.getXMLString(xml));
    // Children appear in the order they were added; "&", "<" and ">" in text are escaped and é
    // stays as UTF-8.
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ProductsInfo>\n"
        "  <ProductInfo>\n"
        "    <SAPCode>QPRO</SAPCode>\n"
        "    <DisplayName>Tom &amp; Jerry &lt;é&gt;</DisplayName>\n"
        "    <Platform>osx10-64</Platform>\n"
        "  </ProductInfo>\n"
        "</ProductsInfo>\n",
        xml);

    // Reading the output back gives the original unescaped text, so writing and reading are
    // inverse operations.
    XMLParser reread;
    ASSERT_TRUE(reread.initWithXMLString(xml));
    EXPECT_EQ("Tom & Jerry <é>",
              reread.getMapFromNode(reread.getNodeForXQuery("/ProductsInfo/ProductInfo"))["DisplayName"]);
}

TEST_F(XMLParserTest, InvalidElementNameIsRefused) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<r/>"));
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    // A name containing a space is not a valid element name; the error from creating the element
    // is reported through addChildToNode.
    EXPECT_FALSE(parser.addChildToNode("a b", "x", root));
    EXPECT_EQ((std::vector<std::string>{"createNodeWithNameAndValue fails inside addChildToNode!"}), texts());
    // A null parent fails as well; only the return value is checked here.
    EXPECT_FALSE(parser.addChildToNode("A", "x", nullptr));
}

// Passing another parser's root moves it: the target takes ownership, so the subtree survives when
// the source is destroyed.
TEST_F(XMLParserTest, MovedNodeOutlivesTheParserItCameFrom) {
    XMLParser target;
    ASSERT_TRUE(target.initWithXMLString("<ProductInfo><SAPCode>QPRO</SAPCode></ProductInfo>"));
    ODNode parent = nullptr;
    ASSERT_TRUE(target.getRootNode(&parent));
    {
        XMLParser source;
        ASSERT_TRUE(source.initWithXMLString("<FerroxConfig><Key name=\"k\">v</Key><!--c--></FerroxConfig>"));
        ODNode moved = nullptr;
        ASSERT_TRUE(source.getRootNode(&moved));
        // Moves moved, together with its attribute and comment, under parent in the target
        // document.
        ASSERT_TRUE(target.addChildToNode(moved, parent));
        // A non-null sentinel proves that getRootNode still succeeds and writes null, rather than
        // leaving the value unchanged.
        ODNode nowRoot = reinterpret_cast<ODNode>(1);
        ASSERT_TRUE(source.getRootNode(&nowRoot));
        EXPECT_EQ(nullptr, nowRoot);  // moved out, not left behind
    }
    std::string xml;
    ASSERT_TRUE(target.getXMLString(xml));
    // The attribute and the comment arrive intact and are indented with the rest of the subtree.
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductInfo>\n  <SAPCode>QPRO</SAPCode>\n"
        "  <FerroxConfig>\n    <Key name=\"k\">v</Key>\n    <!--c-->\n  </FerroxConfig>\n</ProductInfo>\n",
        xml);
    EXPECT_EQ("v", target.getMapFromNode(target.getNodeForXQuery("/ProductInfo/FerroxConfig"))["Key"]);
}

TEST_F(XMLParserTest, NodeMadeByAnotherParserIsCopiedIn) {
    XMLParser target;
    ASSERT_TRUE(target.initWithXMLString("<r/>"));
    ODNode root = nullptr;
    ASSERT_TRUE(target.getRootNode(&root));
    {
        XMLParser maker;  // never initialised: elements can still be made
        ODNode made = nullptr;
        ASSERT_TRUE(maker.createNodeWithNameAndValue("A", "1", &made));
        ASSERT_TRUE(maker.addChildToNode("B", "2", made));
        // The element has no document of its own, so it is copied into the target; the copy
        // outlives maker.
        ASSERT_TRUE(target.addChildToNode(made, root));
    }
    std::string xml;
    ASSERT_TRUE(target.getXMLString(xml));
    // A has a text child, so its contents are printed on one line instead of being indented.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <A>1<B>2</B></A>\n</r>\n", xml);
}

TEST_F(XMLParserTest, MoveWithinTheDocumentAndIntoItself) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<r><a><b/></a><c/></r>"));
    ODNode a = parser.getNodeForXQuery("/r/a");
    ODNode b = parser.getNodeForXQuery("/r/a/b");
    ODNode c = parser.getNodeForXQuery("/r/c");
    // Moving a into its own descendant b would create a cycle, so the call is refused.
    EXPECT_FALSE(parser.addChildToNode(a, b));
    // Moving a node under itself is refused for the same reason.
    EXPECT_FALSE(parser.addChildToNode(a, a));
    // A legal move within one document: a with its child b goes under c and leaves r.
    ASSERT_TRUE(parser.addChildToNode(a, c));
    std::string xml;
    ASSERT_TRUE(parser.getXMLString(xml));
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <c>\n    <a>\n      <b/>\n    </a>\n  </c>\n</r>\n",
              xml);
    capture_.clear();
    // A null node to add is reported with the same message that covers a null parent.
    EXPECT_FALSE(parser.addChildToNode(nullptr, c));
    EXPECT_EQ((std::vector<std::string>{"Error in addChildToNode, newNode or node is null!"}), texts());
}

// A tree that would nest the document deeper than its reader accepts is not added, whether
// it comes from another parser or is moved within the document: the document stays readable.
TEST_F(XMLParserTest, TreeTooDeepForTheDocumentIsNotAdded) {
    // Builds `depth` nested D elements, for example depth 2 gives "<D><D></D></D>".
    const auto nested = [](int depth) {
        std::string xml;
        for (int i = 0; i < depth; ++i) xml += "<D>";
        for (int i = 0; i < depth; ++i) xml += "</D>";
        return xml;
    };
    // The products document holds a stored configuration two elements down.
    for (const int depth : {254, 255, 256}) {
        SCOPED_TRACE(depth);
        XMLParser document;
        ASSERT_TRUE(document.initWithXMLString("<ProductsInfo><ProductInfo/></ProductsInfo>"));
        ODNode product = document.getNodeForXQuery("/ProductsInfo/ProductInfo");
        ASSERT_NE(product, nullptr);
        XMLParser stored;
        ASSERT_TRUE(stored.initWithXMLString(nested(depth)));
        ODNode root = nullptr;
        ASSERT_TRUE(stored.getRootNode(&root));
        // ProductsInfo and ProductInfo sit above the stored root, so depth 254 gives 256 levels
        // and fits, while 255 gives 257 and is refused.
        const bool fits = depth + 2 <= 256;
        // Whether the subtree is added must match the fits value exactly.
        EXPECT_EQ(document.addChildToNode(root, product), fits);
        std::string xml;
        ASSERT_TRUE(document.getXMLString(xml));
        EXPECT_EQ(xml.find("<D>") != std::string::npos, fits);
        XMLParser readBack;
        // Whichever way the add went, the output must still parse, so a refused add leaves no
        // partial subtree behind.
        EXPECT_TRUE(readBack.initWithXMLString(xml)) << texts().back();
    }

    XMLParser parser;
    // a holds 250 nested D elements and c holds 5, which sets up one move that fits and one that
    // does not.
    ASSERT_TRUE(parser.initWithXMLString("<r><a>" + nested(250) + "</a><c>" + nested(5) + "</c></r>"));
    ODNode a = parser.getNodeForXQuery("/r/a");
    ODNode deepest = parser.getNodeForXQuery("/r/c/D/D/D/D/D");
    ASSERT_NE(deepest, nullptr);
    // Placing a below deepest would need 7 + 251 = 258 levels, over the limit of 256, so the call
    // is refused.
    EXPECT_FALSE(parser.addChildToNode(a, deepest));  // 7 above, 251 below
    ODNode c = parser.getNodeForXQuery("/r/c");
    // 2 + 6 = 8 levels; this move also takes c out of r and puts it under a.
    EXPECT_TRUE(parser.addChildToNode(c, a));  // 2 above, 6 below
    std::string xml;
    ASSERT_TRUE(parser.getXMLString(xml));
    XMLParser readBack;
    EXPECT_TRUE(readBack.initWithXMLString(xml));
}

// Lookups and reads on a parser that was never initialised report "XML Not initialized" first,
// then their own message.
TEST_F(XMLParserTest, OperationsBeforeInitReportNotInitializedFirst) {
    XMLParser parser;
    struct Case {
        const char* second;
        std::function<bool()> call;
    };
    std::string out;
    int count = 5;
    // Each case pairs a call with the second message it must report; out and count are shared, so
    // their final values can be checked afterwards.
    const std::vector<Case> cases = {
        {"Error in getNodeForXQuery for query - /a", [&] { return parser.getNodeForXQuery("/a") != nullptr; }},
        {"Error in getNodeListForXQuery for query - /a",
         [&] { return parser.getNodeListForXQuery("/a", &count) != nullptr; }},
        {"Error in getNodeAtIndexFromNodeList",
         [&] { return parser.getNodeAtIndexFromNodeList(nullptr, 0) != nullptr; }},
        {"Error in getNodeXMLString", [&] { return parser.getNodeXMLString(nullptr, out); }},
        {"Error invalid access in getNodeXMLStringOfNode", [&] { return parser.getNodeXMLStringOfNode(nullptr, out); }},
        {"Error in getMapFromNode", [&] { return !parser.getMapFromNode(nullptr).empty(); }},
    };
    for (const Case& c : cases) {
        capture_.clear();
        EXPECT_FALSE(c.call()) << c.second;
        // Exactly these two messages, in this order, for each call.
        EXPECT_EQ((std::vector<std::string>{"XML Not initialized", c.second}), texts());
        EXPECT_EQ(20, reports[0].level);
    }
    // The list lookup reset count to 0 even though it refused to run.
    EXPECT_EQ(0, count);
    capture_.clear();
    ODNode root = nullptr;
    // getRootNode and getXMLString report only their own message here, and saveXMLToFile reports
    // nothing and creates no file.
    EXPECT_FALSE(parser.getRootNode(&root));
    EXPECT_FALSE(parser.getXMLString(out));
    EXPECT_FALSE(parser.saveXMLToFile("/tmp/never.xml", false));
    EXPECT_FALSE(fixture::exists("/tmp/never.xml"));
    EXPECT_EQ((std::vector<std::string>{"Error in getRootNode", "Error in getXMLString"}), texts());
}

// Fixture for saving: every test starts from the same loaded document and compares the file
// against expected.
class XMLParserSaveTest : public XMLParserTest {
protected:
    // The base fixture is set up first, so its capture is active when the init runs.
    void SetUp() override {
        XMLParserTest::SetUp();
        ASSERT_TRUE(parser.initWithXMLString("<DriverInfo><ProductInfo>QPRO</ProductInfo></DriverInfo>"));
    }
    XMLParser parser;
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DriverInfo>\n  <ProductInfo>QPRO</ProductInfo>\n</DriverInfo>\n";
};

TEST_F(XMLParserSaveTest, WritesPrettyPrintedFileAndLeavesNoTemporary) {
    // An empty path is refused before anything is written.
    EXPECT_FALSE(parser.saveXMLToFile("", false));
    fixture::writeFile("/tmp/out/driver.xml", "old contents");
    ASSERT_TRUE(parser.saveXMLToFile("/tmp/out/driver.xml", false));
    EXPECT_EQ(expected, fixture::readFile("/tmp/out/driver.xml"));
    struct stat st;
    ASSERT_EQ(0, stat("/tmp/out/driver.xml", &st));
    // The replaced file ends with permissions 0644, whatever the file at the path had before.
    EXPECT_EQ(0644u, st.st_mode & 07777);
    // Exactly one entry in the folder: no temporary file used for the write is left behind.
    EXPECT_EQ(0, system("test $(ls -A /tmp/out | wc -l) -eq 1"));
    EXPECT_TRUE(reports.empty());
    // A path whose folder does not exist fails; the folder is not created.
    EXPECT_FALSE(parser.saveXMLToFile("/tmp/missing-folder/driver.xml", false));
}

TEST_F(XMLParserSaveTest, LinkAtThePathIsReplacedByAFile) {
    fixture::writeFile("/tmp/target.txt", "precious");
    ASSERT_EQ(0, symlink("/tmp/target.txt", "/tmp/driver.xml"));
    // With links not allowed, a symlink at the final path is replaced by a regular file instead of
    // being written through.
    ASSERT_TRUE(parser.saveXMLToFile("/tmp/driver.xml", false));
    struct stat st;
    ASSERT_EQ(0, lstat("/tmp/driver.xml", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(expected, fixture::readFile("/tmp/driver.xml"));
    // The link's former target keeps its contents.
    EXPECT_EQ("precious", fixture::readFile("/tmp/target.txt"));
}

TEST_F(XMLParserSaveTest, LinkedFolderOnTheWayRefusesTheWrite) {
    fixture::makeDirs("/tmp/real");
    ASSERT_EQ(0, symlink("/tmp/real", "/tmp/linked"));
    // A symlinked directory in the path refuses the write when links are not allowed.
    EXPECT_FALSE(parser.saveXMLToFile("/tmp/linked/driver.xml", false));
    EXPECT_FALSE(fixture::exists("/tmp/real/driver.xml"));
    // Nothing at all is created in the real folder, not even a temporary file.
    EXPECT_EQ(0, system("test -z \"$(ls -A /tmp/real)\""));
}

TEST_F(XMLParserSaveTest, AllowLinksWritesThroughThem) {
    fixture::makeDirs("/tmp/real");
    ASSERT_EQ(0, symlink("/tmp/real", "/tmp/linked"));
    // With links allowed, the linked directory is followed and the file lands in the real folder.
    ASSERT_TRUE(parser.saveXMLToFile("/tmp/linked/driver.xml", true));
    EXPECT_EQ(expected, fixture::readFile("/tmp/real/driver.xml"));

    fixture::writeFile("/tmp/real/target.xml", "old");
    // A relative link at the final name; with links allowed it stays a link and its target takes
    // the new contents.
    ASSERT_EQ(0, symlink("target.xml", "/tmp/real/link.xml"));
    ASSERT_TRUE(parser.saveXMLToFile("/tmp/linked/link.xml", true));
    struct stat st;
    ASSERT_EQ(0, lstat("/tmp/real/link.xml", &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(expected, fixture::readFile("/tmp/real/target.xml"));
}

// A text is already characters: whatever its declaration names, its bytes are read as UTF-8.
// A file's bytes are read in the encoding it declares.
TEST_F(XMLParserTest, TextIsReadAsUtf8WhateverItsDeclarationSays) {
    // Each case declares an encoding but gives UTF-8 bytes; value is what getMapFromNode must
    // return.
    struct Case {
        const char* declared;
        std::string text;   // UTF-8 content under that declaration
        std::string value;  // what the element holds
    };
    // Covers a declaration of a single-byte encoding, one of a two-byte encoding, one that cannot
    // hold "€", and UTF-8 itself.
    const Case cases[] = {
        {"ISO-8859-1", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"UTF-16", "plain", "plain"},
        {"US-ASCII", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"UTF-8", "Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        const std::string xml =
            std::string("<?xml version=\"1.0\" encoding=\"") + c.declared + "\"?>\n<r><n>" + c.text + "</n></r>\n";
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(xml)) << c.declared;
        EXPECT_EQ(c.value, parser.getMapFromNode(parser.getNodeForXQuery("/r"))["n"]) << c.declared;
        std::string out;
        ASSERT_TRUE(parser.getXMLString(out));
        // The saved form always declares UTF-8, whatever the input declared.
        EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <n>" + c.value + "</n>\n</r>\n", out)
            << c.declared;
    }
    // Bytes that are no UTF-8 make no document, whatever the declaration says they are.
    XMLParser latin;
    // 0xE9 alone is not valid UTF-8, so the string is refused even though its declaration says
    // ISO-8859-1.
    EXPECT_FALSE(latin.initWithXMLString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><n>Caf\xE9</n></r>"));
}

TEST_F(XMLParserTest, IsoLatinDocumentIsSavedAsUtf8) {
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r><n>Caf\xE9</n></r>\n";
    fixture::writeFile("/tmp/latin.xml", latin);
    XMLParser parser;
    // Read from a file, the bytes are decoded as declared, so 0xE9 becomes é.
    ASSERT_TRUE(parser.initWithXMLPath("/tmp/latin.xml"));
    EXPECT_EQ("Caf\xC3\xA9", parser.getMapFromNode(parser.getNodeForXQuery("/r"))["n"]);
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <n>Caf\xC3\xA9</n>\n</r>\n";
    for (int round = 0; round < 2; ++round) {  // the second save shows the declaration was restored
        ASSERT_TRUE(parser.saveXMLToFile("/tmp/saved.xml", false));
        EXPECT_EQ(utf8, fixture::readFile("/tmp/saved.xml"));
    }
    std::string text;
    ASSERT_TRUE(parser.getXMLString(text));
    EXPECT_EQ(utf8, text);

    // Used directly, the store keeps the declared encoding and reports it after serialize.
    platform::XmlStore store;
    std::string error;
    ASSERT_TRUE(store.parse(latin, error));
    std::string out;
    ASSERT_TRUE(store.serialize(out));
    EXPECT_EQ("ISO-8859-1", store.declaredEncoding());
}

// Memory running out while a text is read is told apart from a text that is empty.
TEST(XmlTextReadTest, AnEmptyTextIsReadAndATextThatCannotBeReadIsNoEmptyOne) {
    // Covers both a text that reads as empty and one whose read fails, on the same document.
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<ProductInfo><SAPCode>ZLEG</SAPCode><Platform/></ProductInfo>"));
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    std::map<std::string, std::string> map;
    // The two-argument form reports success separately; an empty element maps to "", not to a
    // missing key.
    ASSERT_TRUE(parser.getMapFromNode(root, map));
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"Platform", ""}, {"SAPCode", "ZLEG"}}));
    std::string text = "before";
    // An empty text is a successful read: text is overwritten with "", unlike a failed read.
    ASSERT_TRUE(platform::nodeStringValue(parser.getNodeForXQuery("/ProductInfo/Platform"), text));
    EXPECT_EQ(text, "");

    ODNode code = parser.getNodeForXQuery("/ProductInfo/SAPCode");
    text = "before";
    bool read;
    bool mapped;
    bool readStatically;
    {
        // Every allocation of libxml2's fails.
        fixture::LibxmlAllocationFaults faults(fixture::LibxmlAllocationFaults::kFrom, 1);
        // The three reads run while libxml2 can allocate nothing.
        read = platform::nodeStringValue(code, text);
        mapped = parser.getMapFromNode(root, map);
        readStatically = XMLParser::getMapFromChildren(root, map);
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(text, "before");
    EXPECT_FALSE(mapped);
    EXPECT_FALSE(readStatically);
    // After the failed reads the map holds nothing, not the two entries it held before.
    EXPECT_TRUE(map.empty());
    // A null node from the failed index lookup gives an empty map.
    EXPECT_TRUE(parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(nullptr, 0)).empty());
}

// An uninstall configuration read as the tool reads it: its products found by their path,
// then each one's texts. Whichever allocation of libxml2's is refused (as the system refuses
// it), the reading gives every product with its texts or says memory ran out (std::bad_alloc):
// never a product whose text could not be read, and never a crash inside a lookup.
TEST(XmlTextReadTest, AConfigurationIsReadWholeOrMemoryRanOut) {
    // Twelve products, each with a 300-character BaseVersion, so reading them needs many
    // allocations.
    std::string config = "<UninstallXML><UninstallInfo><Products>";
    for (int i = 0; i < 12; ++i)
        config += "<Product><SAPCode>Z" + std::to_string(i) + "</SAPCode><BaseVersion>" + std::string(300, 'v') +
                  "</BaseVersion></Product>";
    config += "</Products></UninstallInfo></UninstallXML>";
    // False when a product's texts could not be read.
    const auto read = [&config](std::vector<std::map<std::string, std::string>>& products) {
        // Follows the same sequence as the tool: init, path lookup, then each product's map; any
        // failure makes the whole read false.
        XMLParser parser;
        if (!parser.initWithXMLString(config)) return false;
        int count = 0;
        ODNodeList list = parser.getNodeListForXQuery("/UninstallXML/UninstallInfo/Products/Product", &count);
        for (int i = 0; i < count; ++i) {
            std::map<std::string, std::string> product;
            if (!parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(list, i), product)) return false;
            products.push_back(product);
        }
        return true;
    };
    std::vector<std::map<std::string, std::string>> whole;
    ASSERT_TRUE(read(whole));
    ASSERT_EQ(whole.size(), 12u);
    int ranOut = 0;
    // Refuses allocation number n on each pass, moving the refusal one allocation later each time.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        std::vector<std::map<std::string, std::string>> products;
        bool complete = false;
        bool threw = false;
        long allocations;
        {
            // On this pass only allocation n is refused, in the way the system refuses it.
            fixture::LibxmlAllocationFaults faults(fixture::LibxmlAllocationFaults::kOnlyAskingTooMuch, n);
            try {
                complete = read(products);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Read before the fault scope ends, so the count covers the whole read.
            allocations = faults.allocations();
        }
        // Running out of memory must surface as bad_alloc; otherwise the read has to match the
        // complete result.
        if (threw) {
            ++ranOut;
        } else {
            EXPECT_TRUE(complete) << "memory running out taken for a text that cannot be read";
            EXPECT_EQ(products, whole);
        }
        if (allocations < n) break;  // no allocation was refused: every one has been tried
    }
    // At least one refused allocation led to bad_alloc, which shows the faults took effect.
    EXPECT_GT(ranOut, 0);
}

// An element whose text could not be copied is not added: libxml2 then hands back a text node
// without its text, which must not pass for an element with an empty value (a product's name
// left out of the products document).
TEST(XmlTextWriteTest, AnElementWhoseTextCannotBeMadeIsNotAdded) {
    // Adds one element with text under the root on each pass, failing a different allocation each
    // time.
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<ProductInfo/>"));
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    // n counts up until a pass where no allocation was refused.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        ODNode node = nullptr;
        bool added = false;
        bool failedOnce;
        {
            // Only libxml2's nth allocation fails.
            fixture::LibxmlAllocationFaults faults(fixture::LibxmlAllocationFaults::kOnly, n);
            try {
                // Elements added by earlier passes stay under root; each pass checks only the node
                // it added.
                added = parser.addChildToNode("DisplayName", "Quillon", root, &node);
            } catch (const std::bad_alloc&) {
                // Memory running out is told as such: the element is not added either.
            }
            // True if allocation n happened and was refused on this pass.
            failedOnce = faults.failed();
        }
        // Any element that was added must carry its full text.
        if (added) {
            std::string text;
            EXPECT_TRUE(platform::nodeStringValue(node, text));
            EXPECT_EQ(text, "Quillon");
        }
        // With no refusal the add must succeed, and every earlier allocation has been tried, so
        // the loop ends.
        if (!failedOnce) {
            EXPECT_TRUE(added);
            break;
        }
    }
}

// The installed-products document as its writers build it: elements streamed out one product at
// a time, with texts long enough to make the output buffer grow. False when an element could
// not be added or the text not taken.
bool buildProductsDocument(std::string& out) {
    // A fresh parser each time, so each faulted run builds from nothing.
    XMLParser parser;
    ODNode root = nullptr;
    if (!parser.initWithXMLString("<ProductsInfo></ProductsInfo>") || !parser.getRootNode(&root)) return false;
    // Called after root is obtained and before any product is added; finishRootChildren closes
    // each product in turn.
    parser.streamRootChildren();
    for (const char* code : {"ZPHO", "ZILL", "ZLEG"}) {
        ODNode product = nullptr;
        if (!parser.addChildToNode("ProductInfo", "", root, &product) ||
            !parser.addChildToNode("SAPCode", code, product) ||
            !parser.addChildToNode("Platform", "macuniversal", product) ||
            !parser.addChildToNode("DisplayName", std::string(6000, 'n') + " \xc3\xa9 & <", product))
            return false;
        // Runs once per product, after all four of its elements are in place.
        parser.finishRootChildren();
    }
    // Leaves the result in out only if the whole document could be taken.
    return parser.takeXMLString(out);
}

// Whichever allocation of libxml2's is refused while the document is built and written, the
// result is the whole document or a failure (false, or std::bad_alloc), never an element
// written without its text or a text without its last bytes.
TEST(XmlShortResultTest, ARefusedAllocationNeverGivesAShortDocument) {
    // The reference output, built with no faults.
    std::string whole;
    ASSERT_TRUE(buildProductsDocument(whole));
    ASSERT_NE(whole.find("<Platform>macuniversal</Platform>"), std::string::npos) << whole;

    int failures = 0;
    long refuseAt = 1;
    // Each pass refuses one allocation number, counting up until the build no longer reaches that
    // number.
    for (;; ++refuseAt) {
        SCOPED_TRACE(refuseAt);
        std::string out;
        bool built = false;
        long allocations;
        {
            // libxml2's allocation number refuseAt is refused as the system refuses it: the
            // allocators the tool installed are asked for more than there is.
            fixture::LibxmlAllocationFaults faults(fixture::LibxmlAllocationFaults::kOnlyAskingTooMuch, refuseAt);
            try {
                built = buildProductsDocument(out);
            } catch (const std::bad_alloc&) {}
            allocations = faults.allocations();
        }
        // Any success must produce the reference output byte for byte.
        if (built) {
            EXPECT_EQ(out, whole);
        } else {
            ++failures;
        }
        // allocations counts the build's allocations; when it is below refuseAt, the number was
        // never reached.
        if (allocations < refuseAt) break;  // no allocation was refused: every one has been tried
    }
    EXPECT_GT(failures, 0);
    // Fewer passes would mean the fault counter saw fewer allocations than the build makes.
    EXPECT_GT(refuseAt, 30) << "the document was built with fewer allocations than it takes";
}

}  // namespace
