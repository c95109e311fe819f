// Expansion of "[Type]" tokens in recorded paths, on arbitrary text. The folders come from
// the console user, the user database and the standard folders, so this target runs inside
// the sandbox.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "utils/path_tokens.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::installUtilitySinks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string out;
    const bool flag = size > 0 && (data[0] & 1) != 0;
    const bool ok = expandPathTokens(text, out, flag);
    if (ok == out.empty()) __builtin_trap();
    // Text without a closing bracket has no token to expand.
    if (text.find(']') == std::string::npos && out != text) __builtin_trap();

    std::string folder = "stale";
    if (!getPathForPathType(text, folder) && !folder.empty()) __builtin_trap();
    return 0;
}
