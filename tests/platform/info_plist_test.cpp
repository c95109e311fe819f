#include "platform/info_plist.h"
#include "platform/plist_formats.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/failing_new.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/plist_samples.h"
#include "tests/fixtures/plist_shapes.h"
#include "tests/fixtures/plist_wide_shapes.h"
#include "tests/fixtures/plist_writer.h"

namespace {

using fixture::plistArray;
using fixture::plistBoolean;
using fixture::plistDict;
using fixture::plistInteger;
using fixture::plistString;
using platform::PlistRead;

// A read as the tests here make it: the keys the lists below hold, and one extension.
struct Answers {
    platform::PlistQuery query;
    platform::PlistFacts facts;

    explicit Answers(const std::string& extension = "pdf") {
        query.keys = {"CFBundleIdentifier",
                      "CFBundleVersion",
                      "CFBundleName",
                      "CFBundleExecutable",
                      "A",
                      "B",
                      "C",
                      "A&B",
                      "Empty",
                      "Spaces",
                      "a",
                      "\xC3\xA9xk",
                      std::string(256 * 1024, 'k')};
        query.extension = extension;
    }
    // The keys found, with their texts.
    std::map<std::string, std::string> strings() const {
        std::map<std::string, std::string> found;
        for (std::size_t i = 0; i < facts.values.size() && i < query.keys.size(); ++i)
            if (facts.values[i].found) found[query.keys[i]] = facts.values[i].text;
        return found;
    }
    std::string value(const std::string& key) const {
        const auto all = strings();
        const auto it = all.find(key);
        return it == all.end() ? std::string() : it->second;
    }
    unsigned roles() const { return facts.extensionRoles; }
};

PlistRead parse(const std::string& bytes, Answers& answers) {
    return platform::parsePropertyList(bytes, answers.query, answers.facts);
}

bool readFile(const std::string& path, Answers& answers) {
    return platform::readPropertyList(path, answers.query, answers.facts);
}

// Answers no read gave: a read that fails leaves them so.
Answers keptMarker() {
    Answers info;
    info.facts.values.assign(1, platform::PlistText{true, "yes"});
    info.facts.extensionRoles = platform::kRoleShell;
    return info;
}

// An information dictionary as bundles hold them: what the tool reads among what it passes over.
fixture::PlistValue sampleList() {
    return plistDict({
        {"CFBundleIdentifier", plistString("com.ombix.Reader")},
        {"CFBundleVersion", plistString("3.104.2001")},
        {"CFBundleName", plistString("Ombix R\xC3\xA9"
                                     "ader \xF0\x9F\x93\x84")},  // é and a character beyond the BMP
        {"LSMinimumSystemVersion", plistInteger(10)},
        {"NSHighResolutionCapable", plistBoolean(true)},
        {"Nested", plistDict({{"CFBundleIdentifier", plistString("not the top")}})},
        {"CFBundleDocumentTypes",
         plistArray({
             plistDict(
                 {{"CFBundleTypeRole", plistString("Editor")},
                  {"CFBundleTypeExtensions", plistArray({plistString("pdf"), plistInteger(1), plistString("PDF")})}}),
             plistString("not an entry"),
             plistDict({{"CFBundleTypeRole", plistString("Viewer")}, {"CFBundleTypeName", plistString("Editor")}}),
             plistDict({{"CFBundleTypeRole", plistInteger(3)}, {"CFBundleTypeExtensions", plistString("pdf")}}),
         })},
        {"CFBundleExecutable", plistString("Reader & <Co>")},
    });
}

void expectSample(const Answers& info) {
    EXPECT_EQ(info.strings(), (std::map<std::string, std::string>{
                                  {"CFBundleExecutable", "Reader & <Co>"},
                                  {"CFBundleIdentifier", "com.ombix.Reader"},
                                  {"CFBundleName",
                                   "Ombix R\xC3\xA9"
                                   "ader \xF0\x9F\x93\x84"},
                                  {"CFBundleVersion", "3.104.2001"},
                              }));
    // Only the first entry lists the extension; the third names it by a string, not an array.
    EXPECT_EQ(platform::kRoleEditor, info.roles());
}

TEST(InfoPlistTest, ReadsXmlAndBinaryLists) {
    for (bool binary : {false, true}) {
        fixture::writeInfoPlist("/tmp/Info.plist",
                                {{"CFBundleIdentifier", "com.ombix.Reader"}, {"CFBundleVersion", "3.104.2001"}}, binary,
                                {"pdf", "PDF"});
        Answers info;
        ASSERT_TRUE(readFile("/tmp/Info.plist", info)) << binary;
        EXPECT_EQ("com.ombix.Reader", info.value("CFBundleIdentifier"));
        EXPECT_EQ("3.104.2001", info.value("CFBundleVersion"));
        EXPECT_EQ("", info.value("CFBundleName"));
        EXPECT_EQ(platform::kRoleEditor, info.roles());
        Answers other("ai");
        ASSERT_TRUE(readFile("/tmp/Info.plist", other)) << binary;
        EXPECT_EQ(0u, other.roles());
    }
}

TEST(InfoPlistTest, ReadsTheTopLevelStringsAndDocumentTypesOfBothForms) {
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        const fixture::PlistValue list = sampleList();
        Answers info;
        ASSERT_EQ(PlistRead::kRead, parse(binary ? fixture::binaryPlist(list) : fixture::xmlPlist(list), info));
        expectSample(info);
        Answers upper("PDF");
        ASSERT_EQ(PlistRead::kRead, parse(binary ? fixture::binaryPlist(list) : fixture::xmlPlist(list), upper));
        EXPECT_EQ(platform::kRoleEditor, upper.roles());
    }
}

