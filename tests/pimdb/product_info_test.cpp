/*
 * Tests QZ::xmlSafeText, which turns any byte string into text an XML document can carry. Each
 * case checks the exact output, then writes it as a DisplayName element through XMLParser and
 * reads the document back to confirm the text survives unchanged. The expected values show that
 * bytes which cannot be carried become a replacement character, one per offending byte. Markup
 * characters are kept, for the writer to escape. A second test covers cutting text that exceeds
 * QZ::kMaxXmlTextBytes.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pimdb/product_info.h"
#include "utils/xml_parser.h"

namespace {

// The UTF-8 encoding of U+FFFD, the Unicode replacement character.
const std::string kFFFD = "\xEF\xBF\xBD";

struct SafeTextCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const SafeTextCase& c, std::ostream* os) { *os << c.name; }

class XmlSafeTextTest : public ::testing::TestWithParam<SafeTextCase> {};

// The result is what is expected, and it stands in a document that reads back to it.
TEST_P(XmlSafeTextTest, ReplacesWhatXmlCannotCarry) {
    const std::string safe = QZ::xmlSafeText(GetParam().text);
    EXPECT_EQ(safe, GetParam().expected);

    XMLParser parser;
    ODNode root = nullptr;
    // The document starts with an empty ProductsInfo root, to which the safe text is added as a
    // child.
    ASSERT_TRUE(parser.initWithXMLString("<ProductsInfo></ProductsInfo>") && parser.getRootNode(&root));
    ASSERT_TRUE(parser.addChildToNode("DisplayName", safe, root));
    std::string xml;
    ASSERT_TRUE(parser.getXMLString(xml));
    XMLParser reread;
    ASSERT_TRUE(reread.initWithXMLString(xml));
    // The reread map of the root's children must return exactly the safe text, so serialising and
    // parsing changed nothing.
    EXPECT_EQ(reread.getMapFromNode(reread.getNodeForXQuery("/ProductsInfo"))["DisplayName"], safe);
}

// Replacements are counted per byte: the truncated two-byte tail gives two, a surrogate's three
// bytes give three, and the two six-byte non-characters give six.
const SafeTextCase kCases[] = {
    {"PlainTextUnchanged", "Ombix Phozo 2025", "Ombix Phozo 2025"},
    {"TabLineFeedReturnKept", "a\tb\nc\rd", "a\tb\nc\rd"},
    {"MarkupCharactersKept", "<a & 'b'>", "<a & 'b'>"},
    {"MultiByteKept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84"},
    {"ControlBytes",
     std::string("a\x01"
                 "b\x1F"
                 "c",
                 5),
     "a" + kFFFD + "b" + kFFFD + "c"},
    {"NulByte", std::string("a\0b", 3), "a" + kFFFD + "b"},
    {"LoneContinuationAndInvalidLead",
     "a\x80"
     "b\xFF"
     "c",
     "a" + kFFFD + "b" + kFFFD + "c"},
    {"TruncatedSequenceAtTheEnd", "ab\xE2\x82", "ab" + kFFFD + kFFFD},
    {"OverlongSlash", "\xC0\xAF", kFFFD + kFFFD},
    {"Surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
    {"NonCharactersFFFEAndFFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
    {"BeyondU10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
};

INSTANTIATE_TEST_SUITE_P(Cases, XmlSafeTextTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SafeTextCase>& info) { return info.param.name; });

// A text over the reader's limit is cut to whole characters within it.
TEST(XmlSafeTextLimitTest, LongTextIsCutAtAWholeCharacter) {
    // The three-byte character would start one byte before the limit and end past it, so it is
    // dropped with the tail rather than split.
    const std::string text = std::string(QZ::kMaxXmlTextBytes - 1, 'a') + "\xE2\x82\xAC" + "tail";
    EXPECT_EQ(QZ::xmlSafeText(text), std::string(QZ::kMaxXmlTextBytes - 1, 'a'));
    const std::string exact(QZ::kMaxXmlTextBytes, 'b');
    // Text of exactly kMaxXmlTextBytes bytes is kept whole.
    EXPECT_EQ(QZ::xmlSafeText(exact), exact);
    // Each control byte becomes three bytes, so the result must be cut; a size that is a multiple
    // of 3 shows no replacement was split.
    const std::string replaced = std::string(QZ::kMaxXmlTextBytes, '\x01');
    const std::string safe = QZ::xmlSafeText(replaced);
    EXPECT_LE(safe.size(), QZ::kMaxXmlTextBytes);
    EXPECT_EQ(safe.size() % 3, 0u);
}

}  // namespace
