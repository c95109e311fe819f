/*
 * Finds the CPU types that an executable's Mach-O header lists. machOArchitectures opens the file,
 * machOArchitecturesOfFile reads up to kHeaderBytes from its start, and machOArchitecturesOf
 * parses those bytes: one type for a thin header, one per entry for a fat one. A failure or an
 * unknown format gives an empty list.
 */
#include "platform/macho.h"

#include <unistd.h>

#include <cerrno>

#include "platform/safe_dir.h"

namespace platform {

namespace {

constexpr uint32_t kThin32 = 0xFEEDFACE;
constexpr uint32_t kThin64 = 0xFEEDFACF;
constexpr uint32_t kFat32 = 0xCAFEBABE;
constexpr uint32_t kFat64 = 0xCAFEBABF;
// Real fat files hold a handful of slices; a larger count is more likely a Java class file,
// which shares the fat magic, than an executable.
constexpr uint32_t kMaxFatEntries = 32;

uint32_t littleEndian(const std::string& b, std::size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint32_t bigEndian(const std::string& b, std::size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Enough for the largest fat header accepted: 8 header bytes plus 32 entries of 32 bytes, 1032 in
// all.
constexpr std::size_t kHeaderBytes = 8 + kMaxFatEntries * 32;

}  // namespace

std::vector<uint32_t> machOArchitecturesOf(const std::string& header) {
    std::vector<uint32_t> archs;
    if (header.size() < 8) return archs;
    // The size check above keeps these 4-byte reads at 0 and 4 in range.
    const uint32_t thinMagic = littleEndian(header, 0);
    if (thinMagic == kThin32 || thinMagic == kThin64) {
        archs.push_back(littleEndian(header, 4));
        return archs;
    }
    const uint32_t fatMagic = bigEndian(header, 0);
    if (fatMagic != kFat32 && fatMagic != kFat64) return archs;
    const std::size_t entrySize = fatMagic == kFat32 ? 20 : 32;
    const uint32_t count = bigEndian(header, 4);
    // The entries must all lie in the bytes read: two 20-byte entries need 8 + 2 * 20 = 48 bytes.
    // The cap keeps count * entrySize small.
    if (count == 0 || count > kMaxFatEntries || header.size() < 8 + count * entrySize) return archs;
    for (uint32_t i = 0; i < count; ++i) archs.push_back(bigEndian(header, 8 + i * entrySize));
    return archs;
}

bool machOArchitecturesOfFile(int fd, std::vector<uint32_t>& out) {
    std::string header(kHeaderBytes, '\0');
    std::size_t got = 0;
    while (got < header.size()) {
        // pread reads at an explicit offset, so it reads from the start whatever the descriptor's
        // offset is. An interrupted read is retried, and end of file stops early, leaving a
        // shorter header for the parser to judge.
        const ssize_t n = ::pread(fd, &header[got], header.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    header.resize(got);
    out = machOArchitecturesOf(header);
    return true;
}

std::vector<uint32_t> machOArchitectures(const std::string& path) {
    // Only regular files: a FIFO planted in a bundle must not stall the tool.
    std::vector<uint32_t> archs;
    UniqueFd file = openFile(path, rootsLinks());
    if (!file || !machOArchitecturesOfFile(file.get(), archs)) return {};
    return archs;
}

}  // namespace platform
