// The XML form of property lists: what lists are written in (UTF-8 with or without a byte-order
// mark, UTF-16 either way round, a document type line, comments, CDATA, character references)
// reads, and what could make a parser stall, unfold or fetch is refused at the cost of the
// list's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/info_plist.h"
#include "tests/fixtures/plist_shapes.h"
#include "tests/fixtures/plist_wide_shapes.h"

namespace {

using platform::PlistRead;

const std::string kDoctype =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// The body every list of the reading cases holds, with `head` (declaration, document type)
// before it.
std::string sampleList(const std::string& head) {
    return head +
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<!-- a comment --><?a-processing instruction?>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.ombix.Reader</string>\n"
           "\t<key>CFBundleName</key>\n\t<string>R&#xE9;ader &#x1F4C4; &amp; <![CDATA[<Co> & ]]>\xC3\xA9</string>\n"
           "\t<key>CFBundleDocumentTypes</key>\n\t<array><dict><key>CFBundleTypeRole</key><string>Viewer</string>"
           "<key>CFBundleTypeExtensions</key><array><string>pdf</string></array></dict></array>\n"
           "</dict>\n</plist>\n";
}

// `text` (ASCII and UTF-8) in UTF-16 with a byte-order mark, little- or big-endian.
std::string utf16(const std::string& text, bool little) {
    std::u32string codes;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        codes += code;
        i += length;
    }
    std::string out;
    auto unit = [&](unsigned u) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        out += little ? low : high;
        out += little ? high : low;
    };
    unit(0xFEFF);
    for (char32_t code : codes) {
        if (code < 0x10000) {
            unit(code);
        } else {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return out;
}

struct Answers {
    PlistRead result;
    platform::PlistFacts facts;
};

Answers read(const std::string& bytes) {
    platform::PlistQuery query;
    query.keys = {"CFBundleIdentifier", "CFBundleName"};
    query.extension = "pdf";
    Answers answers;
    answers.result = platform::parsePropertyList(bytes, query, answers.facts);
    return answers;
}

TEST(PlistXmlTest, ListsReadInEveryFormTheyAreWrittenIn) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string utf16Declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"UTF-8", sampleList(declaration + kDoctype)},
        {"UTF-8 without a declaration or document type", sampleList("")},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + sampleList(declaration + kDoctype)},
        {"UTF-16, little-endian", utf16(sampleList(utf16Declaration + kDoctype), true)},
        {"UTF-16, big-endian", utf16(sampleList(utf16Declaration + kDoctype), false)},
        {"UTF-16 without a declaration", utf16(sampleList(""), true)},
        {"a document type with an empty internal subset", sampleList(declaration + "<!DOCTYPE plist []>\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answers answers = read(c.bytes);
        ASSERT_EQ(PlistRead::kRead, answers.result);
        ASSERT_EQ(2u, answers.facts.values.size());
        EXPECT_EQ("com.ombix.Reader", answers.facts.values[0].text);
        EXPECT_EQ(
            "R\xC3\xA9"
            "ader \xF0\x9F\x93\x84 & <Co> & \xC3\xA9",
            answers.facts.values[1].text);
        EXPECT_EQ(platform::kRoleViewer, answers.facts.extensionRoles);
    }
}

// A few attributes and namespace declarations, as a hand-edited list may carry, change nothing:
// a name with a prefix is a name of its own, not the element of that local name.
TEST(PlistXmlTest, AttributesAndNamespacesChangeNothing) {
    const Answers answers = read(
        "<plist version=\"1.0\" xmlns=\"urn:a\" xmlns:p=\"urn:b\"><dict a=\"1\" b='2'>"
        "<key p:x=\"y\">CFBundleIdentifier</key><string xml:space=\"preserve\">com.ombix.Reader</string>"
        "<key>CFBundleName</key><p:string>not a string</p:string></dict></plist>");
    ASSERT_EQ(PlistRead::kRead, answers.result);
    EXPECT_EQ("com.ombix.Reader", answers.facts.values[0].text);
    EXPECT_FALSE(answers.facts.values[1].found);
}

// What the reader passes over: lists that would make a parser unfold text, fetch a file, stall
// on one element or take more memory than their size allows. Each is refused (never failed:
// nothing ran out), quickly, whatever its size.
TEST(PlistXmlTest, ListsThatCouldUnfoldFetchOrStallAreRefused) {
    const std::string body = "<plist><dict><key>CFBundleIdentifier</key><string>x</string></dict></plist>";
    auto nested = [](int depth) {
        std::string xml = "<plist><dict><key>Deep</key>";
        for (int i = 0; i < depth; ++i) xml += "<array>";
        for (int i = 0; i < depth; ++i) xml += "</array>";
        return xml + "</dict></plist>";
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"an entity declared", "<!DOCTYPE plist [<!ENTITY e \"x\">]>" + body},
        {"a parameter entity declared", "<!DOCTYPE plist [<!ENTITY % e \"x\">]>" + body},
        {"an external entity declared",
         "<!DOCTYPE plist [<!ENTITY e SYSTEM \"/etc/passwd\">]><plist><dict><key>A</key><string>&e;</string>"
         "</dict></plist>"},
        {"default attributes declared", "<!DOCTYPE plist [<!ATTLIST key a CDATA \"value\">]>" + body},
        {"an entity of a document type never loaded",
         kDoctype + "<plist><dict><key>CFBundleIdentifier</key><string>&e;</string></dict></plist>"},
        {"an undeclared entity", "<plist><dict><key>CFBundleIdentifier</key><string>&e;</string></dict></plist>"},
        {"an encoding the reader does not know", "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?>" + body},
        {"elements 258 deep", nested(256)},
        {"200000 attributes on one key", fixture::xmlManyAttributes(200000)},
        {"200000 namespace declarations on one element", fixture::xmlManyNamespaces(200000)},
        {"one element name of 1 MiB", "<plist><dict><key>A</key><" + std::string(1 << 20, 'n') + "/></dict></plist>"},
        {"nested 240000 deep", fixture::xmlNestedList(240000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlistRead::kRefused, read(c.bytes).result);
    }
    // The limits themselves read: 257 deep, and a few hundred attributes.
    EXPECT_EQ(PlistRead::kRead, read(nested(255)).result);
    const Answers wide = read(fixture::xmlManyAttributes(300));
    EXPECT_EQ(PlistRead::kRead, wide.result);
    EXPECT_EQ("com.example.wide", wide.facts.values[0].text);
}

}  // namespace
