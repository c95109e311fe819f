// Text conversions the rest of the system shares: C text to strings, numbers to text, GUIDs,
// base64 decoding, a bounded copy, version numbers, splitting, case mapping, UTF-8 character
// lengths, text made printable on one line and a regex search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/abstract_logger.h"

// Decodes the base64 text `src` (at most `length` bytes, stopping early at a NUL; blanks and
// line breaks are skipped). On success `*outLength` = the number of bytes and, when `out` is
// given and there is at least one byte, `*out` = a new[] array the caller frees with delete[].
// False, reported at level 40, for a null `src`, a `length` of 0 or less, or bad base64.
bool utilDecodeBase64Data(const char* src, int length, uint8_t** out, uint32_t* outLength,
                          orlo::AbstractLogger* logger = nullptr);

namespace StringUtils {

// `out` = the text, or empty for a null pointer; true.
bool toString(const char* text, std::string& out);
// `dst` = `src`; true. The second form's last argument is ignored.
bool toString(const std::string& src, std::string& dst);
bool toString(const std::string& src, std::string& dst, int unused);
// A copy of `src`; the second argument is ignored.
std::string toString(const std::string& src, int unused);

// Decimal text of `value`; true.
bool int64ToString(int64_t value, std::string& out);
// Decimal text of `value`.
std::string intToString(int value);
// atoi of the text: leading blanks skipped, stops at the first non-digit, 0 without a number.
int stringToInt(const std::string& text);

// A new GUID as upper-case text, 8-4-4-4-12 hexadecimal digits joined by "-"; true.
bool createGUID(std::string& out);

// Copies the NUL-terminated `src` into `dst` of `dstSize` bytes, always NUL-terminated.
// True when it fit whole; false, reported at level 40, for null pointers, a size or length
// of 0 or less (nothing written), or a source too long (`dst` keeps the cut copy).
bool safeStrCopy(char* dst, int dstSize, const char* src, int srcLength, orlo::AbstractLogger* logger = nullptr);

// The three numbers joined by "." ("1.0.7"); true.
bool versionToString(const int64_t version[3], std::string& out);

// Stores atoi of the first five "."-separated pieces of `text` in the slots of the same index;
// slots without a piece keep their values; true.
bool parseVersion(const std::string& text, int64_t version[5]);

// Cuts `text` at every `delimiter` (left to right, no overlap) into `out` (cleared first),
// keeping empty pieces. An empty text gives no piece; an empty delimiter or a text without
// it gives the whole text as one piece.
void tokenize(std::vector<std::string>& out, const std::string& text, const std::string& delimiter);

// Copies with ASCII letters case-mapped (the C locale).
std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);

// The length (1 to 4) of the well-formed UTF-8 character that starts at `i` (< text.size()) of
// `text`, else 0: a stray or cut byte, an overlong form, a surrogate, a code past U+10FFFF.
std::size_t utf8CharacterLength(const std::string& text, std::size_t i);

// `text` as one line of a terminal can show it: every control character (U+0000 to U+001F,
// U+007F, U+0080 to U+009F: line breaks, carriage returns, tabs, escapes) and every byte that
// is not part of well-formed UTF-8 becomes U+FFFD, one per character or byte. Text that needs
// none of this comes back unchanged.
std::string printableText(std::string text);

// Whether `pattern` (Boost default syntax, icase unless `caseSensitive`) matches anywhere in
// `text`; false for an invalid pattern.
bool regexMatch(const std::string& pattern, const std::string& text, bool caseSensitive);

}  // namespace StringUtils
