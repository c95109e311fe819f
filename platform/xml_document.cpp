#include "platform/xml_document.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/xml_libxml.h"

namespace platform {

using namespace xml;

namespace {

std::atomic<unsigned long> refusedAllocations{0};

// The size of the pieces the text of written-out root children is kept in.
constexpr std::size_t kSpillPieceBytes = 1024 * 1024;

// libxml2's allocators: the C library's, with every refusal counted.
void* watchedMalloc(std::size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) ++refusedAllocations;
    return p;
}

void* watchedRealloc(void* old, std::size_t size) {
    void* p = std::realloc(old, size);
    if (p == nullptr) ++refusedAllocations;
    return p;
}

char* watchedStrdup(const char* text) {
    char* copy = strdup(text);
    if (copy == nullptr) ++refusedAllocations;
    return copy;
}

void plainFree(void* p) { std::free(p); }

// Where the serialiser's output goes: appended to `text`, or only counted when there is none.
// The callback runs inside libxml2, so nothing leaves it: a text that cannot grow is recorded
// in `outOfMemory`, the write is refused, and the caller raises the failure once libxml2 returned.
struct TextSink {
    std::string* text = nullptr;
    std::size_t count = 0;
    bool outOfMemory = false;
    bool discard = false;  // a writer being closed on the way out: nothing more is kept
};

int appendToString(void* context, const char* buffer, int length) noexcept {
    auto* sink = static_cast<TextSink*>(context);
    if (length < 0 || sink->outOfMemory) return -1;
    if (sink->discard) return length;
    try {
        if (sink->text != nullptr) sink->text->append(buffer, static_cast<std::size_t>(length));
    } catch (...) {
        sink->outOfMemory = true;
        return -1;
    }
    sink->count += static_cast<std::size_t>(length);
    return length;
}

// Writes the document pretty-printed, declared as UTF-8, into `sink`; false when the writer
// failed, std::bad_alloc when memory ran out on the way (libxml2 does not always say so).
bool saveFormatted(xmlDoc* doc, TextSink& sink) {
    AllocationWatch watch;
    xmlSaveCtxt* save = xmlSaveToIO(appendToString, nullptr, &sink, "UTF-8", XML_SAVE_FORMAT);
    if (save == nullptr) {
        watch.throwIfFailed();
        return false;
    }
    const long written = xmlSaveDoc(save, doc);
    const int closed = xmlSaveClose(save);
    if (sink.outOfMemory) throw std::bad_alloc();
    watch.throwIfFailed();
    return closed >= 0 && written >= 0;
}

void collectParseError(void* ctx, xmlError* error) noexcept {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    if (ctxt != nullptr && ctxt->_private != nullptr) static_cast<ErrorSink*>(ctxt->_private)->take(error);
}

// The tool's documents never declare entities; refusing the first declaration stops external
// entities and expansion bombs before any expansion work is done. The parse then runs on to
// the end of the input without callbacks (stopCallbacks), so nothing is declared after it.
void refuseDeclaration(xmlParserCtxt* ctxt, const xmlChar* name) noexcept {
    auto* sink = static_cast<ErrorSink*>(ctxt->_private);
    if (sink != nullptr && !sink->refused) {
        sink->refused = true;
        try {
            sink->first = std::string("entity declarations are not accepted (entity '") +
                          (name ? reinterpret_cast<const char*>(name) : "") + "')";
        } catch (...) {
            sink->outOfMemory = true;
        }
    }
    stopCallbacks(ctxt);
}

void refuseEntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) noexcept {
    refuseDeclaration(static_cast<xmlParserCtxt*>(ctx), name);
}

void refuseUnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {
    refuseDeclaration(static_cast<xmlParserCtxt*>(ctx), name);
}

bool isAncestorOrSelf(const xmlNode* candidate, const xmlNode* node) {
    for (const xmlNode* n = node; n != nullptr; n = n->parent)
        if (n == candidate) return true;
    return false;
}

