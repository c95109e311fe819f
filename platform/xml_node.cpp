#include "platform/xml_node.h"

#include <libxml/xmlsave.h>

#include <new>

#include "platform/xml_libxml.h"

namespace platform {

using namespace xml;

namespace {

// Whether libxml2 gives the node's string value as a text of its own, so that no text from it
// means the text could not be made. A namespace node is an xmlNs: its href is its text.
bool carriesText(const xmlNode* node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE: return true;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE: return node->content != nullptr;
        case XML_NAMESPACE_DECL: return reinterpret_cast<const xmlNs*>(node)->href != nullptr;
        default: return false;
    }
}

}  // namespace

XmlNodeKind nodeKind(const XmlNode* handle) {
    const xmlNode* node = raw(handle);
    if (node == nullptr) return XmlNodeKind::Other;
    switch (node->type) {
        case XML_ELEMENT_NODE: return XmlNodeKind::Element;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: return XmlNodeKind::Text;
        case XML_COMMENT_NODE: return XmlNodeKind::Comment;
        default: return XmlNodeKind::Other;
    }
}

XmlNode* firstChild(const XmlNode* handle) {
    const xmlNode* node = raw(handle);
    // A namespace node is an xmlNs, shorter than an xmlNode: only its type may be read as one's.
    if (node == nullptr || node->type == XML_ENTITY_REF_NODE || node->type == XML_ATTRIBUTE_DECL ||
        node->type == XML_NAMESPACE_DECL)
        return nullptr;
    return wrap(node->children);
}

XmlNode* nextSibling(const XmlNode* handle) {
    const xmlNode* node = raw(handle);
    return node == nullptr || node->type == XML_NAMESPACE_DECL ? nullptr : wrap(node->next);
}

std::string nodeName(const XmlNode* handle) {
    const xmlNode* node = raw(handle);
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->name == nullptr) return "";
    std::string name;
    if (node->ns != nullptr && node->ns->prefix != nullptr) {
        name = reinterpret_cast<const char*>(node->ns->prefix);
        name += ':';
    }
    return name + reinterpret_cast<const char*>(node->name);
}

bool nodeStringValue(const XmlNode* handle, std::string& out) {
    xmlNode* node = raw(handle);
    if (node == nullptr) {
        out.clear();
        return true;
    }
    AllocationWatch watch;
    xmlChar* content = xmlNodeGetContent(node);
    // The text gathered from an element's children stops short where a buffer could not grow:
    // memory running out is told as such, never as a text that could not be read.
    if (watch.failed()) {
        xmlFree(content);
        throw std::bad_alloc();
    }
    if (content == nullptr) {
        // Null is libxml2's answer both for a failed read and for the kinds of node that carry
        // no text at all; only for the latter is it an empty text.
        if (!carriesText(node)) {
            out.clear();
            return true;
        }
        return false;
    }
    // Freed whatever the copy does: a std::string that cannot be made throws.
    struct Free {
        xmlChar* p;
        ~Free() { xmlFree(p); }
    } owner{content};
    out.assign(reinterpret_cast<const char*>(content));
    return true;
}

bool nodeXmlString(const XmlNode* handle, std::string& out) {
    xmlNode* node = raw(handle);
    if (node == nullptr) return false;
    AllocationWatch watch;
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer == nullptr) throw std::bad_alloc();
    // An explicit UTF-8 encoding keeps non-ASCII text as it is instead of character references.
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL);
    bool ok = false;
    if (save != nullptr) {
        ok = xmlSaveTree(save, node) >= 0;
        ok = xmlSaveClose(save) >= 0 && ok;
    }
    // A buffer that could not grow holds a text cut short, and says nothing of it.
    if (watch.failed()) {
        xmlBufferFree(buffer);
        throw std::bad_alloc();
    }
    if (ok) {
        try {
            out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                       static_cast<std::size_t>(xmlBufferLength(buffer)));
        } catch (...) {
            xmlBufferFree(buffer);
            throw;
        }
    }
    xmlBufferFree(buffer);
    return ok;
}

}  // namespace platform