// A key named twice: the last entry decides, whatever its kind, as in a dictionary loaded from
// the list.
TEST(InfoPlistTest, TheLastEntryOfAKeyDecides) {
    const fixture::PlistValue list = plistDict({
        {"CFBundleVersion", plistString("1.0")},
        {"CFBundleName", plistString("First")},
        {"CFBundleDocumentTypes", plistArray({plistDict({{"CFBundleTypeRole", plistString("Editor")}})})},
        {"CFBundleVersion", plistString("2.0")},
        {"CFBundleName", plistInteger(2)},
        {"CFBundleDocumentTypes", plistArray({plistDict({{"CFBundleTypeRole", plistString("Viewer")},
                                                         {"CFBundleTypeExtensions", plistArray({plistString("txt")})},
                                                         {"CFBundleTypeRole", plistString("Editor")}})})},
    });
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        Answers info("txt");
        ASSERT_EQ(PlistRead::kRead, parse(binary ? fixture::binaryPlist(list) : fixture::xmlPlist(list), info));
        EXPECT_EQ(info.strings(), (std::map<std::string, std::string>{{"CFBundleVersion", "2.0"}}));
        EXPECT_EQ(platform::kRoleEditor, info.roles());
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
    Answers info;
    ASSERT_TRUE(readFile("/tmp/Info.plist", info));
    EXPECT_EQ("Ombix Reader", info.value("CFBundleName"));
    EXPECT_EQ(0u, info.strings().count("CFBundleVersion"));  // not a string
    EXPECT_EQ(0u, info.roles());                             // the one entry lists no extension
}

// Texts of the XML form: character references, the predefined entities, CDATA, an empty string
// and a second encoding all read as the text they stand for.
TEST(InfoPlistTest, XmlTextsReadAsWritten) {
    Answers info;
    ASSERT_EQ(PlistRead::kRead, parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                      "<plist version=\"1.0\"><dict><!-- a comment -->\n"
                                      "<key>A&amp;B</key><string>&lt;x&gt; &#233;\xE9</string>\n"
                                      "<key>C</key><string><![CDATA[<raw> &]]> tail</string>\n"
                                      "<key>Empty</key><string/>\n"
                                      "<key>Spaces</key><string>  two  </string>\n"
                                      "</dict></plist>",
                                      info));
    EXPECT_EQ(info.strings(),
              (std::map<std::string, std::string>{
                  {"A&B", "<x> \xC3\xA9\xC3\xA9"}, {"C", "<raw> & tail"}, {"Empty", ""}, {"Spaces", "  two  "}}));
}

// Patches `bytes` at `at` with `with`.
std::string patched(std::string bytes, std::size_t at, const std::string& with) {
    return bytes.replace(at, with.size(), with);
}

std::string repeated(const std::string& text, unsigned times) {
    std::string out;
    for (unsigned i = 0; i < times; ++i) out += text;
    return out;
}

TEST(InfoPlistTest, UnreadableListsFail) {
    // {"A": "b"} in the binary form: header, dictionary at 8, "A" at 11, "b" at 13, table at
    // 15 (1-byte offsets), trailer at 18.
    const std::string good = fixture::binaryPlist(plistDict({{"A", plistString("b")}}));
    ASSERT_EQ(good.size(), 8 + 3 + 2 + 2 + 3 * 8 + 32u);
    const std::size_t trailer = good.size() - 32;
    const std::size_t table = trailer - 3 * 8;
    const std::string xmlHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    struct Case {
        const char* name;
        std::string content;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", ""},
             {"not a plist", "hello"},
             {"array at the top", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
             {"too large", std::string(platform::kMaxPlistBytes + 1, ' ')},
             // XML
             {"root not plist", "<dict><key>A</key><string>b</string></dict>"},
             {"no top object", xmlHead + "</plist>"},
             {"two top objects", xmlHead + "<dict/><dict/></plist>"},
             {"string at the top", xmlHead + "<string>x</string></plist>"},
             {"not well-formed", xmlHead + "<dict><key>A</key><string>b</dict></plist>"},
             {"unclosed", xmlHead + "<dict><key>A</key><string>b</string>"},
             {"value without key", xmlHead + "<dict><string>b</string></dict></plist>"},
             {"key without value", xmlHead + "<dict><key>A</key></dict></plist>"},
             {"two keys", xmlHead + "<dict><key>A</key><key>B</key><string>b</string></dict></plist>"},
             {"element inside a string", xmlHead + "<dict><key>A</key><string>b<i/></string></dict></plist>"},
             {"entity declared",
              "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict><key>A</key>"
              "<string>&e;</string></dict></plist>"},
             {"entity undeclared", xmlHead + "<dict><key>A</key><string>&e;</string></dict></plist>"},
             {"nested beyond the reader's limit", xmlHead + "<dict><key>A</key>" + repeated("<array>", 300) +
                                                      repeated("</array>", 300) + "</dict></plist>"},
             // binary
             {"truncated binary", std::string("bplist00\xD1\x01\x02", 11)},
             {"binary, other version", patched(good, 6, "01")},
             {"binary cut short", good.substr(0, good.size() - 1)},
             {"offset size 0", patched(good, trailer + 6, std::string(1, '\0'))},
             {"reference size 9", patched(good, trailer + 7, "\x09")},
             {"no objects", patched(good, trailer + 15, std::string(1, '\0'))},
             {"more objects than the table holds", patched(good, trailer + 15, "\x04")},
             {"top object beyond the table", patched(good, trailer + 23, "\x03")},
             {"table inside the header", patched(good, trailer + 31, "\x04")},
             {"table overlapping the trailer", patched(good, trailer + 31, "\x30")},
             {"offset into the header", patched(good, table + 7, "\x02")},
             {"offset into the table", patched(good, table + 7, std::string(1, static_cast<char>(table)))},
             {"reference to no object", patched(good, 9, "\x07")},
             {"value reference to no object", patched(good, 10, "\x03")},
             {"key not a string", patched(good, 11, "\x08")},
             {"top object not a dictionary", patched(good, 8, "\xA1")},
             {"dictionary count beyond the objects", patched(good, 8, "\xD9")},
             {"string beyond the objects", patched(good, 13, "\x5F")},
             {"extended count of no integer", patched(good, 8, "\xDF")},
         }) {
        Answers info = keptMarker();
        EXPECT_EQ(PlistRead::kRefused, parse(c.content, info)) << c.name;
        EXPECT_EQ(info.strings(), keptMarker().strings()) << c.name;
        EXPECT_EQ(platform::kRoleShell, info.roles()) << c.name;
    }
    // The same list unpatched reads.
    Answers info;
    ASSERT_EQ(PlistRead::kRead, parse(good, info));
    EXPECT_EQ("b", info.value("A"));

    EXPECT_FALSE(readFile("/tmp/missing.plist", info));
    platform::BundleFacts facts;
    EXPECT_FALSE(platform::readInfoPlist("/tmp/NoBundle.app", "pdf", facts));
}