// A new element `name` holding the text `value`: null when the name is no XML name;
// std::bad_alloc when memory ran out, also where libxml2 answers with a node that lacks its name
// or its text (which would be written as an empty element).
xmlNode* newElement(xmlDoc* doc, const std::string& name, const std::string& value) {
    if (name.empty() || name.find('\0') != std::string::npos || xmlValidateName(xc(name), 0) != 0) return nullptr;
    if (value.size() > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
    AllocationWatch watch;
    xmlNode* node = xmlNewDocNode(doc, nullptr, xc(name), nullptr);
    bool complete = node != nullptr && node->name != nullptr;
    if (complete && !value.empty()) {
        // A text child holds the value as it is; escaping happens when it is written.
        xmlNode* text = xmlNewDocTextLen(doc, xc(value), static_cast<int>(value.size()));
        complete = text != nullptr && text->content != nullptr &&
                   xmlStrlen(text->content) == static_cast<int>(value.size()) && xmlAddChild(node, text) == text;
        if (!complete && text != nullptr && text->parent == nullptr) xmlFreeNode(text);
    }
    if (!complete || watch.failed()) {
        xmlFreeNode(node);
        throw std::bad_alloc();
    }
    return node;
}

// Whether two lists of siblings that hold no elements (an attribute's value) are alike.
bool sameLeaves(const xmlNode* a, const xmlNode* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
        if (a->type != b->type || !xmlStrEqual(a->name, b->name) || !xmlStrEqual(a->content, b->content)) return false;
    return a == nullptr && b == nullptr;
}

bool sameNode(const xmlNode* a, const xmlNode* b) {
    if (a->type != b->type || !xmlStrEqual(a->name, b->name) || !xmlStrEqual(a->content, b->content) ||
        (a->ns == nullptr) != (b->ns == nullptr))
        return false;
    if (a->type != XML_ELEMENT_NODE) return true;
    const xmlAttr* pa = a->properties;
    const xmlAttr* pb = b->properties;
    for (; pa != nullptr && pb != nullptr; pa = pa->next, pb = pb->next)
        if (!xmlStrEqual(pa->name, pb->name) || !sameLeaves(pa->children, pb->children)) return false;
    return pa == nullptr && pb == nullptr;
}

// Whether `copy` holds what `original` holds: libxml2's copy leaves out what it could not
// allocate (a child, a text, an attribute) and still returns the copy. Walked in step over
// both trees, without recursion.
bool sameTree(const xmlNode* original, const xmlNode* copy) {
    const xmlNode* a = original;
    const xmlNode* b = copy;
    for (;;) {
        if (!sameNode(a, b)) return false;
        if (a->type == XML_ELEMENT_NODE && (a->children != nullptr || b->children != nullptr)) {
            if (a->children == nullptr || b->children == nullptr) return false;
            a = a->children;
            b = b->children;
            continue;
        }
        while (a != original && a->next == nullptr) {
            if (b->next != nullptr) return false;
            a = a->parent;
            b = b->parent;
        }
        if (a == original) return true;
        if (b->next == nullptr) return false;
        a = a->next;
        b = b->next;
    }
}

// How many elements deep a document holding `node` under `parent` would nest: `parent` and its
// element ancestors, then `node`'s deepest element. Walked without recursion.
std::size_t nestingUnder(const xmlNode* parent, const xmlNode* node) {
    std::size_t above = 0;
    for (const xmlNode* n = parent; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) ++above;
    std::size_t level = 1, deepest = 1;
    const xmlNode* n = node;
    for (;;) {
        if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
            n = n->children;
            ++level;
            if (n->type == XML_ELEMENT_NODE && level > deepest) deepest = level;
            continue;
        }
        while (n != node && n->next == nullptr) {
            n = n->parent;
            --level;
        }
        if (n == node) return above + deepest;
        n = n->next;
        if (n->type == XML_ELEMENT_NODE && level > deepest) deepest = level;
    }
}

}  // namespace

namespace xml {

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlMemSetup(plainFree, watchedMalloc, watchedRealloc, watchedStrdup);
        xmlInitParser();
    });
}

unsigned long failedAllocations() { return refusedAllocations.load(); }

void AllocationWatch::throwIfFailed() const {
    if (failed()) throw std::bad_alloc();
}

}  // namespace xml

// The one output buffer that writes root children: made once, flushed after each batch, so
// that a document written out child by child does not make a buffer and encoder per child.
struct XmlStore::ChildWriter {
    TextSink sink;
    xmlOutputBuffer* buffer = nullptr;
    ChildWriter() {
        buffer = xmlOutputBufferCreateIO(appendToString, nullptr, &sink, xmlFindCharEncodingHandler("UTF-8"));
    }
    ~ChildWriter() {
        if (buffer == nullptr) return;
        // Whatever is still buffered belongs to a write that failed: closing must not append it.
        sink.discard = true;
        xmlOutputBufferClose(buffer);
    }
    ChildWriter(const ChildWriter&) = delete;
    ChildWriter& operator=(const ChildWriter&) = delete;
};

