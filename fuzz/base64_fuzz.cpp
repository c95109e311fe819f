// Base64 decoding of arbitrary text of an exact length (no terminating NUL), checked against
// a plain encoder: whatever decodes must survive encoding and decoding again unchanged.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "utils/string_utils.h"

namespace {

std::string encode(const uint8_t* bytes, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < size) group |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < size) group |= bytes[i + 2];
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += i + 1 < size ? kAlphabet[group >> 6 & 63] : '=';
        out += i + 2 < size ? kAlphabet[group & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::installUtilitySinks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7fffffff) return 0;
    // An exact-size heap copy: the decoder must stop at `length`, not at a NUL it hopes for.
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(text.get(), data, size);

    uint8_t* decoded = nullptr;
    uint32_t decodedLength = 0;
    if (!utilDecodeBase64Data(text.get(), static_cast<int>(size), &decoded, &decodedLength)) {
        if (decoded != nullptr) __builtin_trap();
        return 0;
    }
    std::unique_ptr<uint8_t[]> owned(decoded);
    if ((decodedLength == 0) != (decoded == nullptr)) __builtin_trap();

    const std::string again = encode(decoded, decodedLength);
    uint8_t* redecoded = nullptr;
    uint32_t redecodedLength = 0;
    if (!again.empty()) {
        if (!utilDecodeBase64Data(again.data(), static_cast<int>(again.size()), &redecoded, &redecodedLength))
            __builtin_trap();
    }
    std::unique_ptr<uint8_t[]> ownedAgain(redecoded);
    if (redecodedLength != decodedLength) __builtin_trap();
    if (decodedLength > 0 && std::memcmp(decoded, redecoded, decodedLength) != 0) __builtin_trap();
    return 0;
}