// Bytes the declared encoding does not allow (or an encoding the reader does not know) refuse
// the list like any other error, and print nothing on the tool's console.
TEST(InfoPlistTest, BytesOutsideTheDeclaredEncodingRefuseTheListSilently) {
    for (const char* encoding : {"EUC-JP", "UTF-16", "UTF-8"}) {
        SCOPED_TRACE(encoding);
        Answers info = keptMarker();
        ::testing::internal::CaptureStderr();
        const PlistRead result =
            parse(std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                      "\"?><plist><dict><key>A</key><string>\xA4str\xFF\xFE</string></dict></plist>",
                  info);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(PlistRead::kRefused, result);
        EXPECT_EQ("", printed);
        EXPECT_EQ(info.strings(), keptMarker().strings());
    }
}

// Found by fuzzing: reading such lists used to abort the whole tool. A key holding U+0000 is no
// key the tool reads; the rest of the list reads.
TEST(InfoPlistTest, KeyHoldingNulIsNoKeyAndTheRestReads) {
    fixture::writeFile("/tmp/Info.plist", fixture::kBinaryPlistWithNulInKey);
    Answers info;
    ASSERT_TRUE(readFile("/tmp/Info.plist", info));
    EXPECT_EQ(info.strings(), (std::map<std::string, std::string>{{"CFBundleName", "Reader"}}));
    std::string fixed = fixture::kBinaryPlistWithNulInKey;
    fixed[0x1E] = 'x';  // the U+0000 unit becomes U+0078
    fixture::writeFile("/tmp/Info.plist", fixed);
    ASSERT_TRUE(readFile("/tmp/Info.plist", info));
    EXPECT_EQ("Reader", info.value("CFBundleName"));
    EXPECT_EQ("v", info.value("\xC3\xA9xk"));
}

TEST(InfoPlistTest, StringHoldingNulIsNoStringAndTheRestReads) {
    fixture::writeFile("/tmp/Info.plist", fixture::kBinaryPlistWithNulInString);
    Answers info;
    ASSERT_TRUE(readFile("/tmp/Info.plist", info));
    EXPECT_EQ(0u, info.strings().count("CFBundleIdentifier"));
    EXPECT_EQ("Reader", info.value("CFBundleName"));
}

// Binary strings the tool cannot use: a lone surrogate, or a byte beyond ASCII in the ASCII
// form. They are no strings; the rest reads.
TEST(InfoPlistTest, UnusableBinaryStringsAreNoStrings) {
    const std::string list = fixture::binaryPlist(
        plistDict({{"A", plistString("\xC3\xA9\xC3\xA9")}, {"B", plistString("xy")}, {"C", plistString("ok")}}));
    const std::size_t utf16 = list.find(std::string("\x00\xE9\x00\xE9", 4));
    const std::size_t ascii = list.find("xy");
    ASSERT_NE(utf16, std::string::npos);
    ASSERT_NE(ascii, std::string::npos);
    Answers info;
    ASSERT_EQ(PlistRead::kRead, parse(patched(patched(list, utf16, std::string("\xD8\x01", 2)), ascii, "\xE9"), info));
    EXPECT_EQ(info.strings(), (std::map<std::string, std::string>{{"C", "ok"}}));
}