XmlStore::XmlStore() { initLibrary(); }

XmlStore::~XmlStore() {
    writer_.reset();
    // Free only the loose nodes that are still unattached, and decide that before freeing any:
    // freeing a subtree frees the attached loose nodes inside it. They are gathered at the
    // front of the list in place: a destructor has no memory to ask for.
    const auto unattachedEnd = std::partition(loose_.begin(), loose_.end(),
                                              [](void* p) { return static_cast<xmlNode*>(p)->parent == nullptr; });
    for (auto it = loose_.begin(); it != unattachedEnd; ++it) xmlFreeNode(static_cast<xmlNode*>(*it));
    if (doc_ != nullptr) xmlFreeDoc(static_cast<xmlDoc*>(doc_));
    if (holder_ != nullptr) xmlFreeDoc(static_cast<xmlDoc*>(holder_));
}

bool XmlStore::parse(const std::string& bytes, std::string& error, XmlSource source) {
    error.clear();
    if (doc_ != nullptr) {
        error = "a document is already loaded";
        return false;
    }
    if (bytes.size() > kMaxXmlDocumentBytes) {
        error = "document of " + std::to_string(bytes.size()) + " bytes is larger than the limit of " +
                std::to_string(kMaxXmlDocumentBytes) + " bytes";
        return false;
    }
    AllocationWatch watch;
    xmlParserCtxt* ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) throw std::bad_alloc();
    ErrorSink sink;
    ctxt->_private = &sink;
    ctxt->sax->serror = collectParseError;
    ctxt->sax->entityDecl = refuseEntityDecl;
    ctxt->sax->unparsedEntityDecl = refuseUnparsedEntityDecl;
    // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_HUGE or XInclude: nothing is fetched,
    // loaded or expanded. Blank indentation between elements is not kept as text.
    // Read in chunks from `bytes` itself: reading from memory would first copy the whole
    // input into a buffer of libxml2's, a second copy of a text that can be megabytes.
    // A text's declaration may name any encoding; its bytes are UTF-8 all the same.
    MemoryReader reader{bytes.data(), bytes.size()};
    const bool text = source == XmlSource::Text;
    xmlDoc* doc = xmlCtxtReadIO(ctxt, readChunk, nullptr, &reader, nullptr, text ? "UTF-8" : nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS | (text ? XML_PARSE_IGNORE_ENC : 0));
    const bool wellFormed = ctxt->wellFormed != 0;
    xmlFreeParserCtxt(ctxt);
    // A parse that ran out of memory may have left text or elements out, or failed for that
    // alone: either way the document was not read, and the input is not to blame.
    if (watch.failed() || sink.ranOutOfMemory()) {
        if (doc != nullptr) xmlFreeDoc(doc);
        throw std::bad_alloc();
    }
    if (doc == nullptr || !wellFormed || sink.refused || !sink.first.empty()) {
        if (doc != nullptr) xmlFreeDoc(doc);
        error = sink.first.empty() ? "the document is not well-formed" : sink.first;
        return false;
    }
    doc->_private = this;
    doc_ = doc;
    return true;
}

XmlNode* XmlStore::root() const {
    if (doc_ == nullptr) return nullptr;
    return wrap(xmlDocGetRootElement(static_cast<xmlDoc*>(doc_)));
}

namespace {

// Whether the element matches one step of a path: "*" any element, a name an element of that
// name in no namespace.
bool matchesStep(const xmlNode* node, const std::string& step) {
    if (node->type != XML_ELEMENT_NODE) return false;
    if (step == "*") return true;
    return node->ns == nullptr && node->name != nullptr && xmlStrEqual(node->name, xc(step));
}

// The steps of an absolute path of element names ("/A/B/C", a step may be "*"); false when
// the text is anything else.
bool pathSteps(const std::string& path, std::vector<std::string>& steps) {
    if (path.size() < 2 || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    std::size_t at = 1;
    for (;;) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        std::string step = path.substr(at, end - at);
        if (step != "*" && (step.empty() || xmlValidateNCName(xc(step), 0) != 0)) return false;
        steps.push_back(std::move(step));
        if (end == path.size()) return true;
        at = end + 1;
    }
}

}  // namespace

