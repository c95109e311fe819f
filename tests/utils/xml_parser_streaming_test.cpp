// Large documents without whole trees: a document built with its finished root children
// written out as it goes gives exactly the text of the same document built whole, and a
// document read as a stream hands over each root child as the document's tree holds it, in
// order, and refuses what the tree refuses.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "utils/xml_parser.h"

namespace {

// Adds `count` product elements to the root, each with nested children and texts that need
// escaping or are not ASCII.
void buildProducts(XMLParser& parser, int count) {
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    for (int i = 0; i < count; ++i) {
        ODNode info = nullptr;
        ASSERT_TRUE(parser.addChildToNode("ProductInfo", "", root, &info));
        ASSERT_TRUE(parser.addChildToNode("SAPCode", "P" + std::to_string(i), info));
        ASSERT_TRUE(parser.addChildToNode("DisplayName", "Caf\xc3\xa9 & <Co> \"" + std::to_string(i) + "\"", info));
        ASSERT_TRUE(parser.addChildToNode("Empty", "", info));
        ODNode modules = nullptr;
        ASSERT_TRUE(parser.addChildToNode("Modules", "", info, &modules));
        for (int m = 0; m < i % 3; ++m) {
            ODNode module = nullptr;
            ASSERT_TRUE(parser.addChildToNode("Module", "", modules, &module));
            ASSERT_TRUE(parser.addChildToNode("Id", "m" + std::to_string(m), module));
        }
        parser.finishRootChildren();
    }
}

std::string wholeText(int count) {
    XMLParser parser;
    EXPECT_TRUE(parser.initWithXMLString("<ProductsInfo></ProductsInfo>"));
    buildProducts(parser, count);
    std::string text;
    EXPECT_TRUE(parser.getXMLString(text));
    return text;
}

TEST(XMLParserSpillTest, SpilledAndTakenTextIsTheWholeDocumentsText) {
    for (int count : {0, 1, 2, 7}) {
        SCOPED_TRACE(count);
        const std::string expected = wholeText(count);

        XMLParser spilled;
        ASSERT_TRUE(spilled.initWithXMLString("<ProductsInfo></ProductsInfo>"));
        spilled.streamRootChildren();
        buildProducts(spilled, count);
        std::string looked;
        ASSERT_TRUE(spilled.getXMLString(looked));
        EXPECT_EQ(looked, expected);
        std::string taken;
        ASSERT_TRUE(spilled.takeXMLString(taken));
        EXPECT_EQ(taken, expected);

        XMLParser whole;
        ASSERT_TRUE(whole.initWithXMLString("<ProductsInfo></ProductsInfo>"));
        buildProducts(whole, count);
        std::string takenWhole;
        ASSERT_TRUE(whole.takeXMLString(takenWhole));
        EXPECT_EQ(takenWhole, expected);
    }
}

// Root children of every shape the records can take (nested elements, mixed text and
// elements, empty elements and texts, bytes that are escaped or not UTF-8, nesting deeper than
// the indentation goes): written out one by one, they give the text the serialiser gives the
// whole document.
void buildRandomChildren(XMLParser& parser, std::mt19937& random, bool finishEach) {
    const std::vector<std::string> names = {"ProductInfo", "A", "Name", "Modules", "p.q-r_s"};
    const std::string bytes = std::string("ab <>&\r\n\t'\"\x01\x7f\xc3\xa9\xff") + '\xe2';
    const auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const auto value = [&]() {
        std::string text;
        const std::size_t length = pick(4) == 0 ? 0 : pick(12);
        for (std::size_t i = 0; i < length; ++i) text += bytes[pick(bytes.size())];
        return text;
    };
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    const std::size_t children = pick(4);
    for (std::size_t c = 0; c < children; ++c) {
        std::vector<ODNode> open;
        ODNode top = nullptr;
        ASSERT_TRUE(parser.addChildToNode(names[pick(names.size())], value(), root, &top));
        open.push_back(top);
        const std::size_t nodes = pick(3) == 0 ? 40 : pick(10);
        for (std::size_t n = 0; n < nodes; ++n) {
            ODNode node = nullptr;
            ODNode parent = open[pick(3) == 0 ? open.size() - 1 : pick(open.size())];
            ASSERT_TRUE(parser.addChildToNode(names[pick(names.size())], value(), parent, &node));
            open.push_back(node);
        }
        if (finishEach) parser.finishRootChildren();
    }
    // One record nested deeper than the indentation's limit, text at its bottom.
    ODNode node = root;
    for (int depth = 0; depth < 40; ++depth) ASSERT_TRUE(parser.addChildToNode("Deep", "", node, &node));
    ASSERT_TRUE(parser.addChildToNode("Leaf", "x<y", node));
    if (finishEach) parser.finishRootChildren();
}

TEST(XMLParserSpillTest, RecordsOfEveryShapeAreWrittenAsTheWholeDocumentIs) {
    // The document of `seed` looked at whole, taken after being written out child by child,
    // or taken at once.
    enum class Way { Whole, WrittenOut, TakenAtOnce };
    const auto text = [](unsigned seed, Way way) {
        std::mt19937 random(seed);
        XMLParser parser;
        EXPECT_TRUE(parser.initWithXMLString("<ProductsInfo></ProductsInfo>"));
        if (way == Way::WrittenOut) parser.streamRootChildren();
        buildRandomChildren(parser, random, way == Way::WrittenOut);
        std::string out;
        EXPECT_TRUE(way == Way::Whole ? parser.getXMLString(out) : parser.takeXMLString(out));
        return out;
    };
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        const std::string expected = text(seed, Way::Whole);
        ASSERT_EQ(text(seed, Way::WrittenOut), expected);
        ASSERT_EQ(text(seed, Way::TakenAtOnce), expected);
    }
}

