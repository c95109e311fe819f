#include "platform/info_plist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/libxml_faults.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/plist_samples.h"
#include "tests/fixtures/plist_shapes.h"
#include "tests/fixtures/plist_writer.h"

#include "tests/platform/failing_new.h"

// The replacements of the C++ runtime's allocation for the whole test binary (see the header).
long gNewFailsAfter = -1;
bool gNewFailed = false;

// The replacements pair malloc with free throughout, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (gNewFailsAfter >= 0) {
        if (gNewFailsAfter == 0) {
            gNewFailed = true;
            throw std::bad_alloc();
        }
        --gNewFailsAfter;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Every other form goes the same way, so that no allocation of one kind is freed as another.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using fixture::plistArray;
using fixture::plistBoolean;
using fixture::plistDict;
using fixture::plistInteger;
using fixture::plistString;
using platform::PlistRead;

platform::InfoPlist keptMarker() {
    platform::InfoPlist info;
    info.strings["kept"] = "yes";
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

void expectSample(const platform::InfoPlist& info) {
    EXPECT_EQ(info.strings, (std::map<std::string, std::string>{
                                {"CFBundleExecutable", "Reader & <Co>"},
                                {"CFBundleIdentifier", "com.ombix.Reader"},
                                {"CFBundleName",
                                 "Ombix R\xC3\xA9"
                                 "ader \xF0\x9F\x93\x84"},
                                {"CFBundleVersion", "3.104.2001"},
                            }));
    ASSERT_EQ(3u, info.documentTypes.size());
    EXPECT_EQ("Editor", info.documentTypes[0].role);
    EXPECT_EQ((std::vector<std::string>{"pdf", "PDF"}), info.documentTypes[0].extensions);
    EXPECT_EQ("Viewer", info.documentTypes[1].role);
    EXPECT_TRUE(info.documentTypes[1].extensions.empty());
    EXPECT_EQ("", info.documentTypes[2].role);
    EXPECT_TRUE(info.documentTypes[2].extensions.empty());
}

TEST(InfoPlistTest, ReadsXmlAndBinaryLists) {
    for (bool binary : {false, true}) {
        fixture::writeInfoPlist("/tmp/Info.plist",
                                {{"CFBundleIdentifier", "com.ombix.Reader"}, {"CFBundleVersion", "3.104.2001"}}, binary,
                                {"pdf", "PDF"});
        platform::InfoPlist info;
        ASSERT_TRUE(platform::readPropertyList("/tmp/Info.plist", info)) << binary;
        EXPECT_EQ("com.ombix.Reader", info.value("CFBundleIdentifier"));
        EXPECT_EQ("3.104.2001", info.value("CFBundleVersion"));
        EXPECT_EQ("", info.value("CFBundleName"));
        ASSERT_EQ(1u, info.documentTypes.size());
        EXPECT_EQ("Editor", info.documentTypes[0].role);
        EXPECT_EQ((std::vector<std::string>{"pdf", "PDF"}), info.documentTypes[0].extensions);
    }
}

TEST(InfoPlistTest, ReadsTheTopLevelStringsAndDocumentTypesOfBothForms) {
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        const fixture::PlistValue list = sampleList();
        platform::InfoPlist info;
        ASSERT_EQ(PlistRead::kRead,
                  platform::parsePropertyList(binary ? fixture::binaryPlist(list) : fixture::xmlPlist(list), info));
        expectSample(info);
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
        platform::InfoPlist info;
        ASSERT_EQ(PlistRead::kRead,
                  platform::parsePropertyList(binary ? fixture::binaryPlist(list) : fixture::xmlPlist(list), info));
        EXPECT_EQ(info.strings, (std::map<std::string, std::string>{{"CFBundleVersion", "2.0"}}));
        ASSERT_EQ(1u, info.documentTypes.size());
        EXPECT_EQ("Editor", info.documentTypes[0].role);
        EXPECT_EQ(std::vector<std::string>{"txt"}, info.documentTypes[0].extensions);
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
    platform::InfoPlist info;
    ASSERT_TRUE(platform::readPropertyList("/tmp/Info.plist", info));
    EXPECT_EQ("Ombix Reader", info.value("CFBundleName"));
    EXPECT_EQ("", info.value("CFBundleVersion"));  // not a string
    ASSERT_EQ(1u, info.documentTypes.size());
    EXPECT_EQ("Viewer", info.documentTypes[0].role);
    EXPECT_TRUE(info.documentTypes[0].extensions.empty());
}

// Texts of the XML form: character references, the predefined entities, CDATA, an empty string
// and a second encoding all read as the text they stand for.
TEST(InfoPlistTest, XmlTextsReadAsWritten) {
    platform::InfoPlist info;
    ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                                            "<plist version=\"1.0\"><dict><!-- a comment -->\n"
                                                            "<key>A&amp;B</key><string>&lt;x&gt; &#233;\xE9</string>\n"
                                                            "<key>C</key><string><![CDATA[<raw> &]]> tail</string>\n"
                                                            "<key>Empty</key><string/>\n"
                                                            "<key>Spaces</key><string>  two  </string>\n"
                                                            "</dict></plist>",
                                                            info));
    EXPECT_EQ(info.strings,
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
             {"nested beyond libxml2's limit", xmlHead + "<dict><key>A</key>" + repeated("<array>", 300) +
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
        platform::InfoPlist info = keptMarker();
        EXPECT_EQ(PlistRead::kRefused, platform::parsePropertyList(c.content, info)) << c.name;
        EXPECT_EQ(info.strings, keptMarker().strings) << c.name;
        EXPECT_TRUE(info.documentTypes.empty()) << c.name;
    }
    // The same list unpatched reads.
    platform::InfoPlist info;
    ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList(good, info));
    EXPECT_EQ("b", info.value("A"));

    EXPECT_FALSE(platform::readPropertyList("/tmp/missing.plist", info));
    EXPECT_FALSE(platform::readInfoPlist("/tmp/NoBundle.app", info));
}