// Hostile shapes a user can place in a bundle: each is read or refused in one pass, without
// unfolding what it names many times.
TEST(InfoPlistTest, HostileShapesAreReadOrRefusedWithinTheirSize) {
    struct Case {
        const char* name;
        std::string bytes;
        PlistRead expected;
        std::map<std::string, std::string> strings;
    };
    const std::string longKey(256 * 1024, 'k');
    const std::vector<Case> cases{
        {"XML nested 240000 deep", fixture::xmlNestedList(240000), PlistRead::kRefused, {}},
        {"XML nested 240000 deep, plain tags", fixture::xmlNestedList(240000, "<array>"), PlistRead::kRefused, {}},
        {"XML dictionaries nested 150000 deep",
         fixture::xmlNestedList(150000, "<dict><key>k</key>", "</dict>"),
         PlistRead::kRefused,
         {}},
        {"binary nested 300000 deep", fixture::deeplyNestedList(300000), PlistRead::kRefused, {}},
        {"key nested 300000 deep", fixture::deepKeyDictionary(300000), PlistRead::kRefused, {}},
        {"262142 keys naming one 256 KiB key",
         fixture::sharedKeyDictionary(262142, 256 * 1024),
         PlistRead::kRead,
         {{longKey, "v"}}},
        {"262130 references to one 3 MiB string as extensions",
         fixture::sharedStringArray(262130, 3 << 20),
         PlistRead::kRead,
         {}},
        {"the same array as a value not read",
         fixture::sharedStringArray(262130, 3 << 20, fixture::SharedArrayPlace::kOtherValue),
         PlistRead::kRead,
         {}},
        {"the same array at the top",
         fixture::sharedStringArray(262130, 3 << 20, fixture::SharedArrayPlace::kTop),
         PlistRead::kRefused,
         {}},
        // One offset given to many numbers is refused, before anything is read through them.
        {"offset table naming one dictionary 500000 times",
         fixture::offsetTableBomb(300000, 500000),
         PlistRead::kRefused,
         {}},
        {"one entry named by 590000 numbers", fixture::binaryAliasedEntries(590000), PlistRead::kRefused, {}},
        {"three answers through three numbers of one string",
         fixture::binaryLongSharedAnswers(20000, true),
         PlistRead::kRefused,
         {}},
        {"261 entries of 2000 keys nearly CFBundleTypeRole",
         fixture::binaryNearMissEntries(261, 2000),
         PlistRead::kRead,
         {{"CFBundleIdentifier", "com.example.nearmiss"}}},
        {"74000 top keys nearly CFBundleIdentifier",
         fixture::binaryNearMissTopKeys(74000),
         PlistRead::kRead,
         {{"CFBundleIdentifier", "com.example.nearmiss"}}},
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.bytes.size(), platform::kMaxPlistBytes) << c.name;
        Answers info = keptMarker();
        EXPECT_EQ(c.expected, parse(c.bytes, info)) << c.name;
        EXPECT_EQ(c.expected == PlistRead::kRead ? c.strings : keptMarker().strings(), info.strings()) << c.name;
    }
    // A few copies of a shared extension are what real lists hold, and read.
    Answers info(std::string(1024, 'S'));
    ASSERT_EQ(PlistRead::kRead, parse(fixture::sharedStringArray(4, 1024), info));
    EXPECT_EQ(platform::kRoleEditor, info.roles());
}

// Values the tool does not read are passed over however deep they nest: the binary reader
// never walks them, and the XML one follows them up to its depth limit.
TEST(InfoPlistTest, DeepValuesNotReadArePassedOver) {
    Answers info;
    ASSERT_EQ(PlistRead::kRead, parse("<plist><dict><key>Deep</key>" + repeated("<array>", 200) +
                                          repeated("</array>", 200) + "<key>A</key><string>b</string></dict></plist>",
                                      info));
    EXPECT_EQ(info.strings(), (std::map<std::string, std::string>{{"A", "b"}}));

    // deeplyNestedList's top array, made the value of key "a" in a dictionary at the end.
    std::string list = fixture::deeplyNestedList(300000);
    const std::size_t trailer = list.size() - 32;
    const uint64_t objects = 300000;
    std::string tail = list.substr(trailer - objects * 4);  // the offset table and trailer
    list.resize(trailer - objects * 4);
    const uint64_t dict = list.size();
    list += "\xD1";
    fixture::putBigEndian(list, objects + 1, 4);  // key "a"
    fixture::putBigEndian(list, 0, 4);            // the nested arrays
    const uint64_t key = list.size();
    list +=
        "\x51"
        "a";
    const uint64_t table = list.size();
    list += tail.substr(0, objects * 4);
    fixture::putBigEndian(list, dict, 4);
    fixture::putBigEndian(list, key, 4);
    list += fixture::trailer(4, 4, objects + 2, objects, table);
    ASSERT_EQ(PlistRead::kRead, parse(list, info));
    EXPECT_TRUE(info.strings().empty());
}

