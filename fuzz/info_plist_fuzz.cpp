// Info.plist reading (XML or binary property lists) on arbitrary bytes held in a file.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/info_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::PlistQuery query;
    query.keys = {"CFBundleIdentifier", "CFBundleVersion", "CFBundleName", "CFBundleExecutable"};
    query.extension = "pdf";
    platform::PlistFacts facts;
    facts.extensionRoles = platform::kRoleShell;
    // The bytes as a bundle's file would hand them over (the file itself is opened by path,
    // without following links, which a file in memory cannot give).
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool ok = platform::parsePropertyList(bytes, query, facts) == platform::PlistRead::kRead;
    // A failed read leaves the caller's answers as they were; a read answers every key asked.
    if (!ok && (!facts.values.empty() || facts.extensionRoles != platform::kRoleShell)) __builtin_trap();
    if (ok && facts.values.size() != query.keys.size()) __builtin_trap();
    for (const platform::PlistText& value : facts.values)
        if (!value.found && !value.text.empty()) __builtin_trap();
    return 0;
}