bool XmlStore::select(const std::string& path, std::vector<XmlNode*>& nodes, std::string& error) const {
    nodes.clear();
    error.clear();
    if (doc_ == nullptr) {
        error = "no document";
        return false;
    }
    std::vector<std::string> steps;
    if (!pathSteps(path, steps)) {
        error = "not a path of element names from the root";
        return false;
    }
    // The children are walked level by level: the matches of one step, in document order, are
    // the parents of the next, so the last step's matches are in document order too. Nothing
    // of libxml2's is asked for, so memory running out is only the vectors' std::bad_alloc.
    std::vector<xmlNode*> level;
    xmlNode* root = xmlDocGetRootElement(static_cast<xmlDoc*>(doc_));
    if (root != nullptr && matchesStep(root, steps.front())) level.push_back(root);
    std::vector<xmlNode*> next;
    for (std::size_t i = 1; i < steps.size() && !level.empty(); ++i) {
        next.clear();
        for (xmlNode* parent : level)
            for (xmlNode* child = parent->children; child != nullptr; child = child->next)
                if (matchesStep(child, steps[i])) next.push_back(child);
        level.swap(next);
    }
    nodes.reserve(level.size());
    for (xmlNode* node : level) nodes.push_back(wrap(node));
    return true;
}

XmlNode* XmlStore::createElement(const std::string& name, const std::string& value) {
    xmlDoc* doc = static_cast<xmlDoc*>(doc_);
    if (doc == nullptr) {
        if (holder_ == nullptr) {
            xmlDoc* holder = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
            if (holder == nullptr) throw std::bad_alloc();
            holder->_private = this;
            holder_ = holder;
        }
        doc = static_cast<xmlDoc*>(holder_);
    }
    xmlNode* node = newElement(doc, name, value);
    if (node == nullptr) return nullptr;
    try {
        adopt(node);
    } catch (...) {
        xmlFreeNode(node);
        throw;
    }
    return wrap(node);
}

void XmlStore::adopt(void* node) {
    if (std::find(loose_.begin(), loose_.end(), node) == loose_.end()) loose_.push_back(node);
}

bool XmlStore::appendChild(XmlNode* parentHandle, XmlNode* childHandle) {
    xmlNode* parent = raw(parentHandle);
    xmlNode* child = raw(childHandle);
    if (parent == nullptr || child == nullptr || parent->type != XML_ELEMENT_NODE) return false;
    // Text is not movable: libxml2 merges adjacent text nodes and frees the one added.
    if (child->type != XML_ELEMENT_NODE && child->type != XML_COMMENT_NODE) return false;
    if (child->doc == nullptr || parent->doc == nullptr) return false;
    // A document is read back within the parser's limit on nesting: a tree that would lie
    // deeper there would make the whole document unreadable, not only itself.
    if (nestingUnder(parent, child) > static_cast<std::size_t>(xmlParserMaxDepth)) return false;
    if (child->doc == parent->doc) {
        if (isAncestorOrSelf(child, parent)) return false;
        xmlUnlinkNode(child);
        return xmlAddChild(parent, child) != nullptr;
    }
    // Names and texts of a node live in its document's dictionary, so a node linked into
    // another document would outlive them; the other document gets its own copy instead.
    AllocationWatch watch;
    xmlNode* copy = xmlDocCopyNode(child, parent->doc, 1);
    if (copy == nullptr || watch.failed() || !sameTree(child, copy)) {
        xmlFreeNode(copy);
        throw std::bad_alloc();
    }
    if (xmlAddChild(parent, copy) == nullptr) {
        xmlFreeNode(copy);
        return false;
    }
    // Noted by its store (which frees it) before it is detached from the tree that frees it now.
    auto* owner = static_cast<XmlStore*>(child->doc->_private);
    if (owner != nullptr) owner->adopt(child);
    xmlUnlinkNode(child);
    return true;
}

XmlNode* XmlStore::appendNewElement(XmlNode* parentHandle, const std::string& name, const std::string& value) {
    xmlNode* parent = raw(parentHandle);
    if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return nullptr;
    xmlNode* node = newElement(parent->doc, name, value);
    if (node == nullptr) return nullptr;
    if (xmlAddChild(parent, node) == nullptr) {
        xmlFreeNode(node);
        return nullptr;
    }
    return wrap(node);
}