// An object is one number's and its bytes are its own: a list that gives one offset to two
// numbers, or lays an object it reads over another it reads, is malformed (no writer makes
// either), so that no object is read once for each of its names.
TEST(InfoPlistTest, OneOffsetForTwoNumbersOrObjectsLaidOverOneAnotherAreRefused) {
    auto aliasedEntry = [] {
        fixture::BinaryListBuilder list(1);
        const uint64_t entry = list.dict({{list.ascii("CFBundleTypeRole"), list.ascii("Editor")},
                                          {list.ascii("CFBundleTypeExtensions"), list.array({list.ascii("pdf")})}});
        const uint64_t types = list.array({entry, list.alias(entry)});
        return list.bytes(list.dict({{list.ascii("CFBundleIdentifier"), list.ascii("com.example.alias")},
                                     {list.ascii("CFBundleDocumentTypes"), types}}));
    };
    auto aliasedAnswer = [] {
        fixture::BinaryListBuilder list(1);
        const uint64_t name = list.ascii("Reader");
        return list.bytes(list.dict({{list.ascii("CFBundleName"), name}, {list.ascii("A"), list.alias(name)}}));
    };
    // {CFBundleName: "abSxyz", <key>: "xyz"}, the second string lying inside the first: its
    // marker is the "S" (an ASCII string of three characters).
    auto overlaid = [](const std::string& key) {
        std::string list = "bplist00";
        list += std::string("\xD2\x01\x02\x03\x04", 5);  // 8: the dictionary
        list +=
            "\x5C"
            "CFBundleName";                  // 13
        const std::size_t at = list.size();  // 26
        list += static_cast<char>(0x50 | key.size());
        list += key;
        const std::size_t text = list.size();
        list +=
            "\x56"
            "abSxyz";
        const std::size_t table = list.size();
        for (std::size_t offset : {std::size_t(8), std::size_t(13), at, text, text + 3})
            list += static_cast<char>(offset);
        return list + fixture::trailer(1, 1, 5, 0, table);
    };
    struct Case {
        const char* name;
        std::string bytes;
        PlistRead expected;
        std::map<std::string, std::string> strings;
        unsigned roles;
    };
    const Case cases[] = {
        {"an entry named through two numbers of one offset", aliasedEntry(), PlistRead::kRefused, {}, 0},
        {"an answer named through two numbers of one offset", aliasedAnswer(), PlistRead::kRefused, {}, 0},
        {"an answer lying inside another", overlaid("C"), PlistRead::kRefused, {}, 0},
        // Only what is read claims its bytes: a string inside one that is never looked into, or
        // around one that is not, is no matter.
        {"a string inside a value not read", overlaid("Z"), PlistRead::kRead, {{"CFBundleName", "abSxyz"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 1024u);
        Answers info = keptMarker();
        EXPECT_EQ(c.expected, parse(c.bytes, info));
        if (c.expected != PlistRead::kRead) {
            EXPECT_EQ(keptMarker().strings(), info.strings());
            continue;
        }
        EXPECT_EQ(c.strings, info.strings());
        EXPECT_EQ(c.roles, info.roles());
    }
}

// A document-type entry named many times by CFBundleDocumentTypes is read once and copied.
TEST(InfoPlistTest, SharedDocumentTypeEntriesReadAsCopies) {
    const fixture::PlistValue entry = plistDict(
        {{"CFBundleTypeRole", plistString("Editor")}, {"CFBundleTypeExtensions", plistArray({plistString("pdf")})}});
    std::string list = fixture::binaryPlist(plistDict({{"CFBundleDocumentTypes", plistArray({entry, entry})}}));
    // The writer writes the entry twice; name the first copy from both places.
    const std::size_t array = list.find("\xA2");
    ASSERT_NE(array, std::string::npos);
    list[array + 2] = list[array + 1];
    Answers info;
    ASSERT_EQ(PlistRead::kRead, parse(list, info));
    EXPECT_EQ(platform::kRoleEditor, info.roles());
}

// Lists as a writer makes them that stores equal strings once and names one array or
// dictionary from every place that holds an equal one; each read whole, in both forms.
std::string accents(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "\xC3\xA9";  // é
    return text;
}

struct SharedCase {
    const char* name;
    fixture::PlistValue list;
    std::string extension;
    std::map<std::string, std::string> strings;
    unsigned roles;
};

std::vector<SharedCase> sharedCases() {
    std::vector<SharedCase> cases;
    {  // 20 keys naming one 1,500-character text, one of them a key the tool reads
        const std::string text = accents(1500);
        std::vector<std::pair<std::string, fixture::PlistValue>> entries{
            {"CFBundleIdentifier", plistString("com.ombix.Reader")}, {"CFBundleName", plistString(text)}};
        for (int i = 0; i < 19; ++i) entries.emplace_back("Copy" + std::to_string(i), plistString(text));
        cases.push_back({"20 keys naming one 1,500-character text",
                         plistDict(entries),
                         "pdf",
                         {{"CFBundleIdentifier", "com.ombix.Reader"}, {"CFBundleName", text}},
                         0});
    }
    {  // 5 keys naming one 20,000-character text, which the tool reads under two of them
        const std::string text = accents(20000);
        cases.push_back({"5 keys naming one 20,000-character text",
                         plistDict({{"A", plistString(text)},
                                    {"CFBundleVersion", plistString("1.0")},
                                    {"Other", plistString(text)},
                                    {"B", plistString(text)},
                                    {"Third", plistString(text)},
                                    {"Fourth", plistString(text)}}),
                         "pdf",
                         {{"A", text}, {"B", text}, {"CFBundleVersion", "1.0"}},
                         0});
    }
    {  // 50 document types naming one 2,001-entry extension list; the last one edits
        std::vector<fixture::PlistValue> extensions;
        for (int i = 0; i < 2000; ++i) extensions.push_back(plistString("x" + std::to_string(i)));
        extensions.push_back(plistString("pdf"));
        const fixture::PlistValue shared = plistArray(extensions);
        std::vector<fixture::PlistValue> types;
        for (int i = 0; i < 50; ++i)
            types.push_back(plistDict({{"CFBundleTypeName", plistString("Type " + std::to_string(i))},
                                       {"CFBundleTypeRole", plistString(i == 49 ? "Editor" : "Viewer")},
                                       {"CFBundleTypeExtensions", shared}}));
        const fixture::PlistValue list = plistDict(
            {{"CFBundleIdentifier", plistString("com.ombix.Types")}, {"CFBundleDocumentTypes", plistArray(types)}});
        cases.push_back({"50 types naming one 2,001-entry list",
                         list,
                         "PDF",
                         {{"CFBundleIdentifier", "com.ombix.Types"}},
                         platform::kRoleEditor | platform::kRoleViewer});
        cases.push_back({"the same, asked for another entry",
                         list,
                         "x1999",
                         {{"CFBundleIdentifier", "com.ombix.Types"}},
                         platform::kRoleEditor | platform::kRoleViewer});
        cases.push_back(
            {"the same, asked for no entry", list, "x2000", {{"CFBundleIdentifier", "com.ombix.Types"}}, 0});
    }
    {  // one document type named from three places, and its roles each named twice
        const fixture::PlistValue entry = plistDict(
            {{"CFBundleTypeRole", plistString("Shell")}, {"CFBundleTypeExtensions", plistArray({plistString("pdf")})}});
        cases.push_back(
            {"one entry named three times",
             plistDict({{"CFBundleDocumentTypes", plistArray({entry, entry, entry})}, {"Shell", plistString("Shell")}}),
             "pdf",
             {},
             platform::kRoleShell});
    }
    {  // an entry whose extensions are no list but the other entry itself
        const fixture::PlistValue editor = plistDict({{"CFBundleTypeRole", plistString("Editor")},
                                                      {"CFBundleTypeExtensions", plistArray({plistString("pdf")})}});
        const fixture::PlistValue viewer =
            plistDict({{"CFBundleTypeRole", plistString("Viewer")}, {"CFBundleTypeExtensions", editor}});
        cases.push_back({"an entry naming another as its extensions",
                         plistDict({{"CFBundleDocumentTypes", plistArray({editor, viewer})}}),
                         "pdf",
                         {},
                         platform::kRoleEditor});
    }
    return cases;
}

TEST(InfoPlistTest, ListsOfAUniquingWriterReadWhole) {
    for (const SharedCase& c : sharedCases()) {
        for (int form = 0; form < 3; ++form) {
            SCOPED_TRACE(std::string(c.name) + (form == 0 ? ", shared" : form == 1 ? ", binary" : ", XML"));
            const std::string bytes = form == 0   ? fixture::sharingBinaryPlist(c.list)
                                      : form == 1 ? fixture::binaryPlist(c.list)
                                                  : fixture::xmlPlist(c.list);
            Answers info(c.extension);
            ASSERT_EQ(PlistRead::kRead, parse(bytes, info));
            EXPECT_EQ(c.strings, info.strings());
            EXPECT_EQ(c.roles, info.roles());
        }
    }
}

// The same shapes as Python's plistlib writes them, a writer no one here wrote: it stores equal
// strings once and names a container from every place that holds that very container.
TEST(InfoPlistTest, ListsPlistlibWritesReadWhole) {
    const std::string script =
        "import plistlib, sys\n"
        "t = '\\u00e9' * 1500\n"
        "a = {'CFBundleIdentifier': 'com.ombix.Reader', 'CFBundleName': t}\n"
        "a.update(('Copy%d' % i, t) for i in range(19))\n"
        "u = '\\u00e9' * 20000\n"
        "b = {'A': u, 'CFBundleVersion': '1.0', 'Other': u, 'B': u, 'Third': u, 'Fourth': u}\n"
        "x = ['x%d' % i for i in range(2000)] + ['pdf']\n"
        "c = {'CFBundleIdentifier': 'com.ombix.Types', 'CFBundleDocumentTypes': [{'CFBundleTypeName': 'Type %d' % i,\n"
        "     'CFBundleTypeRole': 'Editor' if i == 49 else 'Viewer', 'CFBundleTypeExtensions': x} for i in "
        "range(50)]}\n"
        "for name, value in (('a', a), ('b', b), ('c', c)):\n"
        "    for form, suffix in ((plistlib.FMT_BINARY, 'bin'), (plistlib.FMT_XML, 'xml')):\n"
        "        with open('/tmp/plistlib-%s.%s' % (name, suffix), 'wb') as f:\n"
        "            plistlib.dump(value, f, fmt=form)\n";
    const fixture::RunResult made = fixture::run({"/usr/bin/python3", "-c", script});
    ASSERT_EQ(0, made.exitCode) << made.err;
    struct Case {
        const char* name;
        std::map<std::string, std::string> strings;
        unsigned roles;
    };
    const Case cases[] = {
        {"a", {{"CFBundleIdentifier", "com.ombix.Reader"}, {"CFBundleName", accents(1500)}}, 0},
        {"b", {{"A", accents(20000)}, {"B", accents(20000)}, {"CFBundleVersion", "1.0"}}, 0},
        {"c", {{"CFBundleIdentifier", "com.ombix.Types"}}, platform::kRoleEditor | platform::kRoleViewer},
    };
    for (const Case& c : cases) {
        for (const char* suffix : {"bin", "xml"}) {
            const std::string path = std::string("/tmp/plistlib-") + c.name + "." + suffix;
            SCOPED_TRACE(path);
            Answers info;
            ASSERT_TRUE(readFile(path, info));
            EXPECT_EQ(c.strings, info.strings());
            EXPECT_EQ(c.roles, info.roles());
        }
    }
}

// The work of a binary read is counted in bytes read and compared, each object's bytes at most
// once for each part it plays, so that whatever a list names how often, and however nearly its
// keys are the ones the tool reads, its read costs a small multiple of its size.
TEST(InfoPlistTest, TheWorkOfABinaryReadIsWithinASmallMultipleOfItsSize) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases{
        {"261 entries of 2000 keys nearly CFBundleTypeRole", fixture::binaryNearMissEntries(261, 2000)},
        {"74000 top keys nearly CFBundleIdentifier", fixture::binaryNearMissTopKeys(74000)},
        {"one empty name listed as often as 4 MiB allow", fixture::sharedEmptyNames(platform::kMaxPlistBytes)},
        {"one empty entry listed as often as 4 MiB allow", fixture::sharedEmptyEntries(platform::kMaxPlistBytes)},
        {"262130 references to one 3 MiB string as extensions", fixture::sharedStringArray(262130, 3 << 20)},
        {"262142 keys naming one 256 KiB key", fixture::sharedKeyDictionary(262142, 256 * 1024)},
        {"three answers of one 2,000,000-character string", fixture::binaryLongSharedAnswers(2000000, false)},
        {"an ordinary list of 4 MB", fixture::binaryOrdinaryList(4000000)},
        {"the sample", fixture::binaryPlist(sampleList())},
    };
    for (const SharedCase& c : sharedCases()) cases.push_back({c.name, fixture::sharingBinaryPlist(c.list)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::PlistFacts facts;
        uint64_t work = 0;
        EXPECT_EQ(PlistRead::kRead, platform::decodeBinaryList(c.bytes, platform::bundleQuery("pdf"), facts, &work));
        EXPECT_LE(work, 3 * c.bytes.size());
    }
}

// What a read allocates stays within a small multiple of the list, however often the list
// names one object: the answers and one mark per object, never a value per reference. (The
// XML parser's own allocations are its own; what is counted here is the reader's.)
TEST(InfoPlistTest, AReadAllocatesWithinASmallMultipleOfItsList) {
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases{
        {"one empty name listed as often as 4 MiB allow", fixture::sharedEmptyNames(platform::kMaxPlistBytes)},
        {"one empty entry listed as often as 4 MiB allow", fixture::sharedEmptyEntries(platform::kMaxPlistBytes)},
        {"262130 references to one 3 MiB string as extensions", fixture::sharedStringArray(262130, 3 << 20)},
        {"the sample", fixture::binaryPlist(sampleList())},
    };
    for (const SharedCase& c : sharedCases()) cases.push_back({c.name, fixture::sharingBinaryPlist(c.list)});
    // The XML form names nothing twice, but an entry may list an empty name as often as the
    // file's size allows.
    std::string xml =
        "<plist><dict><key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeRole</key>"
        "<string>Editor</string><key>CFBundleTypeExtensions</key><array>";
    const std::string tail = "</array></dict></array></dict></plist>";
    while (xml.size() + 9 + tail.size() <= platform::kMaxPlistBytes) xml += "<string/>";
    cases.push_back({"XML listing one empty name as often as 4 MiB allow", xml + tail});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.bytes.size(), platform::kMaxPlistBytes);
        Answers info;
        gBytesAllocated = 0;
        const PlistRead result = parse(c.bytes, info);
        const std::size_t allocated = gBytesAllocated;
        EXPECT_EQ(PlistRead::kRead, result);
        EXPECT_LE(allocated, 2 * c.bytes.size() + 64 * 1024);
    }
    // The empty names are read for what they are.
    Answers empty("");
    ASSERT_EQ(PlistRead::kRead, parse(fixture::sharedEmptyNames(1 << 20), empty));
    EXPECT_EQ("com.example.empty", empty.value("CFBundleIdentifier"));
    EXPECT_EQ(0u, empty.roles());  // no extension asked
}

