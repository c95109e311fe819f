// What the XML units share about libxml2: the node handle casts, the one-time library set-up,
// the one way a callback stops the parser, the first-error collector and the chunked input from
// memory. Internal to platform/.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/xml_node.h"

namespace platform {
namespace xml {

inline xmlNode* raw(const XmlNode* node) { return reinterpret_cast<xmlNode*>(const_cast<XmlNode*>(node)); }
inline XmlNode* wrap(xmlNode* node) { return reinterpret_cast<XmlNode*>(node); }
inline const xmlChar* xc(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Sets libxml2 up once: its allocators are the watched ones below, then the parser.
void initLibrary();

// How many allocations libxml2 asked for and did not get, so far. Many of its functions give
// a short result when memory runs out (a text node without its text, a copy without a child,
// a buffer that stopped growing) instead of failing, so an operation is judged by whether an
// allocation failed while it ran.
unsigned long failedAllocations();

// Watches one operation: failed() is true when libxml2 was refused memory since construction.
class AllocationWatch {
public:
    AllocationWatch() : start_(failedAllocations()) {}
    bool failed() const { return failedAllocations() != start_; }
    // Raises the failure in the caller's frame, once the C call has returned.
    void throwIfFailed() const;

private:
    unsigned long start_;
};

// Whether libxml2's error is a finding of validity, not of well-formedness: an xml:id given
// twice or that is no name (XML_DTD_ID_REDEFINED, XML_DTD_XMLID_VALUE), and the rest of the
// validity codes. The tool validates no document, and a document the tool wrote itself (the
// products document, which embeds each product's stored configuration whole) may well name
// one ID twice: that makes no document unreadable.
inline bool isValidityFinding(const xmlError* error) {
    return error->domain == XML_FROM_VALID ||
           (error->code >= XML_DTD_ATTRIBUTE_DEFAULT && error->code <= XML_DTD_DUP_TOKEN);
}

// Stops the parser's callbacks from inside one of them: the parse runs on to the end of the
// input without calling any (the way libxml2 itself goes on after an error), and the caller
// judges the result once it has returned. xmlStopParser is not used: in libxml2 2.9 it frees
// the input the parser may still be reading from inside the call that called us.
inline void stopCallbacks(xmlParserCtxt* ctxt) {
    if (ctxt != nullptr) ctxt->disableSAX = 1;
}

// Collects the first error (warnings and validity findings are not failures) as "line N:
// message". It is called from inside libxml2, so nothing may leave it: a failure to record the
// message is kept in `outOfMemory` and raised by the caller once libxml2 has returned.
struct ErrorSink {
    std::string first;
    bool refused = false;
    bool outOfMemory = false;
    void take(const xmlError* error) noexcept {
        if (error == nullptr || error->level < XML_ERR_ERROR) return;
        if (error->code == XML_ERR_NO_MEMORY) outOfMemory = true;
        if (isValidityFinding(error)) return;
        if (!first.empty()) return;
        try {
            std::string message = error->message ? error->message : "unknown XML error";
            while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
            first = error->line > 0 ? "line " + std::to_string(error->line) + ": " + message : message;
        } catch (...) {
            outOfMemory = true;
        }
    }
    // Whether the error seen was memory running out (libxml2's own or the collector's).
    bool ranOutOfMemory() const { return outOfMemory; }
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
