// Times the Info.plist reader on every hostile shape known so far, beside an ordinary list of
// about the same size: each should cost what its size does (milliseconds per megabyte), however
// deep it nests or however often it names one object. Usage: plist_bench (no arguments).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/info_plist.h"
#include "tests/fixtures/plist_shapes.h"

namespace {

// A list of `keys` ordinary string entries and one document type.
std::string ordinaryList(unsigned keys) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (unsigned i = 0; i < keys; ++i)
        xml += "\t<key>Key" + std::to_string(i) + "</key>\n\t<string>Value number " + std::to_string(i) + "</string>\n";
    xml +=
        "\t<key>CFBundleDocumentTypes</key>\n\t<array><dict><key>CFBundleTypeRole</key><string>Editor</string>"
        "<key>CFBundleTypeExtensions</key><array><string>pdf</string></array></dict></array>\n</dict>\n</plist>\n";
    return xml;
}

const char* resultName(platform::PlistRead result) {
    switch (result) {
        case platform::PlistRead::kRead: return "read";
        case platform::PlistRead::kRefused: return "refused";
        case platform::PlistRead::kFailed: return "failed";
        default: return "missing";
    }
}

}  // namespace

int main() {
    struct List {
        const char* name;
        std::string bytes;
    };
    const std::vector<List> lists{
        {"ordinary XML, 60000 keys", ordinaryList(60000)},
        {"XML nested 240000 deep", fixture::xmlNestedList(240000)},
        {"binary nested 300000 deep", fixture::deeplyNestedList(300000)},
        {"key nested 300000 deep", fixture::deepKeyDictionary(300000)},
        {"262142 keys naming one 256 KiB key", fixture::sharedKeyDictionary(262142, 256 * 1024)},
        {"262130 references to one 3 MiB string", fixture::sharedStringArray(262130, 3 << 20)},
        {"one dictionary named 500000 times", fixture::offsetTableBomb(300000, 500000)},
    };
    std::printf("%-40s %10s %10s  %s\n", "list", "bytes", "ms (best)", "result");
    for (const List& list : lists) {
        double best = 1e30;
        platform::PlistRead result = platform::PlistRead::kFailed;
        for (int round = 0; round < 5; ++round) {
            platform::PlistQuery query;
            query.keys = {"CFBundleIdentifier", "CFBundleVersion", "CFBundleName", "CFBundleExecutable"};
            query.extension = "pdf";
            platform::PlistFacts facts;
            const auto start = std::chrono::steady_clock::now();
            result = platform::parsePropertyList(list.bytes, query, facts);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (ms < best) best = ms;
        }
        std::printf("%-40s %10zu %10.2f  %s\n", list.name, list.bytes.size(), best, resultName(result));
    }
    return 0;
}