// An answer longer than the query allows is kept as too long, neither found nor copied, in
// either form; a shorter one is kept at its length. A string the tool cannot use (U+0000) is
// none, however long.
TEST(InfoPlistTest, AnswersLongerThanTheQueryAllowsAreKeptAsTooLong) {
    const std::string longest(platform::kMaxBundleTextBytes, 'v');
    const fixture::PlistValue list = plistDict({
        {"CFBundleIdentifier", plistString(accents(platform::kMaxBundleTextBytes / 2 + 1))},  // 256 bytes
        {"CFBundleVersion", plistString(longest)},
        {"CFBundleName", plistString(std::string(1000, 'n'))},
        {"CFBundleExecutable", plistString("Reader")},
    });
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        const std::string bytes = binary ? fixture::binaryPlist(list) : fixture::xmlPlist(list);
        platform::PlistFacts facts;
        ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList(bytes, platform::bundleQuery("pdf"), facts));
        ASSERT_EQ(4u, facts.values.size());
        const std::pair<bool, bool> foundAndTooLong[] = {{false, true}, {true, false}, {false, true}, {true, false}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(foundAndTooLong[i].first, facts.values[i].found) << i;
            EXPECT_EQ(foundAndTooLong[i].second, facts.values[i].tooLong) << i;
        }
        EXPECT_EQ("", facts.values[0].text);
        EXPECT_EQ(longest, facts.values[1].text);
        EXPECT_EQ(longest.size(), facts.values[1].text.capacity());
        EXPECT_EQ("Reader", facts.values[3].text);
        // Asked without a bound, every one is read.
        Answers unbounded;
        ASSERT_EQ(PlistRead::kRead, parse(bytes, unbounded));
        EXPECT_EQ(std::string(1000, 'n'), unbounded.value("CFBundleName"));
    }
    // A string holding U+0000 beyond the bound is no string, not a long one.
    fixture::BinaryListBuilder withNul;
    std::vector<uint16_t> units(600, 'x');
    units[400] = 0;
    const std::string bytes = withNul.bytes(withNul.dict({{withNul.ascii("CFBundleName"), withNul.utf16(units)}}));
    platform::PlistFacts facts;
    ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList(bytes, platform::bundleQuery(""), facts));
    EXPECT_FALSE(facts.values[2].found);
    EXPECT_FALSE(facts.values[2].tooLong);
}

