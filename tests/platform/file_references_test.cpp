/*
 * Checks how file-reference blobs (bookmark data, alias files and alias records) are decoded into
 * target paths. Real samples from the fixture are each decoded, resolved against the file system,
 * cut at every length and corrupted byte by byte. Hand-built alias records and patched bookmark
 * headers probe the format checks. fileReferenceTargetPath accepts any kind, while
 * bookmarkTargetPath and aliasRecordTargetPath each accept only their own, and
 * resolveFileReference also requires the target to exist.
 */
#include "platform/file_references.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

using platform::FileReferenceKind;

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> sample(const std::string& name) { return bytesOf(fixture::fileRefFixture(name)); }

struct SampleCase {
    const char* file;
    FileReferenceKind kind;
    const char* target;
};

// For each sample file, the table gives the kind fileReferenceKind must report and the absolute
// path every successful reader must give.
const SampleCase kSamples[] = {
    {"bookmark-home-folder.bin", FileReferenceKind::BookmarkData, "/Users/davidmcdonald/hxstore"},
    {"bookmark-app-helper.bin", FileReferenceKind::BookmarkData,
     "/Applications/iTunes.app/Contents/MacOS/iTunesHelper.app"},
    {"alias-file-external-volume.bin", FileReferenceKind::AliasFile, "/Volumes/MattSplice/file.wav"},
    {"alias-file-system-folder.bin", FileReferenceKind::AliasFile, "/System/Library/Perl"},
    {"alias-file-boot-volume-root.bin", FileReferenceKind::AliasFile, "/"},
    {"alias-record-v3-app-helper.bin", FileReferenceKind::AliasRecord,
     "/Applications/iTunes.app/Contents/MacOS/iTunesHelper.app"},
    {"alias-record-v2-dmg-background.bin", FileReferenceKind::AliasRecord, "/Volumes/Noot/.background/Background.png"},
};

class FileReferenceSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(FileReferenceSample, GivesTheTargetPathOfTheRealBlob) {
    const SampleCase& c = GetParam();
    std::vector<uint8_t> blob = sample(c.file);
    EXPECT_EQ(platform::fileReferenceKind(blob), c.kind);
    std::string path = "unchanged";
    ASSERT_TRUE(platform::fileReferenceTargetPath(blob, path));
    EXPECT_EQ(path, c.target);
    std::string typed;
    // An alias record is accepted only by the alias reader, while bookmarks and alias files are
    // accepted only by the bookmark reader, so typed is set by whichever one succeeds.
    if (c.kind == FileReferenceKind::AliasRecord) {
        EXPECT_TRUE(platform::aliasRecordTargetPath(blob, typed));
        EXPECT_FALSE(platform::bookmarkTargetPath(blob, typed));
    } else {
        EXPECT_TRUE(platform::bookmarkTargetPath(blob, typed));
        EXPECT_FALSE(platform::aliasRecordTargetPath(blob, typed));
    }
    EXPECT_EQ(typed, c.target);
}

TEST_P(FileReferenceSample, ResolvesOnlyWhileTheTargetExists) {
    const SampleCase& c = GetParam();
    std::vector<uint8_t> blob = sample(c.file);
    std::string path;
    // The root cannot be removed, so for "/" only the resolving half runs. Any other target is
    // deleted, resolving must then fail and leave path empty, and the target is recreated as a
    // folder, which is enough for it to exist again.
    if (std::string(c.target) != "/") {
        fixture::removeTree(c.target);
        EXPECT_FALSE(platform::resolveFileReference(blob, path));
        EXPECT_TRUE(path.empty());
        fixture::makeDirs(c.target);
    }
    ASSERT_TRUE(platform::resolveFileReference(blob, path));
    EXPECT_EQ(path, c.target);
}

// Every cut of a real blob is a failed read or a path, never a read past the end.
TEST_P(FileReferenceSample, EveryTruncationFailsCleanly) {
    std::vector<uint8_t> blob = sample(GetParam().file);
    for (size_t length = 0; length < blob.size(); ++length) {
        std::vector<uint8_t> cut(blob.begin(), blob.begin() + length);
        // This asks for the storage to shrink to the cut's length, so a read past the end is more
        // likely to leave the allocation and be caught by a memory checker.
        cut.shrink_to_fit();
        std::string path;
        EXPECT_FALSE(platform::fileReferenceTargetPath(cut, path)) << "length " << length;
    }
}

