#include "logging/log_masking.h"

namespace orlo {

const char kMaskText[] = "****";
const char kTokenNotice[] = "Found access/device token. Log skipped.";

namespace {

std::string asciiLower(const std::string& text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position of the ">" that ends the closing tag "</name" + blanks + ">" found at `pos`,
// or npos when the text at `pos` is not such a tag.
size_t closingTagEnd(const std::string& lower, size_t pos, const std::string& name) {
    size_t at = pos + 2 + name.size();
    while (at < lower.size() && isXmlBlank(lower[at])) ++at;
    return at < lower.size() && lower[at] == '>' ? at : std::string::npos;
}

// The first closing tag of `name` at or after `from`; npos when there is none.
size_t findClosingTag(const std::string& lower, const std::string& name, size_t from) {
    const std::string prefix = "</" + name;
    for (size_t pos = lower.find(prefix, from); pos != std::string::npos; pos = lower.find(prefix, pos + 1)) {
        if (closingTagEnd(lower, pos, name) != std::string::npos) return pos;
    }
    return std::string::npos;
}

// Masks every element `name` of `text`. `lower` is the lower-case copy of `text`; both are
// rebuilt together so that later names search the masked text.
void maskElements(std::string& text, std::string& lower, const std::string& name) {
    const std::string prefix = "<" + name;
    size_t from = 0;
    while (from < lower.size()) {
        size_t open = lower.find(prefix, from);
        if (open == std::string::npos) return;
        size_t after = open + prefix.size();
        if (after >= lower.size()) return;
        char next = lower[after];
        if (next != '>' && !isXmlBlank(next) && next != '/') {
            // A longer name ("<username" while looking for "<user").
            from = open + 1;
            continue;
        }
        size_t tagEnd = lower.find('>', after);
        if (tagEnd == std::string::npos) return;
        if (lower[tagEnd - 1] == '/') {
            // Self-closing: nothing inside it.
            from = tagEnd + 1;
            continue;
        }
        if (next == '/') {
            from = open + 1;
            continue;
        }
        size_t contentStart = tagEnd + 1;
        size_t close = findClosingTag(lower, name, contentStart);
        if (close == std::string::npos) {
            // A message cut off inside the element (or malformed): whatever follows the
            // opening tag may be the secret.
            if (contentStart < text.size()) {
                text.replace(contentStart, std::string::npos, kMaskText);
                lower.replace(contentStart, std::string::npos, kMaskText);
            }
            return;
        }
        if (close == contentStart) {
            from = closingTagEnd(lower, close, name) + 1;
            continue;
        }
        maskValue(text, open, close, contentStart - open);
        maskValue(lower, open, close, contentStart - open);
        size_t maskedClose = contentStart + (sizeof kMaskText - 1);
        from = closingTagEnd(lower, maskedClose, name) + 1;
    }
}

}  // namespace

const std::vector<std::string>& credentialElementNames() {
    static const std::vector<std::string> names = {"proxyusername", "proxy-user", "proxyuser",
                                                   "user",          "username",   "proxy-password",
                                                   "proxypassword", "password",   "proxypass"};
    return names;
}

bool containsSignedToken(const std::string& message) {
    size_t first = message.find("eyJ");
    return first != std::string::npos && message.find(".eyJ", first) != std::string::npos;
}

void maskValue(std::string& text, size_t openPos, size_t closePos, size_t tagLength) {
    size_t keep = openPos + tagLength;
    if (keep < openPos || keep > text.size() || closePos > text.size() || closePos < keep) return;
    text = text.substr(0, keep) + kMaskText + text.substr(closePos);
}

void maskSensitiveXml(const std::string& message, const std::vector<std::string>& keys, std::string& out) {
    out = message;
    if (out.find('<') == std::string::npos) return;
    std::string lower = asciiLower(out);
    for (const std::string& key : keys) {
        if (key.empty()) continue;
        maskElements(out, lower, asciiLower(key));
    }
}

}  // namespace orlo