// A list whose identifier, version and name are one string of millions of characters costs
// the bundle's reader the marks of its objects, not the string once for each key.
TEST(InfoPlistTest, ALongAnswerIsNeverCopied) {
    const std::string lists[] = {fixture::binaryLongSharedAnswers(2000000, false), fixture::xmlLongAnswers(4000000)};
    for (const std::string& bytes : lists) {
        SCOPED_TRACE(bytes.substr(0, 8));
        ASSERT_LE(bytes.size(), platform::kMaxPlistBytes);
        platform::PlistFacts facts;
        gBytesAllocated = 0;
        ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList(bytes, platform::bundleQuery("pdf"), facts));
        EXPECT_LE(gBytesAllocated, bytes.size() / 4 + 64 * 1024);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(facts.values[i].tooLong) << i;
        EXPECT_EQ(platform::kRoleEditor, facts.extensionRoles);
    }
}

// A bundle's facts name the first key whose string is too long, and keep none of its text.
TEST(InfoPlistTest, ABundlesFactsSayWhichTextIsTooLong) {
    fixture::writeInfoPlist("/Applications/Long.app/Contents/Info.plist",
                            {{"CFBundleIdentifier", "com.example.long"},
                             {"CFBundleVersion", std::string(256, '1')},
                             {"CFBundleName", std::string(300, 'n')}},
                            true);
    platform::BundleFacts facts;
    ASSERT_TRUE(platform::readInfoPlist("/Applications/Long.app", "", facts));
    EXPECT_EQ("CFBundleVersion", facts.tooLong);
    EXPECT_EQ("com.example.long", facts.identifier);
    EXPECT_EQ("", facts.version);
    EXPECT_EQ("", facts.name);
}

