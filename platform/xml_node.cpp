#include "platform/xml_node.h"

#include <libxml/xmlsave.h>

#include "platform/xml_libxml.h"

namespace platform {

using namespace xml;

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

std::string nodeStringValue(const XmlNode* handle) {
    xmlNode* node = raw(handle);
    if (node == nullptr) return "";
    xmlChar* content = xmlNodeGetContent(node);
    if (content == nullptr) return "";
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

bool nodeXmlString(const XmlNode* handle, std::string& out) {
    xmlNode* node = raw(handle);
    if (node == nullptr) return false;
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer == nullptr) return false;
    // An explicit UTF-8 encoding keeps non-ASCII text as it is instead of character references.
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL);
    bool ok = false;
    if (save != nullptr) {
        ok = xmlSaveTree(save, node) >= 0;
        ok = xmlSaveClose(save) >= 0 && ok;
    }
    if (ok)
        out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                   static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return ok;
}

}  // namespace platform
