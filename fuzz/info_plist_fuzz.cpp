// Info.plist reading (XML or binary property lists) on arbitrary bytes held in a file.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/info_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As any caller asks (every answer kept), and as a bundle's facts are read (answers of at
    // most kMaxBundleTextBytes, a longer one kept as too long).
    for (const platform::PlistQuery& query : {platform::bundleQuery(""), platform::bundleQuery("pdf")}) {
        platform::PlistQuery unbounded = query;
        unbounded.maxTextBytes = static_cast<size_t>(-1);
        for (const platform::PlistQuery* asked : {static_cast<const platform::PlistQuery*>(&unbounded), &query}) {
            if (asked == &unbounded && query.extension.empty()) continue;
            platform::PlistFacts facts;
            facts.extensionRoles = platform::kRoleShell;
            // The bytes as a bundle's file would hand them over (the file itself is opened by
            // path, without following links, which a file in memory cannot give).
            const std::string bytes(reinterpret_cast<const char*>(data), size);
            const bool ok = platform::parsePropertyList(bytes, *asked, facts) == platform::PlistRead::kRead;
            // A failed read leaves the caller's answers as they were; a read answers every key
            // asked, each found with its text, too long without one, or neither.
            if (!ok && (!facts.values.empty() || facts.extensionRoles != platform::kRoleShell)) __builtin_trap();
            if (ok && facts.values.size() != asked->keys.size()) __builtin_trap();
            for (const platform::PlistText& value : facts.values) {
                if (!value.found && !value.text.empty()) __builtin_trap();
                if (value.found && (value.tooLong || value.text.size() > asked->maxTextBytes)) __builtin_trap();
            }
        }
    }
    return 0;
}
