// Mach-O header reading on arbitrary bytes, from memory and from a file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/macho.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::MemoryFile file;
    const std::string header(reinterpret_cast<const char*>(data), size);
    const std::vector<uint32_t> fromBytes = platform::machOArchitecturesOf(header);
    file.hold(data, size);
    std::vector<uint32_t> fromFile;
    if (!platform::machOArchitecturesOfFile(file.fd(), fromFile)) __builtin_trap();
    // A file's first bytes decide; the same bytes give the same architectures.
    if (fromBytes != fromFile) __builtin_trap();
    return 0;
}
