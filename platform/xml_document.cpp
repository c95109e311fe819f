#include "platform/xml_document.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/xml_libxml.h"

namespace platform {

using namespace xml;

namespace {

// Output callbacks of the serialiser: append the chunk to the std::string at `context`, or
// add its length to the std::size_t there.
int appendToString(void* context, const char* buffer, int length) {
    if (length < 0) return -1;
    static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(length));
    return length;
}

int countBytes(void* context, const char*, int length) {
    if (length < 0) return -1;
    *static_cast<std::size_t*>(context) += static_cast<std::size_t>(length);
    return length;
}

// Writes the document pretty-printed, declared as UTF-8, through `write`; false on failure.
bool saveFormatted(xmlDoc* doc, xmlOutputWriteCallback write, void* context) {
    xmlSaveCtxt* save = xmlSaveToIO(write, nullptr, context, "UTF-8", XML_SAVE_FORMAT);
    if (save == nullptr) return false;
    const long written = xmlSaveDoc(save, doc);
    return xmlSaveClose(save) >= 0 && written >= 0;
}

void collectParseError(void* ctx, xmlError* error) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    if (ctxt != nullptr && ctxt->_private != nullptr) static_cast<ErrorSink*>(ctxt->_private)->take(error);
}

void collectXPathError(void* data, xmlError* error) {
    if (data != nullptr) static_cast<ErrorSink*>(data)->take(error);
}

// The tool's documents never declare entities; refusing the first declaration stops external
// entities and expansion bombs before any expansion work is done.
void refuseDeclaration(xmlParserCtxt* ctxt, const xmlChar* name) {
    auto* sink = static_cast<ErrorSink*>(ctxt->_private);
    if (sink != nullptr && !sink->refused) {
        sink->refused = true;
        sink->first = std::string("entity declarations are not accepted (entity '") +
                      (name ? reinterpret_cast<const char*>(name) : "") + "')";
    }
    xmlStopParser(ctxt);
}

void refuseEntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
    refuseDeclaration(static_cast<xmlParserCtxt*>(ctx), name);
}

void refuseUnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*) {
    refuseDeclaration(static_cast<xmlParserCtxt*>(ctx), name);
}

bool isAncestorOrSelf(const xmlNode* candidate, const xmlNode* node) {
    for (const xmlNode* n = node; n != nullptr; n = n->parent)
        if (n == candidate) return true;
    return false;
}

xmlNode* newElement(xmlDoc* doc, const std::string& name, const std::string& value) {
    if (name.empty() || name.find('\0') != std::string::npos || xmlValidateName(xc(name), 0) != 0) return nullptr;
    xmlNode* node = xmlNewDocNode(doc, nullptr, xc(name), nullptr);
    if (node == nullptr) return nullptr;
    if (!value.empty()) {
        // A text child holds the value as it is; escaping happens when it is written.
        // libxml2 hands back a text node without its text when copying the text fails.
        xmlNode* text = xmlNewDocTextLen(doc, xc(value), static_cast<int>(value.size()));
        if (text == nullptr || text->content == nullptr || xmlAddChild(node, text) == nullptr) {
            xmlFreeNode(text);
            xmlFreeNode(node);
            return nullptr;
        }
    }
    return node;
}

}  // namespace

XmlStore::XmlStore() { initLibrary(); }

XmlStore::~XmlStore() {
    // Free only the loose nodes that are still unattached, and decide that before freeing any:
    // freeing a subtree frees the attached loose nodes inside it.
    std::vector<xmlNode*> unattached;
    for (void* p : loose_) {
        auto* node = static_cast<xmlNode*>(p);
        if (node->parent == nullptr) unattached.push_back(node);
    }
    for (xmlNode* node : unattached) xmlFreeNode(node);
    for (void* ns : namespaces_) xmlFreeNs(static_cast<xmlNs*>(ns));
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
    xmlParserCtxt* ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        error = "out of memory";
        return false;
    }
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

void* XmlStore::keepBeyondResult(void* p) const {
    auto* node = static_cast<xmlNode*>(p);
    if (node == nullptr || node->type != XML_NAMESPACE_DECL) return node;
    // libxml2 makes namespace nodes for the result alone and frees them with it. The copy
    // points at no element (the original's `next` does), so no tree change can leave it dangling.
    const xmlNs* original = reinterpret_cast<const xmlNs*>(node);
    auto* copy = static_cast<xmlNs*>(xmlMalloc(sizeof(xmlNs)));
    if (copy == nullptr) return nullptr;
    std::memset(copy, 0, sizeof(xmlNs));
    copy->type = XML_NAMESPACE_DECL;
    if (original->href != nullptr) copy->href = xmlStrdup(original->href);
    if (original->prefix != nullptr) copy->prefix = xmlStrdup(original->prefix);
    namespaces_.push_back(copy);
    return copy;
}