bool XmlStore::serialize(std::string& out) const {
    if (doc_ == nullptr || spillFailed_) return false;
    if (!spilled_.empty()) {
        std::string rest;
        if (!writeRootChildren(&rest, false)) return false;
        rest += rootTail();
        std::size_t size = rest.size();
        for (const std::string& piece : spilled_) size += piece.size();
        std::string text;
        text.reserve(size);
        for (const std::string& piece : spilled_) text += piece;
        text += rest;
        out.swap(text);
        return true;
    }
    // Written straight into `out` in small chunks: a whole-document buffer in libxml2 and a
    // copy of it would each be as large as the text, on top of the tree itself, and the
    // installed-products document of a big machine is several megabytes. Writing with an
    // explicit UTF-8 encoder declares UTF-8 in the output only; the document's own declared
    // encoding is restored by libxml2 afterwards.
    // A first pass only counts, so the text is allocated once at its size instead of growing
    // by doubling (which holds the old and the new block at once); the second must then give
    // every byte the first counted.
    TextSink counter;
    if (!saveFormatted(static_cast<xmlDoc*>(doc_), counter)) return false;
    std::string text;
    text.reserve(counter.count);
    TextSink sink;
    sink.text = &text;
    if (!saveFormatted(static_cast<xmlDoc*>(doc_), sink) || text.size() != counter.count) return false;
    out.swap(text);
    return true;
}

namespace {

// Whether the root is written as a start tag, its element children one per line indented by
// two spaces, and an end tag: the only layout serializeReleasing writes itself.
bool hasPlainLayout(const xmlNode* root) {
    if (root == nullptr || root->properties != nullptr || root->nsDef != nullptr || root->ns != nullptr ||
        root->children == nullptr || root->doc == nullptr || root->doc->children != root || root->next != nullptr ||
        root->prev != nullptr)
        return false;
    for (const xmlNode* child = root->children; child != nullptr; child = child->next)
        if (child->type != XML_ELEMENT_NODE) return false;
    return true;
}

}  // namespace

bool XmlStore::serializeReleasing(std::string& out) {
    xmlDoc* doc = static_cast<xmlDoc*>(doc_);
    if (doc == nullptr || spillFailed_) return false;
    std::string text;
    if (spilled_.empty()) {
        if (!canWriteRootChildrenAlone()) return serialize(out);
        // A first pass only counts, so the text is allocated once at its size; the second must
        // then give every byte the first counted.
        std::size_t size = 0;
        if (!writeRootChildren(nullptr, false, &size)) return false;
        const std::string head = rootHead();
        const std::string tail = rootTail();
        text.reserve(head.size() + size + tail.size());
        text = head;
        // The children are freed as they are written: until their text is whole, the document
        // is lost, and no later call may give what is left of it.
        spillFailed_ = true;
        if (!writeRootChildren(&text, true)) return false;
        text += tail;
        if (text.size() != head.size() + size + tail.size()) return false;
    } else {
        std::string rest;
        spillFailed_ = true;
        if (!writeRootChildren(&rest, true)) return false;
        rest += rootTail();
        std::size_t size = rest.size();
        for (const std::string& piece : spilled_) size += piece.size();
        text.reserve(size);
        // Each piece is let go once copied, so the pieces and the whole are never held twice over.
        for (std::string& piece : spilled_) {
            text += piece;
            std::string().swap(piece);
        }
        text += rest;
        std::vector<std::string>().swap(spilled_);
        std::string().swap(spillScratch_);
    }
    out.swap(text);
    spillFailed_ = false;
    streaming_ = false;
    writer_.reset();
    return true;
}

void XmlStore::streamRootChildren() { streaming_ = true; }

bool XmlStore::canWriteRootChildrenAlone() const {
    xmlDoc* doc = static_cast<xmlDoc*>(doc_);
    const xmlNode* root = doc == nullptr ? nullptr : xmlDocGetRootElement(doc);
    return hasPlainLayout(root) && loose_.empty() && xmlIndentTreeOutput == 1 && xmlTreeIndentString != nullptr &&
           std::string(xmlTreeIndentString) == "  ";
}

