// Info.plist reading on hostile shapes that a few input bytes describe: the fuzzer picks how
// deep the lists nest, or how many keys a dictionary claims and how often the offset table
// points at it, up to the size of a list a bundle may hold. No shape may crash the reader or
// take it longer than its size allows (libFuzzer's -timeout).
#include <cstdint>
#include <string>

#include "platform/info_plist.h"
#include "tests/fixtures/plist_shapes.h"

namespace {

uint64_t number(const uint8_t* data, size_t size, size_t at, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | (at + i < size ? data[at + i] : 0);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string bytes;
    switch (data[0] % 3) {
        case 0:  // lists nested up to 2^19 deep
            bytes = fixture::deeplyNestedList(1 + number(data, size, 1, 3) % (1u << 19));
            break;
        case 1: {  // one dictionary claiming up to 2^19 keys, pointed at up to 2^19 times
            const uint64_t keys = number(data, size, 1, 3) % (1u << 19);
            const uint64_t entries = 2 + number(data, size, 4, 3) % (1u << 19);
            bytes = fixture::offsetTableBomb(keys, entries);
            break;
        }
        default:  // the fuzzer's own bytes behind a binary list's magic
            bytes = "bplist00" + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
            break;
    }
    if (bytes.size() > platform::kMaxPlistBytes) return 0;
    platform::InfoPlist plist;
    (void)platform::parsePropertyList(bytes, plist);
    return 0;
}