// Only finishRootChildren writes out and frees: an element added to the root earlier is still
// whole, and can still be added to, however many root children come after it.
TEST(XMLParserSpillTest, AddingToTheRootFreesNothingUntilTheChildrenAreFinished) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<ProductsInfo></ProductsInfo>"));
    parser.streamRootChildren();
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    ODNode first = nullptr;
    ASSERT_TRUE(parser.addChildToNode("ProductInfo", "", root, &first));
    ASSERT_TRUE(parser.addChildToNode("ProductInfo", "", root));
    ASSERT_TRUE(parser.addChildToNode("SAPCode", "LATE", first));
    EXPECT_EQ(parser.getMapFromNode(first).at("SAPCode"), "LATE");
    parser.finishRootChildren();
    std::string text;
    ASSERT_TRUE(parser.takeXMLString(text));
    EXPECT_NE(text.find("<SAPCode>LATE</SAPCode>"), std::string::npos) << text;
}

TEST(XMLParserSpillTest, RootWithAttributesIsWrittenWholeAndKept) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<ProductsInfo kind=\"all\"><ProductInfo>x</ProductInfo></ProductsInfo>"));
    parser.streamRootChildren();
    ODNode root = nullptr;
    ASSERT_TRUE(parser.getRootNode(&root));
    ASSERT_TRUE(parser.addChildToNode("ProductInfo", "y", root));
    parser.finishRootChildren();
    std::string expected;
    ASSERT_TRUE(parser.getXMLString(expected));
    EXPECT_NE(expected.find("kind=\"all\""), std::string::npos);
    EXPECT_NE(expected.find("<ProductInfo>x</ProductInfo>"), std::string::npos);
    std::string taken;
    ASSERT_TRUE(parser.takeXMLString(taken));
    EXPECT_EQ(taken, expected);
}

// What the document's tree and getMapFromChildren make of a document: per root child its name
// and its map, the first of repeated names winning. The reference the stream is read against.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> readAsTrees(const std::string& text,
                                                                                    std::string& rootName) {
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> seen;
    XMLParser tree;
    ODNode root = nullptr;
    EXPECT_TRUE(tree.initWithXMLString(text) && tree.getRootNode(&root) && root != nullptr);
    int count = 0;
    ODNodeList children = tree.getNodeListForXQuery("/*/*", &count);
    // The stream names the root with its first child.
    if (count > 0) rootName = XMLParser::getNodeName(root);
    for (int i = 0; i < count; ++i) {
        ODNode child = tree.getNodeAtIndexFromNodeList(children, i);
        std::map<std::string, std::string> map;
        EXPECT_TRUE(XMLParser::getMapFromChildren(child, map));
        seen.emplace_back(XMLParser::getNodeName(child), map);
    }
    return seen;
}

