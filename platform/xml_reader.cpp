#include "platform/xml_reader.h"

#include <libxml/parserInternals.h>

#include <exception>
#include <new>
#include <vector>

#include "platform/xml_libxml.h"

namespace platform {

using namespace xml;

namespace {

// readRootChildFields' state, reached from the parser's callbacks through the context's
// _private. The callbacks run inside libxml2, so nothing leaves them: what they cannot do
// (memory, or the visit throwing) stops the parser and is raised once it has returned.
//
// Blank text between elements is dropped by the parser only where a tree being built would
// drop it, judged from the node being filled: whether it has children yet, and whether its
// first and last are text. No tree is built here, so each open element is stood in for by a
// node of `open` that holds just that, its children and last child pointing at one of the
// markers below. They are pushed with nodePush, as the tree builder does, which also keeps the
// tree's limit on depth.
struct FieldReader {
    xmlParserCtxt* ctxt = nullptr;
    ErrorSink sink;
    const std::function<void(const XmlChildFields& child)>* visit = nullptr;
    std::string* rootName = nullptr;
    XmlChildFields child;
    std::size_t used = 0;  // how many of child.fields the record being read has so far
    bool inChild = false;
    std::vector<xmlNode> open;  // the elements open, root first; never reallocated while parsing
    std::size_t depth = 0;      // how many of `open` are in use
    xmlNode textMarker{};       // a child that is text
    xmlNode otherMarker{};      // a child that is an element, CDATA, a comment or an instruction
    std::exception_ptr thrown;

