/*
 * Converts and checks text for the rest of the system: base64 decoding, a bounded C-string copy,
 * number and version formatting, splitting, ASCII case mapping, UTF-8 checking and a regex search.
 * Base64 runs from utilDecodeBase64Data into base64Decode, which collects characters in groups of
 * four and looks each one up with base64Value. printableText calls utf8CharacterLength and
 * isControl for each character. No function keeps state between calls. Failures are reported
 * through utilReport with the logger the caller passes, tagged kModule.
 */
#include "utils/string_utils.h"

#include <boost/regex.hpp>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/system_facts.h"
#include "utils/log_sinks.h"

namespace {

// The module tag of every report this file makes.
const char kModule[] = "StringUtils";

// glibc before 2.38 has no strlcpy: copy at most size-1 bytes, always terminate, and return
// the source's length so the caller can tell whether it was cut.
size_t copyBounded(char* dst, const char* src, size_t size) {
    size_t length = strlen(src);
    // A size of 0 writes nothing, not even the terminator.
    if (size > 0) {
        // One byte is kept for the terminator. With size 4 and src "hello", n = 3, dst gets "hel"
        // and 5 is returned; 5 is not below 4, so the caller can tell the text was cut.
        size_t n = length < size - 1 ? length : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return length;
}

// The value of a base64 character, or -1 for "=" and for characters outside the alphabet.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Characters the decoder takes into a group; every other byte (blanks, line breaks) is skipped.
bool isCollected(char c) { return (c >= '0' && c <= 'z') || c == '+' || c == '/'; }

// Appends one to three bytes for each group of four collected characters. For "QQ==", Q is 16
// twice, so triple = 16<<18 | 16<<12 = 0x410000. Only the top byte, 0x41, is kept, because
// group[2] is "=".
bool base64Decode(const char* begin, const char* end, std::vector<uint8_t>& bytes) {
    char group[4];
    int count = 0;
    for (const char* p = begin; p != end; ++p) {
        if (!isCollected(*p)) continue;
        group[count++] = *p;
        if (count < 4) continue;
        count = 0;
        // Padding may fill only the last one or two places. A group is refused when "=" is in
        // place one or two, or in place three without place four.
        if (group[0] == '=' || group[1] == '=' || (group[2] == '=' && group[3] != '=')) return false;
        int v[4];
        for (int i = 0; i < 4; ++i) {
            int value = base64Value(group[i]);
            v[i] = value < 0 ? 0 : value;  // a stray character in the range counts as 0
        }
        // Four 6-bit values make 24 bits, which give the output bytes from the top down.
        uint32_t triple = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        bytes.push_back(static_cast<uint8_t>(triple >> 16));
        if (group[2] != '=') bytes.push_back(static_cast<uint8_t>(triple >> 8));
        if (group[3] != '=') bytes.push_back(static_cast<uint8_t>(triple));
    }
    // Characters left after the last full group mean the text's length is not a multiple of four,
    // and the text is refused.
    return count == 0;
}

}  // namespace

bool utilDecodeBase64Data(const char* src, int length, uint8_t** out, uint32_t* outLength,
                          orlo::AbstractLogger* logger) {
    // A negative length is refused like zero, before it could become a huge memchr bound.
    if (src == nullptr || length <= 0) {
        utilReport(logger, kLogWarn, kModule, "Invalid arguments to utilDecodeBase64Data.");
        return false;
    }
    // The text ends at `length` or at a NUL before it, whichever comes first.
    const char* end = static_cast<const char*>(memchr(src, '\0', static_cast<size_t>(length)));
    // With no NUL inside length, the whole range is decoded.
    if (end == nullptr) end = src + length;
    std::vector<uint8_t> bytes;
    if (!base64Decode(src, end, bytes)) {
        utilReport(logger, kLogWarn, kModule, "Failed to decode from base 64.");
        return false;
    }
    // The length is set even when it is 0, but *out is written only when there is at least one
    // byte to give.
    if (outLength != nullptr) *outLength = static_cast<uint32_t>(bytes.size());
    if (out != nullptr && !bytes.empty()) {
        uint8_t* buffer = new uint8_t[bytes.size()];
        memcpy(buffer, bytes.data(), bytes.size());
        *out = buffer;
    }
    return true;
}

namespace StringUtils {

bool toString(const char* text, std::string& out) {
    out = text != nullptr ? text : "";
    return true;
}

bool toString(const std::string& src, std::string& dst) {
    dst = src;
    return true;
}

bool toString(const std::string& src, std::string& dst, int) { return toString(src, dst); }

std::string toString(const std::string& src, int) { return src; }

bool int64ToString(int64_t value, std::string& out) {
    char buf[32];
    // 32 bytes hold the longest int64 text, "-9223372036854775808" (20 characters), plus the NUL.
    snprintf(buf, sizeof buf, "%" PRId64, value);
    out = buf;
    return true;
}

std::string intToString(int value) {
    char buf[16];
    // For a 32-bit int, the longest text, "-2147483648", is 11 characters, so 16 bytes never cut
    // it.
    snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

// atoi gives 0 both for "0" and for text with no number, so the two cannot be told apart.
int stringToInt(const std::string& text) { return atoi(text.c_str()); }

bool createGUID(std::string& out) {
    out = platform::newUuidString();
    return true;
}

bool safeStrCopy(char* dst, int dstSize, const char* src, int srcLength, orlo::AbstractLogger* logger) {
    if (dst == nullptr || src == nullptr) {
        utilReport(logger, kLogWarn, kModule, "srcPtr or dstPtr is NULL");
        return false;
    }
    // A negative size would become a huge unsigned bound: refuse it like zero.
    if (dstSize <= 0 || srcLength <= 0) {
        utilReport(logger, kLogWarn, kModule, "destination or source length is zero");
        return false;
    }
    // srcLength is only checked for being positive; copyBounded measures src itself with strlen. A
    // result below dstSize means the source and its terminator fit: with dstSize 6, "hello" (5)
    // gives true and "hello!" (6) gives false.
    if (copyBounded(dst, src, static_cast<size_t>(dstSize)) < static_cast<size_t>(dstSize)) return true;
    utilReport(logger, kLogWarn, kModule, "Failed to Copy SrcStr to DestStr, error: destination buffer is small");
    return false;
}

bool versionToString(const int64_t version[3], std::string& out) {
    char buf[80];
    // Three 20-character numbers and two dots take 62 bytes plus the NUL, well inside 80.
    snprintf(buf, sizeof buf, "%" PRId64 ".%" PRId64 ".%" PRId64, version[0], version[1], version[2]);
    out = buf;
    return true;
}

bool parseVersion(const std::string& text, int64_t version[5]) {
    std::vector<std::string> pieces;
    tokenize(pieces, text, ".");
    // "10.4" sets version[0] = 10 and version[1] = 4, and the other slots keep their values. In
    // "1.x.3", atoi gives 0 for the "x" piece.
    for (size_t i = 0; i < pieces.size() && i < 5; ++i) version[i] = static_cast<int64_t>(atoi(pieces[i].c_str()));
    return true;
}

void tokenize(std::vector<std::string>& out, const std::string& text, const std::string& delimiter) {
    // Worked cases: "a..b" cut at "." gives "a", "", "b", and "a." gives "a" and "".
    out.clear();
    if (text.empty()) return;
    if (delimiter.empty()) {
        out.push_back(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t found = text.find(delimiter, start);
        if (found == std::string::npos) {
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, found - start));
        // Skipping the whole delimiter keeps matches from overlapping: "aaa" cut at "aa" gives ""
        // and then "a".
        start = found + delimiter.size();
    }
}

std::string toLower(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        // Only A to Z change, so the bytes of multibyte UTF-8 characters pass through as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string toUpper(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

std::size_t utf8CharacterLength(const std::string& text, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return 1;
    std::size_t size = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
    // Leads 0xC0 and 0xC1 are left out because every two-byte form they start is overlong.
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // The caller must keep i < text.size(), so this subtraction cannot wrap. A character cut off
    // by the end of the text gives 0.
    if (size > text.size() - i) return 0;
    const unsigned char second = static_cast<unsigned char>(text[i + 1]);
    // The second byte must lie in the range set for its lead. "\xE0\x80\x80" is refused because
    // 0x80 is below 0xA0.
    if (second < low || second > high) return 0;
    // The bytes after the second need only be continuation bytes, 10xxxxxx.
    for (std::size_t k = 2; k < size; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return size;
}

namespace {

// Whether the well-formed character of `length` bytes at `i` of `text` is a control character
// (U+0000 to U+001F, U+007F, U+0080 to U+009F).
bool isControl(const std::string& text, std::size_t i, std::size_t length) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (length == 1) return lead < 0x20 || lead == 0x7F;
    // In UTF-8, U+0080 to U+009F are exactly C2 80 to C2 9F, so the lead and second byte are
    // enough to decide.
    return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

// text is taken by value, so the common case can return it without a further copy.
std::string printableText(std::string text) {
    std::size_t i = 0;
    // Most texts are printable ASCII, and come back as they are.
    while (i < text.size() && text[i] >= 0x20 && text[i] < 0x7F) ++i;
    for (std::size_t length;
         i < text.size() && (length = utf8CharacterLength(text, i)) != 0 && !isControl(text, i, length);)
        i += length;
    // The scan reached the end with nothing to replace.
    if (i == text.size()) return text;
    std::string out;
    // The extra room covers a few replacements, each three bytes for one input byte or character.
    out.reserve(text.size() + 8);
    // The checked prefix is copied as it stands.
    out.assign(text, 0, i);
    while (i < text.size()) {
        const std::size_t length = utf8CharacterLength(text, i);
        if (length != 0 && !isControl(text, i, length)) {
            out.append(text, i, length);
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD
        }
        // A bad byte moves the scan on by one, so the bytes 61 FF FE 62 become "a", two U+FFFD and
        // "b".
        i += length != 0 ? length : 1;
    }
    return out;
}

bool regexMatch(const std::string& pattern, const std::string& text, bool caseSensitive) {
    try {
        boost::regex::flag_type flags = boost::regex::normal;
        if (!caseSensitive) flags |= boost::regex::icase;
        // The expression is compiled on each call; the icase flag is added only when the match
        // should ignore case.
        boost::regex expression(pattern, flags);
        return boost::regex_search(text, expression);
    } catch (const std::bad_alloc&) {
        // No memory is no answer: "no match" would be taken for one.
        throw;
    } catch (...) {
        // Any other failure, such as a boost::regex_error from an invalid pattern, is returned as
        // no match.
        return false;
    }
}

}  // namespace StringUtils