std::vector<std::pair<std::string, std::map<std::string, std::string>>> readAsRecords(const std::string& text,
                                                                                      std::string& rootName) {
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> seen;
    EXPECT_TRUE(XMLParser::forEachRecordOfRoot(
        text, [&](const std::string& root, const std::string& name, const XMLParser::RecordFields& fields) {
            rootName = root;
            std::map<std::string, std::string> map;
            for (const auto& field : fields) map.emplace(field.first, field.second);
            seen.emplace_back(name, map);
        }));
    return seen;
}

TEST(XMLParserStreamTest, HandsOverEachRootChildInOrder) {
    std::string rootName;
    const auto seen = readAsRecords(wholeText(5), rootName);
    EXPECT_EQ(rootName, "ProductsInfo");
    ASSERT_EQ(seen.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].first, "ProductInfo");
        EXPECT_EQ(seen[i].second.at("SAPCode"), "P" + std::to_string(i));
        EXPECT_EQ(seen[i].second.at("DisplayName"), "Caf\xc3\xa9 & <Co> \"" + std::to_string(i) + "\"");
        EXPECT_EQ(seen[i].second.at("Empty"), "");
    }
    EXPECT_EQ(seen[2].second.at("Modules"), "m0m1");
}

// `depth` elements, one inside the other, the innermost holding `text`.
std::string nested(int depth, const std::string& text) {
    std::string open;
    std::string close;
    for (int i = 0; i < depth; ++i) {
        open += "<D>";
        close += "</D>";
    }
    return open + text + close;
}

TEST(XMLParserStreamTest, RecordsReadAsTheirTreesWouldBe) {
    const std::string longText(100000, 'x');
    const std::vector<std::string> documents = {
        wholeText(0),
        wholeText(7),
        "<ProductsInfo/>",
        "<ProductsInfo><ProductInfo/><ProductInfo></ProductInfo></ProductsInfo>",
        "<ProductsInfo><ProductInfo><SAPCode>A</SAPCode><SAPCode>B</SAPCode><Empty/></ProductInfo></ProductsInfo>",
        // Text, comments and instructions straight under a record have no name; below a field,
        // only text and CDATA count, at any depth.
        "<ProductsInfo><ProductInfo>loose<!-- c --><?pi x?><Name>a<!-- c -->b<?pi y?>c</Name></ProductInfo>"
        "</ProductsInfo>",
        "<ProductsInfo><ProductInfo><Name><![CDATA[<raw> & ]]>&amp;&#233;&lt;<i>it</i></Name></ProductInfo>"
        "</ProductsInfo>",
        "<ProductsInfo>\n  <ProductInfo>\n    <Name>  spaced  </Name>\n    <Blank>   </Blank>\n"
        "    <Deep><A>\n</A> <B>b</B></Deep>\n  </ProductInfo>\n</ProductsInfo>\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root xmlns:p=\"urn:p\"><p:Other><p:F>v</p:F></p:Other>"
        "<ProductInfo a=\"1\"><F b=\"2\">w</F></ProductInfo></Root>",
        "<ProductsInfo><ProductInfo><Long>" + longText +
            "</Long><After>&amp;</After></ProductInfo>"
            "<ProductInfo><Long>" +
            longText + "&amp;" + longText + "</Long></ProductInfo></ProductsInfo>",
        // Blank text below a field is kept or dropped as a tree keeps or drops it: by what the
        // element holds so far, what follows, comments, CDATA and xml:space.
        "<R><P><F>  <!-- c -->  <A/>  </F><G><![CDATA[x]]>   <A/>   </G><H>t   <A/>   </H>"
        "<I><A/>   t</I><J><?pi?>   <A/></J><K>&#32;  <A/></K><L>  &amp;  <A/></L></P></R>",
        "<R><P><F xml:space=\"preserve\">   <A/>   </F><G><A xml:space=\"default\">  <B/>  </A></G>"
        "<H>\r\n  <A/>\r\n</H></P></R>",
        "<R><P><F>" + std::string(5000, ' ') + "<A/>" + std::string(5000, ' ') + "</F><G>" + std::string(4090, ' ') +
            "<A/>  x</G></P></R>",
        "<R><P xml:id=\"a\"><F xml:id=\"b&#99;\">v</F><G xml:id=\"&#100;\"/></P></R>",
        "<R>" + nested(255, "x") + "</R>",
        // An xml:id that is no name, or one given twice, is a validity finding: neither reader
        // validates, so both read the document.
        "<R><P xml:id=\"1 2\"><F>a</F></P></R>",
        "<R><P xml:id=\"a\"/><P><F xml:id=\"&#97;\"/></P></R>",
        "<ProductsInfo><ProductInfo><SAPCode>A</SAPCode><FerroxConfig xml:id=\"cfg\"><HostID>a</HostID>"
        "</FerroxConfig></ProductInfo><ProductInfo><SAPCode>B</SAPCode><ZypPluginConfig xml:id=\"cfg\"/>"
        "</ProductInfo></ProductsInfo>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text.substr(0, 200));
        std::string treeRoot, recordRoot;
        const auto trees = readAsTrees(text, treeRoot);
        const auto records = readAsRecords(text, recordRoot);
        EXPECT_EQ(recordRoot, treeRoot);
        EXPECT_EQ(records, trees);
    }
}