// libxml2 tells some errors outside its parser's context; they refuse the list like any other
// and print nothing on the tool's console.
TEST(InfoPlistTest, BytesOutsideTheDeclaredEncodingRefuseTheListSilently) {
    for (const char* encoding : {"EUC-JP", "UTF-16", "UTF-8"}) {
        SCOPED_TRACE(encoding);
        platform::InfoPlist info = keptMarker();
        ::testing::internal::CaptureStderr();
        const PlistRead result = platform::parsePropertyList(
            std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                "\"?><plist><dict><key>A</key><string>\xA4str\xFF\xFE</string></dict></plist>",
            info);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(PlistRead::kRefused, result);
        EXPECT_EQ("", printed);
        EXPECT_EQ(info.strings, keptMarker().strings);
    }
}

// Found by fuzzing: reading such lists used to abort the whole tool. A key holding U+0000 is no
// key the tool reads; the rest of the list reads.
TEST(InfoPlistTest, KeyHoldingNulIsNoKeyAndTheRestReads) {
    fixture::writeFile("/tmp/Info.plist", fixture::kBinaryPlistWithNulInKey);
    platform::InfoPlist info;
    ASSERT_TRUE(platform::readPropertyList("/tmp/Info.plist", info));
    EXPECT_EQ(info.strings, (std::map<std::string, std::string>{{"CFBundleName", "Reader"}}));
    std::string fixed = fixture::kBinaryPlistWithNulInKey;
    fixed[0x1E] = 'x';  // the U+0000 unit becomes U+0078
    fixture::writeFile("/tmp/Info.plist", fixed);
    ASSERT_TRUE(platform::readPropertyList("/tmp/Info.plist", info));
    EXPECT_EQ("Reader", info.value("CFBundleName"));
    EXPECT_EQ("v", info.value("\xC3\xA9xk"));
}

