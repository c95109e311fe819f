// Info.plist reading on hostile shapes of both forms that a few input bytes describe: the first
// byte picks the shape, the next ones its sizes (how deep lists nest and how their tags are
// written, how many keys a dictionary claims, how often one object is named and how large it
// is, how many numbers one object has, how many keys nearly are the ones the tool reads, how
// long the answers are), up to the size of a list a bundle may hold. No shape may crash the
// reader or take it longer than its size allows (libFuzzer's -timeout and -rss_limit_mb).
#include <cstdint>
#include <string>

#include "platform/info_plist.h"
#include "tests/fixtures/plist_shapes.h"
#include "tests/fixtures/plist_wide_shapes.h"

namespace {

uint64_t number(const uint8_t* data, size_t size, size_t at, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | (at + i < size ? data[at + i] : 0);
    return value;
}

// Ways to write the start and end tags of a nested XML container.
struct Tags {
    const char* open;
    const char* close;
};
const Tags kTags[] = {
    {"<array\n>", "</array>"},     {"<array>", "</array>"},           {"<array\t\r\n >", "</array\n>"},
    {"<dict>", "</dict>"},         {"<dict><key>k</key>", "</dict>"}, {"<array><!-- -->", "</array>"},
    {"<array a='1'>", "</array>"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint64_t first = number(data, size, 1, 3);
    const uint64_t second = number(data, size, 4, 3);
    std::string bytes;
    switch (data[0] % 12) {
        case 0:  // binary lists nested up to 2^19 deep
            bytes = fixture::deeplyNestedList(1 + first % (1u << 19));
            break;
        case 1:  // one dictionary claiming up to 2^19 keys, pointed at up to 2^19 times
            bytes = fixture::offsetTableBomb(first % (1u << 19), 2 + second % (1u << 19));
            break;
        case 2:  // the fuzzer's own bytes behind a binary list's magic
            bytes = "bplist00" + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
            break;
        case 3: {  // XML containers nested up to 2^19 deep, their tags written in one of several ways
            const Tags& tags = kTags[number(data, size, 4, 1) % (sizeof kTags / sizeof kTags[0])];
            bytes = fixture::xmlNestedList(1 + first % (1u << 19), tags.open, tags.close);
            break;
        }
        case 4:  // a dictionary whose key is an array nested up to 2^19 deep
            bytes = fixture::deepKeyDictionary(1 + first % (1u << 19));
            break;
        case 5:  // up to 2^19 keys naming one key of up to 4 MiB
            bytes = fixture::sharedKeyDictionary(first % (1u << 19), second % (1u << 22));
            break;
        case 7:  // one entry named by up to 2^19 numbers of one offset, its keys nearly a role's
            bytes = fixture::binaryAliasedEntries(first % (1u << 19), 1 + second % 256);
            break;
        case 8:  // up to 2^9 entries of up to 2^12 keys that nearly are CFBundleTypeRole
            bytes = fixture::binaryNearMissEntries(first % (1u << 9), second % (1u << 12));
            break;
        case 9:  // up to 2^16 top keys, each its own object, that nearly are CFBundleIdentifier
            bytes = fixture::binaryNearMissTopKeys(first % (1u << 16));
            break;
        case 10:  // three answers of one string of up to 2^21 characters, through one number or three
            bytes = fixture::binaryLongSharedAnswers(first % (1u << 21), second % 2 == 1);
            break;
        case 11:  // an XML list of up to 4 MiB, three answers sharing it
            bytes = fixture::xmlLongAnswers(first % (1u << 22));
            break;
        default:  // an array of up to 2^19 references to one string of up to 4 MiB, placed where
                  // the reader reads it or passes it over
            bytes = fixture::sharedStringArray(first % (1u << 19), second % (1u << 22),
                                               static_cast<fixture::SharedArrayPlace>(number(data, size, 7, 1) % 3));
            break;
    }
    if (bytes.size() > platform::kMaxPlistBytes) return 0;
    platform::PlistFacts facts;
    (void)platform::parsePropertyList(bytes, platform::bundleQuery("pdf"), facts);
    return 0;
}
