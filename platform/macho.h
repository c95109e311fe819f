// Which processor architectures an executable holds, read from its Mach-O header: the
// stand-in for a bundle's executable architectures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t kCpuTypeX86_64 = 0x01000007;
constexpr uint32_t kCpuTypeArm64 = 0x0100000C;

// The CPU types of the file's slices, in header order: one for a thin 32- or 64-bit
// little-endian Mach-O file, one per entry of a fat file (20- or 32-byte entries). Empty for
// a missing, short or malformed file, or one that is not Mach-O. The file at the absolute
// `path` is opened as openFile with rootsLinks() opens it (root's links only; no FIFO, no device).
std::vector<uint32_t> machOArchitectures(const std::string& path);

// The same from the open regular file `fd` (read from its start, whatever its offset). False
// with errno when it cannot be read; a short or foreign file is read and gives no types.
bool machOArchitecturesOfFile(int fd, std::vector<uint32_t>& out);

// The same, from the first bytes of a file.
std::vector<uint32_t> machOArchitecturesOf(const std::string& header);

}  // namespace platform
