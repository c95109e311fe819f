// Property expansion on arbitrary bags: the input's first line is the text, each further
// line a "name=value" property (values may bring in tokens, themselves included), and its
// first byte switches the case-insensitive mode. Expansion must end, and grow the text by
// at most one value per pass.
#include <algorithm>
#include <cstdint>
#include <string>

#include "pimdb/qz_property.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    QZ::QZProperty bag;
    if (size > 0 && (data[0] & 1) != 0) bag.setCaseInsensitive(true);

    size_t lineEnd = input.find('\n');
    const std::string text = input.substr(0, lineEnd);
    size_t longestValue = 0;
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 1;
        lineEnd = input.find('\n', start);
        const std::string line =
            input.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string value = line.substr(eq + 1);
        bag.setProperty(line.substr(0, eq), value);
        longestValue = std::max(longestValue, value.size());
    }
    if (size > 1 && (data[1] & 1) != 0) bag.setCaseInsensitive(!(size > 0 && (data[0] & 1) != 0));

    std::string expanded = text;
    bag.expandString(expanded);
    if (expanded.size() > text.size() + 32 * longestValue) __builtin_trap();
    bag.getExpandedString(text);
    for (const auto& entry : bag.getProperties()) bag.getExpandedProperty(entry.first);
    bag.getInstallLanguage();
    return 0;
}