// One file under several names (hard links) is read once in a scan: what its first name gave
// answers the others, even when the file changed since; another file is read for itself, and
// another scan reads again.
TEST(InfoPlistTest, AListWithSeveralNamesIsReadOnceInAScan) {
    fixture::writeInfoPlist("/Applications/A.app/Contents/Info.plist", {{"CFBundleIdentifier", "com.first"}}, true,
                            {"pdf"});
    fixture::makeDirs("/Applications/B.app/Contents");
    ASSERT_EQ(0, ::link("/Applications/A.app/Contents/Info.plist", "/Applications/B.app/Contents/Info.plist"));
    fixture::writeInfoPlist("/Applications/C.app/Contents/Info.plist", {{"CFBundleIdentifier", "com.copy"}}, false);
    platform::InfoPlistReader reader("pdf");
    platform::BundleFacts facts;
    int error = 0;
    ASSERT_EQ(PlistRead::kRead, reader.load("/Applications/A.app", facts, error));
    EXPECT_EQ("com.first", facts.identifier);
    EXPECT_EQ(platform::kRoleEditor, facts.extensionRoles);
    // Rewritten in place: still the same file.
    fixture::writeInfoPlist("/Applications/A.app/Contents/Info.plist", {{"CFBundleIdentifier", "com.second"}}, true);
    platform::BundleFacts again;
    ASSERT_EQ(PlistRead::kRead, reader.load("/Applications/B.app", again, error));
    EXPECT_EQ("com.first", again.identifier);
    EXPECT_EQ(platform::kRoleEditor, again.extensionRoles);
    ASSERT_EQ(PlistRead::kRead, reader.load("/Applications/C.app", again, error));
    EXPECT_EQ("com.copy", again.identifier);
    platform::InfoPlistReader another("pdf");
    ASSERT_EQ(PlistRead::kRead, another.load("/Applications/B.app", again, error));
    EXPECT_EQ("com.second", again.identifier);
    EXPECT_EQ(0u, again.extensionRoles);
    // A refusal is what the file gave too.
    fixture::writeFile("/Applications/A.app/Contents/Info.plist", "not a list");
    fixture::makeDirs("/Applications/D.app/Contents");
    ASSERT_EQ(0, ::link("/Applications/A.app/Contents/Info.plist", "/Applications/D.app/Contents/Info.plist"));
    platform::InfoPlistReader third("");
    EXPECT_EQ(PlistRead::kRefused, third.load("/Applications/A.app", again, error));
    EXPECT_EQ(PlistRead::kRefused, third.load("/Applications/D.app", again, error));
}

// Refuses expat's allocation number gExpatFailAt (counted from 1), and every later one unless
// gExpatOnlyOne.
long gExpatFailAt = 0;
bool gExpatOnlyOne = false;
long gExpatAllocations = 0;
bool gExpatFailed = false;
bool expatGate(std::size_t) {
    ++gExpatAllocations;
    const bool fails = gExpatOnlyOne ? gExpatAllocations == gExpatFailAt : gExpatAllocations >= gExpatFailAt;
    if (fails) gExpatFailed = true;
    return !fails;
}

// Reads a list with allocations failing from the nth on (`readFailingFrom` reads it so, and
// says whether one failed), for n = 1, 2, ... until a read meets no failure: each read that met
// one is kFailed with the output untouched, and the last reads the sample.
void expectEveryFailureFailsTheRead(
    const std::function<bool(long n, Answers& info, PlistRead& result)>& readFailingFrom) {
    unsigned failedRuns = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        Answers info = keptMarker();
        PlistRead result;
        if (!readFailingFrom(n, info, result)) {
            ASSERT_EQ(PlistRead::kRead, result);
            expectSample(info);
            break;
        }
        ++failedRuns;
        EXPECT_EQ(PlistRead::kFailed, result);
        EXPECT_EQ(info.strings(), keptMarker().strings());
        EXPECT_EQ(platform::kRoleShell, info.roles());
    }
    // The read allocates on its way (the answers, the reader's state), each a place to fail.
    EXPECT_GT(failedRuns, 2u);
}

// Memory that runs out while a list is read fails the read (kFailed, which reaches the user),
// never reads as a list that is malformed, or lacks an entry, or is read at all.
TEST(InfoPlistTest, MemoryRunningOutFailsTheRead) {
    const fixture::PlistValue list = sampleList();
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        const std::string bytes = binary ? fixture::binaryPlist(list) : fixture::xmlPlist(list);
        // The tool's own allocations.
        expectEveryFailureFailsTheRead([&](long n, Answers& info, PlistRead& result) {
            gNewFailed = false;
            gNewFailsAfter = n - 1;
            result = parse(bytes, info);
            gNewFailsAfter = -1;
            return gNewFailed;
        });
    }
    // expat's, which reads the XML form: from the nth on, and the nth alone (expat may carry on
    // after one refusal, and must not read the list then either).
    const std::string bytes = fixture::xmlPlist(list);
    for (bool onlyOne : {false, true}) {
        SCOPED_TRACE(onlyOne ? "one allocation refused" : "allocations refused from one on");
        expectEveryFailureFailsTheRead([&](long n, Answers& info, PlistRead& result) {
            gExpatFailAt = n;
            gExpatOnlyOne = onlyOne;
            gExpatAllocations = 0;
            gExpatFailed = false;
            platform::setXmlAllocationGate(expatGate);
            result = parse(bytes, info);
            platform::setXmlAllocationGate(nullptr);
            return gExpatFailed;
        });
    }
}

}  // namespace
