/*
 * Makes text fit to stand in an XML element, and checks a product's platform name. xmlSafeText
 * first scans for the first character XML cannot carry, and builds a copy only when it finds one
 * or the text exceeds the size limit.
 */
#include "pimdb/product_info.h"

#include "utils/string_utils.h"

namespace QZ {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the character that starts at `i` when it is well-formed UTF-8 that XML 1.0
// can carry, else 0.
std::size_t acceptedLength(const std::string& text, std::size_t i) {
    const std::size_t length = StringUtils::utf8CharacterLength(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes below 0x20 other than tab, line feed and carriage return are rejected; 0x7F is kept.
    if (length == 1) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    // U+FFFE and U+FFFF
    if (length == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) >= 0xBE)
        return 0;
    return length;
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
        // For "a\x01b" the scan stops at 1, so "a" is copied, the control byte becomes three
        // replacement bytes and "b" follows: 5 bytes.
        out.assign(text, 0, i);
        // Stops once the output passes the limit, so a huge input is rewritten only as far as the
        // final cut keeps.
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
        // Steps back over continuation bytes so the cut lands on a first byte, dropping a
        // character split by the limit.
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
