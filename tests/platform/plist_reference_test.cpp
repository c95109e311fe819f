// The property-list readers checked against a reference no one here wrote: Python's plistlib
// writes a few hundred lists from a fixed seed, in both forms (every value type, non-ASCII and
// surrogate-pair text, strings and containers named from many places, the tool's keys present,
// missing or of another type, repeated keys and odd key orders in XML, XML in UTF-8 with and
// without a byte-order mark and in UTF-16), and says what it reads of each
// (tests/platform/plist_reference.py); the readers must answer the same, and, asked as a
// bundle's facts are (answers at most kMaxBundleTextBytes long), keep a longer text as too long.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/info_plist.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

using platform::PlistRead;

const std::string kFolder = "/tmp/plistlib";
// The keys and extensions the script asks about, in its order (KEYS and QUERIES there).
const std::vector<std::string> kKeys{"CFBundleIdentifier", "CFBundleVersion", "CFBundleName", "CFBundleExecutable",
                                     "cl\xC3\xA9 \xF0\x9F\x94\x91"};
const std::vector<std::string> kExtensions{"pdf", "\xC5\xA0x\xF0\x9F\x93\x84"};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// What the reader answers, in the script's notation ("long" for a text kept as too long),
// asked for answers of at most `maxTextBytes`.
std::string answer(const std::string& bytes, const std::string& extension, std::size_t maxTextBytes) {
    platform::PlistQuery query;
    query.keys = kKeys;
    query.extension = extension;
    query.maxTextBytes = maxTextBytes;
    platform::PlistFacts facts;
    const PlistRead result = platform::parsePropertyList(bytes, query, facts);
    if (result == PlistRead::kRefused) return "refused";
    if (result != PlistRead::kRead) return "failed";
    std::string out;
    for (const platform::PlistText& value : facts.values)
        out += (value.found ? "=" + hex(value.text) : value.tooLong ? "long" : "-") + "\t";
    return out + std::to_string(facts.extensionRoles);
}

// The script's answer with every text longer than `maxTextBytes` as too long.
std::string bounded(const std::string& expected, std::size_t maxTextBytes) {
    std::string out;
    for (const std::string& field : split(expected, "\t")) {
        const bool tooLong = field.size() > 1 && field[0] == '=' && (field.size() - 1) / 2 > maxTextBytes;
        out += (out.empty() ? "" : "\t") + (tooLong ? std::string("long") : field);
    }
    return out;
}

TEST(PlistlibReferenceTest, ReadersAnswerAsPlistlibReads) {
    const fixture::RunResult made = fixture::run(
        {"/usr/bin/python3", fixture::sourceDir() + "/tests/platform/plist_reference.py", kFolder, "3301", "140"});
    ASSERT_EQ(0, made.exitCode) << made.err;
    std::istringstream expected(fixture::readFile(kFolder + "/expected.txt"));
    unsigned lists = 0;
    unsigned read = 0;
    unsigned tooLong = 0;  // answers the bound changes
    for (std::string line; std::getline(expected, line);) {
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string name = line.substr(0, tab);
        const std::vector<std::string> answers = split(line.substr(tab + 1), " | ");
        ASSERT_EQ(kExtensions.size(), answers.size()) << name;
        const std::string bytes = fixture::readFile(kFolder + "/" + name);
        for (std::size_t q = 0; q < kExtensions.size(); ++q) {
            EXPECT_EQ(answers[q], answer(bytes, kExtensions[q], std::numeric_limits<std::size_t>::max())) << name;
            const std::string expected = bounded(answers[q], platform::kMaxBundleTextBytes);
            EXPECT_EQ(expected, answer(bytes, kExtensions[q], platform::kMaxBundleTextBytes)) << name;
            if (expected != answers[q]) ++tooLong;
        }
        ++lists;
        if (answers[0] != "refused") ++read;
    }
    // The script wrote what it was asked for, and nearly every list has a dictionary on top;
    // some have texts longer than a bundle's facts keep.
    EXPECT_EQ(3u * 140u, lists);
    EXPECT_GT(read, 400u);
    EXPECT_GT(tooLong, 10u);
}

}  // namespace
