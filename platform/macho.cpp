#include "platform/macho.h"

#include <sys/stat.h>

#include <fstream>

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

constexpr std::size_t kHeaderBytes = 8 + kMaxFatEntries * 32;

}  // namespace

std::vector<uint32_t> machOArchitecturesOf(const std::string& header) {
    std::vector<uint32_t> archs;
    if (header.size() < 8) return archs;
    const uint32_t thinMagic = littleEndian(header, 0);
    if (thinMagic == kThin32 || thinMagic == kThin64) {
        archs.push_back(littleEndian(header, 4));
        return archs;
    }
    const uint32_t fatMagic = bigEndian(header, 0);
    if (fatMagic != kFat32 && fatMagic != kFat64) return archs;
    const std::size_t entrySize = fatMagic == kFat32 ? 20 : 32;
    const uint32_t count = bigEndian(header, 4);
    if (count == 0 || count > kMaxFatEntries || header.size() < 8 + count * entrySize) return archs;
    for (uint32_t i = 0; i < count; ++i) archs.push_back(bigEndian(header, 8 + i * entrySize));
    return archs;
}

std::vector<uint32_t> machOArchitectures(const std::string& path) {
    // Only regular files: a FIFO planted in a bundle must not stall the tool.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string header(kHeaderBytes, '\0');
    file.read(&header[0], static_cast<std::streamsize>(header.size()));
    header.resize(static_cast<std::size_t>(file.gcount()));
    return machOArchitecturesOf(header);
}

}  // namespace platform