TEST(InfoPlistTest, StringHoldingNulIsNoStringAndTheRestReads) {
    fixture::writeFile("/tmp/Info.plist", fixture::kBinaryPlistWithNulInString);
    platform::InfoPlist info;
    ASSERT_TRUE(platform::readPropertyList("/tmp/Info.plist", info));
    EXPECT_EQ(0u, info.strings.count("CFBundleIdentifier"));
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
    platform::InfoPlist info;
    ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList(
                                    patched(patched(list, utf16, std::string("\xD8\x01", 2)), ascii, "\xE9"), info));
    EXPECT_EQ(info.strings, (std::map<std::string, std::string>{{"C", "ok"}}));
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
         PlistRead::kRefused,
         {}},
        {"the same array as a value not read",
         fixture::sharedStringArray(262130, 3 << 20, fixture::SharedArrayPlace::kOtherValue),
         PlistRead::kRead,
         {}},
        {"the same array at the top",
         fixture::sharedStringArray(262130, 3 << 20, fixture::SharedArrayPlace::kTop),
         PlistRead::kRefused,
         {}},
        {"offset table naming one dictionary 500000 times",
         fixture::offsetTableBomb(300000, 500000),
         PlistRead::kRead,
         {{"a", "a"}}},
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.bytes.size(), platform::kMaxPlistBytes) << c.name;
        platform::InfoPlist info = keptMarker();
        EXPECT_EQ(c.expected, platform::parsePropertyList(c.bytes, info)) << c.name;
        EXPECT_EQ(c.expected == PlistRead::kRead ? c.strings : keptMarker().strings, info.strings) << c.name;
    }
    // A few copies of a shared extension are what real lists hold, and read.
    platform::InfoPlist info;
    ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList(fixture::sharedStringArray(4, 1024), info));
    ASSERT_EQ(1u, info.documentTypes.size());
    EXPECT_EQ(std::vector<std::string>(4, std::string(1024, 's')), info.documentTypes[0].extensions);
}

// Values the tool does not read are passed over however deep they nest: the binary reader
// never walks them, and the XML one follows them up to libxml2's own limit.
TEST(InfoPlistTest, DeepValuesNotReadArePassedOver) {
    platform::InfoPlist info;
    ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList("<plist><dict><key>Deep</key>" + repeated("<array>", 200) +
                                                                repeated("</array>", 200) +
                                                                "<key>A</key><string>b</string></dict></plist>",
                                                            info));
    EXPECT_EQ(info.strings, (std::map<std::string, std::string>{{"A", "b"}}));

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
    ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList(list, info));
    EXPECT_TRUE(info.strings.empty());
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
    platform::InfoPlist info;
    ASSERT_EQ(PlistRead::kRead, platform::parsePropertyList(list, info));
    ASSERT_EQ(2u, info.documentTypes.size());
    for (const platform::DocumentType& type : info.documentTypes) {
        EXPECT_EQ("Editor", type.role);
        EXPECT_EQ(std::vector<std::string>{"pdf"}, type.extensions);
    }
}

// Reads a list with allocations failing from the nth on (`readFailingFrom` reads it so, and
// says whether one failed), for n = 1, 2, ... until a read meets no failure: each read that met
// one is kFailed with the output untouched, and the last reads the sample.
void expectEveryFailureFailsTheRead(
    const std::function<bool(long n, platform::InfoPlist& info, PlistRead& result)>& readFailingFrom) {
    unsigned failedRuns = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        platform::InfoPlist info = keptMarker();
        PlistRead result;
        if (!readFailingFrom(n, info, result)) {
            ASSERT_EQ(PlistRead::kRead, result);
            expectSample(info);
            break;
        }
        ++failedRuns;
        EXPECT_EQ(PlistRead::kFailed, result);
        EXPECT_EQ(info.strings, keptMarker().strings);
    }
    EXPECT_GT(failedRuns, 5u);
}

// Memory that runs out while a list is read fails the read (kFailed, which reaches the user),
// never reads as a list that is malformed, or lacks an entry, or is read at all.
TEST(InfoPlistTest, MemoryRunningOutFailsTheRead) {
    const fixture::PlistValue list = sampleList();
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        const std::string bytes = binary ? fixture::binaryPlist(list) : fixture::xmlPlist(list);
        // The tool's own allocations.
        expectEveryFailureFailsTheRead([&](long n, platform::InfoPlist& info, PlistRead& result) {
            gNewFailed = false;
            gNewFailsAfter = n - 1;
            result = platform::parsePropertyList(bytes, info);
            gNewFailsAfter = -1;
            return gNewFailed;
        });
    }
    // libxml2's, which reads the XML form.
    const std::string bytes = fixture::xmlPlist(list);
    expectEveryFailureFailsTheRead([&](long n, platform::InfoPlist& info, PlistRead& result) {
        fixture::LibxmlAllocationFaults faults(fixture::LibxmlAllocationFaults::kFrom, n);
        result = platform::parsePropertyList(bytes, info);
        return faults.failed();
    });
}

}  // namespace
