// What the XML units share about libxml2: the node handle casts, the one-time library set-up,
// the first-error collector and the chunked input from memory. Internal to platform/.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/xml_node.h"

namespace platform {
namespace xml {

inline xmlNode* raw(const XmlNode* node) { return reinterpret_cast<xmlNode*>(const_cast<XmlNode*>(node)); }
inline XmlNode* wrap(xmlNode* node) { return reinterpret_cast<XmlNode*>(node); }
inline const xmlChar* xc(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

inline void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Collects the first error (warnings are not failures) as "line N: message".
struct ErrorSink {
    std::string first;
    bool refused = false;
    void take(const xmlError* error) {
        if (error == nullptr || error->level < XML_ERR_ERROR || !first.empty()) return;
        std::string message = error->message ? error->message : "unknown XML error";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        first = error->line > 0 ? "line " + std::to_string(error->line) + ": " + message : message;
    }
};

// Input of the parser: the bytes still to be read.
struct MemoryReader {
    const char* next;
    std::size_t left;
};

inline int readChunk(void* context, char* buffer, int length) {
    auto* reader = static_cast<MemoryReader*>(context);
    if (length <= 0) return 0;
    const std::size_t n = std::min(reader->left, static_cast<std::size_t>(length));
    std::copy(reader->next, reader->next + n, buffer);
    reader->next += n;
    reader->left -= n;
    return static_cast<int>(n);
}

}  // namespace xml
}  // namespace platform