// Single corrupted bytes anywhere must never crash; every accepted path is still absolute
// and free of ".." components.
TEST_P(FileReferenceSample, CorruptedBytesNeverCrashOrEscape) {
    const std::vector<uint8_t> blob = sample(GetParam().file);
    for (size_t i = 0; i < blob.size(); ++i) {
        // Each byte gets four values. 0x00, 0xFF and 0x7F may equal the original, while the
        // original with bit 4 flipped never does.
        for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F), uint8_t(blob[i] ^ 0x10)}) {
            std::vector<uint8_t> bad = blob;
            bad[i] = value;
            std::string path;
            if (platform::fileReferenceTargetPath(bad, path)) {
                ASSERT_FALSE(path.empty());
                EXPECT_EQ(path[0], '/');
                EXPECT_EQ(path.find("/../"), std::string::npos);
            }
        }
    }
}

std::string sampleName(const ::testing::TestParamInfo<SampleCase>& info) {
    std::string name;
    // Parameter names may hold only letters, digits and underscores, so the file name is taken up
    // to its first dot with every other character made '_'. For example,
    // "alias-file-boot-volume-root.bin" gives "alias_file_boot_volume_root". The uint8_t cast
    // keeps the argument to isalnum in range for bytes above 0x7F.
    for (const char* p = info.param.file; *p && *p != '.'; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Samples, FileReferenceSample, ::testing::ValuesIn(kSamples), sampleName);

TEST(FileReferences, BookmarkWhosePathArrayPointsAtItselfIsRejected) {
    std::vector<uint8_t> blob = sample("bookmark-self-loop.bin");
    EXPECT_EQ(platform::fileReferenceKind(blob), FileReferenceKind::BookmarkData);
    std::string path;
    EXPECT_FALSE(platform::fileReferenceTargetPath(blob, path));
    EXPECT_FALSE(platform::resolveFileReference(blob, path));
    EXPECT_TRUE(path.empty());
}

// A small v3 alias record built by hand: header, then the given tags.
std::vector<uint8_t> aliasRecord(const std::vector<std::pair<int, std::string>>& tags, bool endTag = true) {
    // The header is 58 zero bytes: byte 7 is the version, and bytes 4 and 5 hold the big-endian
    // record size, filled in last. Each tag is a 2-byte big-endian number, a 2-byte length, its
    // bytes, and one pad byte when the length is odd; 0xFFFF with length 0 ends the list. For
    // example, {{18, "Applications"}} gives 58 + 4 + 12 + 4 = 78 bytes.
    std::vector<uint8_t> r(58, 0);
    r[7] = 3;  // version 3
    for (const auto& tag : tags) {
        r.push_back(uint8_t(tag.first >> 8));
        r.push_back(uint8_t(tag.first));
        r.push_back(uint8_t(tag.second.size() >> 8));
        r.push_back(uint8_t(tag.second.size()));
        r.insert(r.end(), tag.second.begin(), tag.second.end());
        if (tag.second.size() & 1) r.push_back(0);
    }
    if (endTag) {
        r.push_back(0xFF);
        r.push_back(0xFF);
        r.push_back(0);
        r.push_back(0);
    }
    r[4] = uint8_t(r.size() >> 8);
    r[5] = uint8_t(r.size());
    return r;
}

struct AliasCase {
    const char* name;
    std::vector<std::pair<int, std::string>> tags;
    bool ok;
    const char* path;
};

TEST(FileReferences, AliasRecordPathsAreJoinedToTheMountPointAndValidated) {
    // As the cases show, tag 18 holds the path and tag 19 the mount point. A relative path joins
    // the mount, a path already under the mount is kept, and a missing mount means "/". Any ".."
    // component, NUL or invalid UTF-8 refuses the record.
    const std::vector<AliasCase> cases = {
        {"root mount, relative path", {{18, "Applications/A.app"}, {19, "/"}}, true, "/Applications/A.app"},
        {"no mount tag means root", {{18, "Applications/A.app"}}, true, "/Applications/A.app"},
        {"volume mount", {{18, "/dir/file"}, {19, "/Volumes/X"}}, true, "/Volumes/X/dir/file"},
        {"path already under the mount", {{18, "/Volumes/X/dir"}, {19, "/Volumes/X"}}, true, "/Volumes/X/dir"},
        {"empty path is the mount", {{18, ""}, {19, "/Volumes/X"}}, true, "/Volumes/X"},
        {"first tag 18 wins", {{18, "a"}, {18, "b"}}, true, "/a"},
        {"no path tag", {{19, "/"}}, false, ""},
        {"dot-dot component", {{18, "Applications/../etc"}}, false, ""},
        {"dot-dot mount", {{18, "x"}, {19, "/Volumes/.."}}, false, ""},
        {"NUL inside the path", {{18, std::string("a\0b", 3)}}, false, ""},
        {"invalid UTF-8", {{18, "a\xC3"}}, false, ""},
    };
    for (const AliasCase& c : cases) {
        std::string path;
        EXPECT_EQ(platform::aliasRecordTargetPath(aliasRecord(c.tags), path), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(path, c.path) << c.name;
        }
    }
}

TEST(FileReferences, MalformedAliasRecordsFail) {
    std::string path;
    std::vector<uint8_t> noEnd = aliasRecord({{18, "Applications"}}, false);
    EXPECT_FALSE(platform::aliasRecordTargetPath(noEnd, path)) << "missing end tag";

    std::vector<uint8_t> longTag = aliasRecord({{18, "Applications"}});
    // Byte 60 is the high byte of the first tag's length (the tag sits at 58 and 59, the length at
    // 60 and 61), so 12 becomes 0x7F0C = 32524, far past the 78-byte record.
    longTag[60] = 0x7F;  // the tag's length now runs past the record
    EXPECT_FALSE(platform::aliasRecordTargetPath(longTag, path));

    std::vector<uint8_t> bigRecord = aliasRecord({{18, "Applications"}});
    // The size 78 (0x004E) becomes 0x7F4E = 32590, more than the blob holds.
    bigRecord[4] = 0x7F;  // record size beyond the blob
    EXPECT_FALSE(platform::fileReferenceTargetPath(bigRecord, path));

    std::vector<uint8_t> version4 = aliasRecord({{18, "Applications"}});
    version4[7] = 4;
    EXPECT_FALSE(platform::fileReferenceTargetPath(version4, path));
    // No call in this test has succeeded, so path must still be empty.
    EXPECT_TRUE(path.empty());
}

// Writes v little-endian at the given offset, growing the buffer when it is too short. The caller
// cuts it back, so a patch changes only header bytes and never the blob's length.
void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(FileReferences, MalformedBookmarkHeadersAndTocsFail) {
    const std::vector<uint8_t> good = sample("bookmark-home-folder.bin");
    struct Patch {
        const char* name;
        size_t at;
        uint32_t value;
    };
    // Each patch writes one 32-bit value into the header at the given offset, and its name says
    // what that field then claims, for example a total one byte larger than the blob.
    const std::vector<Patch> patches = {
        {"total beyond the blob", 4, uint32_t(good.size() + 1)},   {"data area before the header", 12, 8},
        {"data area beyond the total", 12, uint32_t(good.size())}, {"first TOC offset zero", 48, 0},
        {"first TOC offset beyond the blob", 48, 0x7FFFFFF0},
    };
    for (const Patch& p : patches) {
        std::vector<uint8_t> bad = good;
        putU32(bad, p.at, p.value);
        bad.resize(good.size());
        std::string path;
        EXPECT_FALSE(platform::fileReferenceTargetPath(bad, path)) << p.name;
    }
    std::string path;
    // An empty blob, four bytes too short for any header, and plain text must each be refused.
    EXPECT_FALSE(platform::fileReferenceTargetPath({}, path));
    EXPECT_FALSE(platform::fileReferenceTargetPath(bytesOf("book"), path));
    EXPECT_FALSE(platform::fileReferenceTargetPath(bytesOf("not a file reference at all"), path));
}

}  // namespace