    void stop() { stopCallbacks(ctxt); }
    void fail() noexcept {
        if (!thrown) thrown = std::current_exception();
        stop();
    }
    // The element being filled gets a child of the marker's kind.
    void addChild(xmlNode* marker) {
        if (depth == 0) return;
        xmlNode& parent = open[depth - 1];
        if (parent.children == nullptr) parent.children = marker;
        parent.last = marker;
    }
    void addText(const xmlChar* text, int length) {
        // Text anywhere below a record's field belongs to that field's value.
        if (depth >= 3 && inChild && used > 0 && length > 0)
            child.fields[used - 1].second.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }
};

// `name` := the element's name as written, its prefix included.
void setName(std::string& name, const xmlChar* prefix, const xmlChar* localName) {
    name.clear();
    if (prefix != nullptr) name.append(reinterpret_cast<const char*>(prefix)).append(1, ':');
    name.append(reinterpret_cast<const char*>(localName));
}

FieldReader& readerOf(void* context) {
    return *static_cast<FieldReader*>(static_cast<xmlParserCtxt*>(context)->_private);
}

void collectFieldError(void* context, xmlError* error) noexcept {
    auto* ctxt = static_cast<xmlParserCtxt*>(context);
    if (ctxt != nullptr && ctxt->_private != nullptr) readerOf(ctxt).sink.take(error);
}

void fieldStart(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
                int, int, const xmlChar**) noexcept {
    FieldReader& r = readerOf(context);
    try {
        if (r.depth + 1 >= r.open.size()) {
            // Deeper than the parser lets a document go: it has refused it already.
            r.sink.first = "the document is nested too deeply";
            r.stop();
            return;
        }
        r.addChild(&r.otherMarker);
        xmlNode& node = r.open[r.depth];
        node = xmlNode{};
        node.type = XML_ELEMENT_NODE;
        node.name = localName;
        if (nodePush(r.ctxt, &node) < 0) {
            // Too deep (the parser has stopped) or no memory: either way nothing more is read.
            r.stop();
            return;
        }
        ++r.depth;
        if (r.depth == 1) {
            setName(*r.rootName, prefix, localName);
        } else if (r.depth == 2) {
            setName(r.child.name, prefix, localName);
            r.used = 0;
            r.inChild = true;
        } else if (r.depth == 3 && r.inChild) {
            // The previous record's slots are filled again: their strings keep their room.
            auto& fields = r.child.fields;
            if (r.used == fields.size()) fields.emplace_back();
            setName(fields[r.used].first, prefix, localName);
            fields[r.used].second.clear();
            ++r.used;
        }
    } catch (...) {
        r.fail();
    }
}

void fieldEnd(void* context, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {
    FieldReader& r = readerOf(context);
    if (r.depth == 0) return;
    nodePop(r.ctxt);
    --r.depth;
    if (r.depth != 1 || !r.inChild) return;
    r.inChild = false;
    try {
        auto& fields = r.child.fields;
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(r.used), fields.end());
        (*r.visit)(r.child);
    } catch (...) {
        r.fail();
    }
}

// Text or CDATA: a child of its kind for the element, and its characters for the field.
void fieldTextOf(void* context, const xmlChar* text, int length, bool cdata) noexcept {
    FieldReader& r = readerOf(context);
    try {
        r.addChild(cdata ? &r.otherMarker : &r.textMarker);
        r.addText(text, length);
    } catch (...) {
        r.fail();
    }
}

void fieldCharacters(void* context, const xmlChar* text, int length) noexcept {
    fieldTextOf(context, text, length, false);
}

void fieldCData(void* context, const xmlChar* text, int length) noexcept { fieldTextOf(context, text, length, true); }

void fieldOtherChild(void* context, const xmlChar*) noexcept {
    readerOf(context).addChild(&readerOf(context).otherMarker);
}

void fieldInstruction(void* context, const xmlChar*, const xmlChar*) noexcept {
    readerOf(context).addChild(&readerOf(context).otherMarker);
}

void refuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {
    FieldReader& r = readerOf(context);
    // Entities are refused; a stream has no earlier place to see their declarations.
    if (r.sink.first.empty()) {
        try {
            r.sink.first = "document type declarations are not accepted";
        } catch (...) {
            r.sink.outOfMemory = true;
        }
    }
    r.stop();
}

}  // namespace

bool readRootChildFields(const std::string& bytes, std::string& rootName,
                         const std::function<void(const XmlChildFields& child)>& visit, std::string& error) {
    initLibrary();
    error.clear();
    rootName.clear();
    AllocationWatch watch;
    FieldReader r;
    r.visit = &visit;
    r.rootName = &rootName;
    r.textMarker.type = XML_TEXT_NODE;
    r.otherMarker.type = XML_ELEMENT_NODE;
    // One more than the parser's depth limit: nodePush refuses the element past it.
    r.open.resize(static_cast<std::size_t>(xmlParserMaxDepth) + 2);
    xmlParserCtxt* ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) throw std::bad_alloc();
    r.ctxt = ctxt;
    ctxt->_private = &r;
    // Only the callbacks below: no document, no tree, nothing fetched or declared.
    xmlSAXHandler& sax = *ctxt->sax;
    sax = xmlSAXHandler{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = fieldStart;
    sax.endElementNs = fieldEnd;
    sax.characters = fieldCharacters;
    sax.cdataBlock = fieldCData;
    sax.comment = fieldOtherChild;
    sax.processingInstruction = fieldInstruction;
    sax.internalSubset = refuseDocumentType;
    sax.serror = collectFieldError;
    // The same reading as a tree's: blanks between elements dropped (the parser installs its
    // own handler for them, which keeps nothing), the declared encoding ignored for UTF-8.
    MemoryReader input{bytes.data(), bytes.size()};
    xmlDoc* doc = xmlCtxtReadIO(ctxt, readChunk, nullptr, &input, nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_IGNORE_ENC);
    const bool wellFormed = ctxt->wellFormed != 0;
    // The stand-in nodes are not the parser's to free.
    ctxt->node = nullptr;
    ctxt->nodeNr = 0;
    xmlFreeParserCtxt(ctxt);
    if (doc != nullptr) xmlFreeDoc(doc);
    if (r.thrown) std::rethrow_exception(r.thrown);
    // A record read while memory ran short may lack fields or text: nothing read is kept.
    if (watch.failed() || r.sink.ranOutOfMemory()) throw std::bad_alloc();
    if (!wellFormed || !r.sink.first.empty() || rootName.empty()) {
        error = !r.sink.first.empty() ? r.sink.first : "the document is not well-formed";
        return false;
    }
    return true;
}

}  // namespace platform