TEST(XMLParserStreamTest, RefusesWhatTheTreeReaderRefuses) {
    const std::vector<std::string> refused = {
        "",
        "not xml",
        "<ProductsInfo><ProductInfo><SAPCode>A</SAPCode></ProductInfo><ProductInfo>",
        "<ProductsInfo><ProductInfo><SAPCode>A</Name></ProductInfo></ProductsInfo>",
        "<ProductsInfo><ProductInfo><SAPCode>&undefined;</SAPCode></ProductInfo></ProductsInfo>",
        "<ProductsInfo><ProductInfo><SAPCode>A</SAPCode></ProductInfo></ProductsInfo><Second/>",
        "<?xml version=\"1.0\"?><!DOCTYPE ProductsInfo [<!ENTITY e \"A\">]>"
        "<ProductsInfo><ProductInfo><SAPCode>&e;</SAPCode></ProductInfo></ProductsInfo>",
        "<?xml version=\"1.0\"?><!DOCTYPE ProductsInfo [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<ProductsInfo><ProductInfo><SAPCode>&e;</SAPCode></ProductInfo></ProductsInfo>",
        // A tree refuses a document nested deeper than its limit.
        "<R>" + nested(300, "") + "</R>",
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(XMLParser::forEachRecordOfRoot(text, [&](const std::string&, const std::string&,
                                                              const XMLParser::RecordFields&) {
        })) << text;
        XMLParser tree;
        EXPECT_FALSE(tree.initWithXMLString(text)) << text;
    }
}

// libxml2's tree builder gives up on a text of more than ten million bytes and says memory
// ran out; the records are read without a tree, so such a field is read whole.
TEST(XMLParserStreamTest, AFieldOfMoreThanTenMillionBytesIsRead) {
    const std::string value(11 * 1000 * 1000, 'x');
    std::size_t read = 0;
    EXPECT_TRUE(XMLParser::forEachRecordOfRoot(
        "<ProductsInfo><ProductInfo><Long>" + value + "</Long></ProductInfo></ProductsInfo>",
        [&](const std::string&, const std::string&, const XMLParser::RecordFields& fields) {
            ASSERT_EQ(fields.size(), 1u);
            EXPECT_TRUE(fields[0].second == value);  // not printed: eleven million bytes
            read += fields[0].second.size();
        }));
    EXPECT_EQ(read, value.size());
}

TEST(XMLParserStreamTest, NamesEachChildWithItsPrefixAndNothingElse) {
    std::vector<std::string> names;
    ASSERT_TRUE(XMLParser::forEachRecordOfRoot(
        "<Root xmlns:p=\"urn:p\"><ProductInfo/><p:Other/></Root>",
        [&](const std::string&, const std::string& name, const XMLParser::RecordFields&) { names.push_back(name); }));
    EXPECT_EQ(names, (std::vector<std::string>{"ProductInfo", "p:Other"}));
    EXPECT_EQ(XMLParser::getNodeName(nullptr), "");
}

TEST(XMLParserStreamTest, RootWithoutChildrenVisitsNothing) {
    int visits = 0;
    EXPECT_TRUE(XMLParser::forEachRecordOfRoot(
        "<ProductsInfo/>", [&](const std::string&, const std::string&, const XMLParser::RecordFields&) { ++visits; }));
    EXPECT_EQ(visits, 0);
}

}  // namespace