std::string XmlStore::rootHead() const {
    xmlDoc* doc = static_cast<xmlDoc*>(doc_);
    return std::string("<?xml version=\"") + (doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0") +
           "\" encoding=\"UTF-8\"?>\n<" + reinterpret_cast<const char*>(xmlDocGetRootElement(doc)->name) + ">\n";
}

std::string XmlStore::rootTail() const {
    return std::string("</") + reinterpret_cast<const char*>(xmlDocGetRootElement(static_cast<xmlDoc*>(doc_))->name) +
           ">\n";
}

namespace {

// Whether the element `top` is written by writePlainElement: it and every node below it are
// elements without attributes or namespaces, and ordinary text.
bool isPlainSubtree(const xmlNode* top) {
    const xmlNode* cur = top;
    for (;;) {
        if (cur->type == XML_ELEMENT_NODE) {
            if (cur->name == nullptr || cur->ns != nullptr || cur->nsDef != nullptr || cur->properties != nullptr)
                return false;
            if (cur->children != nullptr) {
                cur = cur->children;
                continue;
            }
        } else if (cur->type != XML_TEXT_NODE || cur->name != xmlStringText) {
            return false;
        }
        while (cur != top && cur->next == nullptr) cur = cur->parent;
        if (cur == top) return true;
        cur = cur->next;
    }
}

// Where writePlainElement writes: onto a text, or only counted when there is none. Gathered
// in a buffer of its own first: the element is written in many small pieces.
class PlainOut {
public:
    explicit PlainOut(std::string* text) : text_(text) {}
    PlainOut(const PlainOut&) = delete;
    PlainOut& operator=(const PlainOut&) = delete;

    void put(const char* bytes, std::size_t length) {
        count_ += length;
        if (text_ == nullptr) return;
        if (length > sizeof buffer_ - used_) {
            flush();
            if (length > sizeof buffer_) {
                text_->append(bytes, length);
                return;
            }
        }
        std::memcpy(buffer_ + used_, bytes, length);
        used_ += length;
    }
    void put(const xmlChar* name) {
        const char* s = reinterpret_cast<const char*>(name);
        put(s, std::strlen(s));
    }
    // Everything put so far onto the text (std::bad_alloc when it cannot grow).
    void flush() {
        if (used_ == 0) return;
        text_->append(buffer_, used_);
        used_ = 0;
    }
    std::size_t count() const { return count_; }

private:
    std::string* text_;
    std::size_t count_ = 0;
    std::size_t used_ = 0;
    char buffer_[4096];
};

// Text content as the serialiser escapes it: markup characters and carriage returns as
// references, every other byte as it is.
void putEscaped(PlainOut& out, const xmlChar* content) {
    const char* run = reinterpret_cast<const char*>(content);
    const char* p = run;
    for (;; ++p) {
        const char* reference;
        switch (*p) {
            case '\0': out.put(run, static_cast<std::size_t>(p - run)); return;
            case '<': reference = "&lt;"; break;
            case '>': reference = "&gt;"; break;
            case '&': reference = "&amp;"; break;
            case '\r': reference = "&#13;"; break;
            default: continue;
        }
        out.put(run, static_cast<std::size_t>(p - run));
        out.put(reference, std::strlen(reference));
        run = p + 1;
    }
}

// Writes the plain element `top` (see isPlainSubtree) as libxml2's formatting serialiser does
// at indentation level 1: an element whose children are all elements has them each on a line
// of their own, indented by two spaces a level (at most 30 levels deep); an element holding
// text is written as it stands, its descendants too; an empty element is "<name/>". Walked
// without recursion, so no depth of tree is too deep.
void writePlainElement(PlainOut& out, const xmlNode* top) {
    static const char kIndent[] = "                                                            ";  // 60 spaces
    const auto indent = [&out](int level) { out.put(kIndent, 2 * static_cast<std::size_t>(std::min(level, 30))); };
    const xmlNode* cur = top;
    const xmlNode* unformatted = nullptr;  // the element whose text turned formatting off
    bool format = true;
    int level = 1;
    for (;;) {
        if (cur->type == XML_ELEMENT_NODE) {
            if (cur != top && format) indent(level);
            out.put("<", 1);
            out.put(cur->name);
            if (cur->children == nullptr) {
                out.put("/>", 2);
            } else {
                if (format) {
                    for (const xmlNode* child = cur->children; child != nullptr; child = child->next)
                        if (child->type == XML_TEXT_NODE) {
                            format = false;
                            unformatted = cur;
                            break;
                        }
                }
                out.put(format ? ">\n" : ">", format ? 2 : 1);
                ++level;
                cur = cur->children;
                continue;
            }
        } else if (cur->content != nullptr) {
            putEscaped(out, cur->content);
        }
        for (;;) {
            if (cur == top) return;
            if (format) out.put("\n", 1);
            if (cur->next != nullptr) {
                cur = cur->next;
                break;
            }
            cur = cur->parent;
            if (level > 0) --level;
            if (format) indent(level);
            out.put("</", 2);
            out.put(cur->name);
            out.put(">", 1);
            if (cur == unformatted) {
                format = true;
                unformatted = nullptr;
            }
        }
    }
}

}  // namespace

bool XmlStore::writeRootChildren(std::string* text, bool release, std::size_t* counted) const {
    xmlDoc* doc = static_cast<xmlDoc*>(doc_);
    xmlNode* root = xmlDocGetRootElement(doc);
    AllocationWatch watch;
    if (!writer_) writer_.reset(new ChildWriter);
    xmlOutputBuffer* buffer = writer_->buffer;
    TextSink& sink = writer_->sink;
    if (buffer == nullptr || buffer->error != 0) {
        writer_.reset();
        watch.throwIfFailed();
        return false;
    }
    sink.text = text;
    sink.count = 0;
    const unsigned long before = static_cast<unsigned long>(buffer->written);
    // Plain elements (the products' records) are written here, the rest by libxml2 through the
    // buffer, which is flushed after each so that the text keeps the document's order.
    PlainOut plain{text};
    int flushed = 0;
    try {
        xmlNode* child = root->children;
        while (child != nullptr && flushed >= 0) {
            xmlNode* next = child->next;
            if (xmlSaveNoEmptyTags == 0 && isPlainSubtree(child)) {
                plain.put("  ", 2);
                writePlainElement(plain, child);
                plain.put("\n", 1);
            } else {
                plain.flush();
                xmlOutputBufferWrite(buffer, 2, "  ");
                xmlNodeDumpOutput(buffer, doc, child, 1, 1, "UTF-8");
                xmlOutputBufferWrite(buffer, 1, "\n");
                flushed = xmlOutputBufferFlush(buffer);
            }
            if (release) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
            child = next;
        }
        plain.flush();
    } catch (const std::bad_alloc&) {
        sink.text = nullptr;
        writer_.reset();
        throw;
    }
    if (flushed >= 0) flushed = xmlOutputBufferFlush(buffer);
    // libxml2 reports a buffer that could not grow neither from the writes nor from the flush:
    // the bytes are simply not there. Every byte must have reached the text, and no allocation
    // of the writer may have failed on the way.
    const bool outOfMemory = watch.failed() || sink.outOfMemory;
    const bool complete =
        flushed >= 0 && buffer->error == 0 && static_cast<unsigned long>(buffer->written) - before == sink.count;
    sink.text = nullptr;
    if (outOfMemory || !complete) {
        writer_.reset();
        if (outOfMemory) throw std::bad_alloc();
        return false;
    }
    if (counted != nullptr) *counted = sink.count + plain.count();
    return true;
}

void XmlStore::writeOutRootChildren() {
    xmlDoc* doc = static_cast<xmlDoc*>(doc_);
    const xmlNode* root = doc == nullptr ? nullptr : xmlDocGetRootElement(doc);
    if (!streaming_ || root == nullptr || root->children == nullptr) return;
    // Write out only while the text written so far is what the whole document would give.
    if (!canWriteRootChildrenAlone()) {
        streaming_ = false;
        return;
    }
    spillScratch_.clear();
    // Children are freed as they are written: until their text is kept, the document is lost.
    spillFailed_ = true;
    if (!writeRootChildren(&spillScratch_, true)) {
        streaming_ = false;
        return;
    }
    if (spilled_.empty()) spilled_.push_back(rootHead());
    // Gathered into large pieces: a small block kept per child, among the many short-lived ones
    // of whatever builds the children, would leave the heap fragmented for all of them.
    if (spilled_.size() < 2 || spilled_.back().capacity() - spilled_.back().size() < spillScratch_.size()) {
        std::string piece;
        piece.reserve(std::max(kSpillPieceBytes, spillScratch_.size()));
        spilled_.push_back(std::move(piece));
    }
    spilled_.back() += spillScratch_;
    spillFailed_ = false;
}

std::string XmlStore::declaredEncoding() const {
    const xmlDoc* doc = static_cast<const xmlDoc*>(doc_);
    if (doc == nullptr || doc->encoding == nullptr) return "";
    return reinterpret_cast<const char*>(doc->encoding);
}

}  // namespace platform
