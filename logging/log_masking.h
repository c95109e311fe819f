// Keeps credentials and signed tokens out of log files (which every user can read): the
// content of credential elements in logged XML is replaced by a mask, and a message that
// carries a signed access token is replaced by a notice.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orlo {

// The text that stands in for a masked element's content.
extern const char kMaskText[];
// The notice written, at level 40, in place of a message that holds a token.
extern const char kTokenNotice[];

// The element names whose content is masked, in the order they are applied.
const std::vector<std::string>& credentialElementNames();

// Whether `message` holds what looks like a signed token: "eyJ" and, at or after it, ".eyJ".
bool containsSignedToken(const std::string& message);

// Replaces `text` by its first openPos + tagLength characters, the mask, and everything from
// closePos on. Positions past the end of `text`, or a closePos before the end of the opening
// tag, leave `text` unchanged.
void maskValue(std::string& text, size_t openPos, size_t closePos, size_t tagLength);

// `out` becomes `message` with the content of every element named in `keys` masked. Names
// match without regard to ASCII case; an opening tag may carry attributes; the closing tag
// is the first one after the opening tag, and an element left open runs to the end of the
// message. Empty and self-closing elements stay as they are.
void maskSensitiveXml(const std::string& message, const std::vector<std::string>& keys, std::string& out);

}  // namespace orlo
