/*
 * Checks that the Mach-O reader gets the same CPU types from a byte string and from a file holding
 * those bytes. Thin, fat and fat64 headers give their types in header order. Empty, truncated,
 * script and malformed headers give an empty list rather than part of one.
 */
#include "platform/macho.h"

#include <gtest/gtest.h>

#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

struct MachOCase {
    const char* name;
    std::string bytes;
    std::vector<uint32_t> expected;
};

// Overwrites bytes 4 to 7 of the header with `count`, most significant byte first, so 52 becomes
// 00 00 00 34.
std::string withCount(std::string header, uint32_t count) {
    header[4] = static_cast<char>(count >> 24);
    header[5] = static_cast<char>(count >> 16);
    header[6] = static_cast<char>(count >> 8);
    header[7] = static_cast<char>(count);
    return header;
}

TEST(MachOTest, ArchitecturesFromHeaders) {
    using namespace fixture;
    // A fat header is cut off inside its second entry (8 + 20 + 10 bytes), and a fat64 header just
    // after 20 bytes of its first entry. Both still give an empty list.
    const std::vector<MachOCase> cases = {
        {"thin x86_64", thinMachO(kCpuX86_64), {kCpuX86_64}},
        {"thin arm64", thinMachO(kCpuArm64), {kCpuArm64}},
        {"thin 32-bit i386", thinMachO(kCpuI386, false), {kCpuI386}},
        {"fat both", fatMachO({kCpuX86_64, kCpuArm64}), {kCpuX86_64, kCpuArm64}},
        {"fat64 both", fatMachO({kCpuArm64, kCpuX86_64}, true), {kCpuArm64, kCpuX86_64}},
        {"fat neither", fatMachO({kCpuI386, kCpuPowerPC}), {kCpuI386, kCpuPowerPC}},
        {"empty", "", {}},
        {"short thin", thinMachO(kCpuArm64).substr(0, 6), {}},
        {"script", "#!/bin/sh\nexit 0\n", {}},
        {"big-endian thin magic", std::string("\xFE\xED\xFA\xCF\x01\x00\x00\x07", 8), {}},
        {"fat with entries cut off", fatMachO({kCpuX86_64, kCpuArm64}).substr(0, 8 + 20 + 10), {}},
        {"fat64 read as 20-byte entries would be wrong", fatMachO({kCpuX86_64}, true).substr(0, 8 + 20), {}},
        {"fat with no entries", withCount(fatMachO({kCpuX86_64}), 0), {}},
        {"class file sharing the fat magic", withCount(fatMachO({kCpuX86_64}), 52), {}},
        {"fat count overflowing", withCount(fatMachO({kCpuX86_64}), 0xFFFFFFFF), {}},
    };
    for (const MachOCase& c : cases) {
        EXPECT_EQ(c.expected, platform::machOArchitecturesOf(c.bytes)) << c.name;
        // The same bytes, written as an executable file, must give the same answer through the
        // path-based reader.
        fixture::writeFile("/tmp/exe", c.bytes, 0755);
        EXPECT_EQ(c.expected, platform::machOArchitectures("/tmp/exe")) << c.name;
    }
}

// A path that cannot be read as a file gives an empty list.
TEST(MachOTest, MissingFileOrFolderHasNoArchitectures) {
    EXPECT_TRUE(platform::machOArchitectures("/tmp/none").empty());
    fixture::makeDirs("/tmp/folder");
    EXPECT_TRUE(platform::machOArchitectures("/tmp/folder").empty());
}

}  // namespace