bool XmlStore::select(const std::string& expression, std::vector<XmlNode*>& nodes, std::string& error) const {
    nodes.clear();
    error.clear();
    if (doc_ == nullptr) {
        error = "no document";
        return false;
    }
    if (expression.find('\0') != std::string::npos) {
        error = "invalid expression";
        return false;
    }
    xmlXPathContext* context = xmlXPathNewContext(static_cast<xmlDoc*>(doc_));
    if (context == nullptr) {
        error = "out of memory";
        return false;
    }
    ErrorSink sink;
    context->error = collectXPathError;
    context->userData = &sink;
    xmlXPathObject* result = xmlXPathEvalExpression(xc(expression), context);
    bool ok = false;
    if (result == nullptr) {
        error = sink.first.empty() ? "invalid expression" : sink.first;
    } else if (result->type != XPATH_NODESET) {
        error = "the expression does not select nodes";
    } else {
        ok = true;
        const int count = result->nodesetval != nullptr ? result->nodesetval->nodeNr : 0;
        for (int i = 0; i < count && ok; ++i) {
            auto* node = static_cast<xmlNode*>(keepBeyondResult(result->nodesetval->nodeTab[i]));
            ok = node != nullptr;
            nodes.push_back(wrap(node));
        }
        if (!ok) {
            nodes.clear();
            error = "out of memory";
        }
    }
    if (result != nullptr) xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return ok;
}

XmlNode* XmlStore::createElement(const std::string& name, const std::string& value) {
    xmlDoc* doc = static_cast<xmlDoc*>(doc_);
    if (doc == nullptr) {
        if (holder_ == nullptr) {
            xmlDoc* holder = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
            if (holder == nullptr) return nullptr;
            holder->_private = this;
            holder_ = holder;
        }
        doc = static_cast<xmlDoc*>(holder_);
    }
    xmlNode* node = newElement(doc, name, value);
    if (node != nullptr) adopt(node);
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
    if (child->doc == parent->doc) {
        if (isAncestorOrSelf(child, parent)) return false;
        xmlUnlinkNode(child);
        return xmlAddChild(parent, child) != nullptr;
    }
    // Names and texts of a node live in its document's dictionary, so a node linked into
    // another document would outlive them; the other document gets its own copy instead.
    xmlNode* copy = xmlDocCopyNode(child, parent->doc, 1);
    if (copy == nullptr) return false;
    if (xmlAddChild(parent, copy) == nullptr) {
        xmlFreeNode(copy);
        return false;
    }
    xmlUnlinkNode(child);
    auto* owner = static_cast<XmlStore*>(child->doc->_private);
    if (owner != nullptr) owner->adopt(child);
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
        if (!writeRootChildren(rest, false)) return false;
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
    // by doubling (which holds the old and the new block at once).
    std::size_t size = 0;
    if (!saveFormatted(static_cast<xmlDoc*>(doc_), countBytes, &size)) return false;
    std::string text;
    text.reserve(size);
    if (!saveFormatted(static_cast<xmlDoc*>(doc_), appendToString, &text)) return false;
    out.swap(text);
    return true;
}

namespace {

// Writes `node` as a child at `level` of a pretty-printed document through `write`.
bool dumpChild(xmlDoc* doc, xmlNode* node, int level, xmlOutputWriteCallback write, void* context) {
    xmlCharEncodingHandler* utf8 = xmlFindCharEncodingHandler("UTF-8");
    xmlOutputBuffer* buffer = xmlOutputBufferCreateIO(write, nullptr, context, utf8);
    if (buffer == nullptr) return false;
    xmlNodeDumpOutput(buffer, doc, node, level, 1, "UTF-8");
    return xmlOutputBufferClose(buffer) >= 0;
}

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
        // A first pass only counts, so the text is allocated once at its size.
        std::size_t size = rootHead().size() + rootTail().size();
        for (xmlNode* child = xmlDocGetRootElement(doc)->children; child != nullptr; child = child->next) {
            size += 3;  // indentation and line break
            if (!dumpChild(doc, child, 1, countBytes, &size)) return false;
        }
        text.reserve(size);
        text = rootHead();
        if (!writeRootChildren(text, true)) return false;
        text += rootTail();
    } else {
        std::string rest;
        if (!writeRootChildren(rest, true)) return false;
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
    streaming_ = false;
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

bool XmlStore::writeRootChildren(std::string& text, bool release) const {
    xmlDoc* doc = static_cast<xmlDoc*>(doc_);
    xmlNode* root = xmlDocGetRootElement(doc);
    xmlNode* child = root->children;
    while (child != nullptr) {
        xmlNode* next = child->next;
        text += "  ";
        if (!dumpChild(doc, child, 1, appendToString, &text)) return false;
        text += "\n";
        if (release) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        child = next;
    }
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
    if (!writeRootChildren(spillScratch_, true)) {
        streaming_ = false;
        spillFailed_ = true;
        return;
    }
    if (spilled_.empty()) spilled_.push_back(rootHead());
    spilled_.emplace_back(spillScratch_);
}

std::string XmlStore::declaredEncoding() const {
    const xmlDoc* doc = static_cast<const xmlDoc*>(doc_);
    if (doc == nullptr || doc->encoding == nullptr) return "";
    return reinterpret_cast<const char*>(doc->encoding);
}

}  // namespace platform
