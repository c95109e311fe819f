// Info.plist reading (XML or binary property lists) on arbitrary bytes held in a file.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/info_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::InfoPlist plist;
    plist.strings["Untouched"] = "yes";
    // The bytes as a bundle's file would hand them over (the file itself is opened by path,
    // without following links, which a file in memory cannot give).
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool ok = platform::parsePropertyList(bytes, plist) == platform::PlistRead::kRead;
    // A failed read leaves the caller's dictionary as it was.
    if (!ok && (plist.strings.size() != 1 || plist.value("Untouched") != "yes" || !plist.documentTypes.empty()))
        __builtin_trap();
    for (const platform::DocumentType& type : plist.documentTypes) {
        for (const std::string& extension : type.extensions) (void)extension.size();
    }
    (void)plist.value("CFBundleIdentifier");
    return 0;
}
