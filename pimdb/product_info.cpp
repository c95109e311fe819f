#include "pimdb/product_info.h"

#include "utils/string_utils.h"

namespace QZ {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the character that starts at `i` when it is well-formed UTF-8 that XML 1.0
// can carry, else 0.
std::size_t acceptedLength(const std::string& text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t left = text.size() - i;
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && isContinuation(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !isContinuation(at(1)) || !isContinuation(at(2))) return 0;
        if (c == 0xE0 && at(1) < 0xA0) return 0;                                       // overlong
        if (c == 0xED && at(1) > 0x9F) return 0;                                       // surrogate
        if (c == 0xEF && at(1) == 0xBF && (at(2) == 0xBE || at(2) == 0xBF)) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !isContinuation(at(1)) || !isContinuation(at(2)) || !isContinuation(at(3))) return 0;
        if (c == 0xF0 && at(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && at(1) > 0x8F) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

std::string xmlSafeText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = acceptedLength(text, i);
        if (length == 0) break;
        i += length;
    }
    std::string out;
    if (i == text.size()) {
        if (text.size() <= kMaxXmlTextBytes) return text;
        out = text;
    } else {
        out.reserve(text.size() + 16);
        out.assign(text, 0, i);
        while (i < text.size() && out.size() <= kMaxXmlTextBytes) {
            const std::size_t length = acceptedLength(text, i);
            if (length == 0) {
                out += kReplacement;
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    if (out.size() > kMaxXmlTextBytes) {
        std::size_t cut = kMaxXmlTextBytes;
        while (cut > 0 && isContinuation(static_cast<unsigned char>(out[cut]))) --cut;
        out.resize(cut);
    }
    return out;
}

bool isSupportedPlatform(const std::string& platform) {
    const std::string lower = StringUtils::toLower(platform);
    return lower == "macuniversal" || lower == "osx10-64" || lower == "macarm64" || lower == "osx10";
}

}  // namespace QZ
