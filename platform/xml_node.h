// The nodes of an XML document, read through small functions: kind, children, name, text.
// A node belongs to the XmlStore or the stream reader that handed it out.
#pragma once

#include <string>

namespace platform {

// One node of a document (an xmlNode inside; never defined here).
struct XmlNode;

enum class XmlNodeKind { Element, Text, Comment, Other };

XmlNodeKind nodeKind(const XmlNode* node);
XmlNode* firstChild(const XmlNode* node);
XmlNode* nextSibling(const XmlNode* node);
// The element's name; "" for a node without one (text, comment).
std::string nodeName(const XmlNode* node);
// The text of the node's subtree, concatenated, into `out`: "" for a node without text (an
// empty element, a null node). std::bad_alloc when memory ran out on the way; false, with `out`
// left as it was, when libxml2 gave no text for a node that has one: neither is an empty text.
bool nodeStringValue(const XmlNode* node, std::string& out);
// The node's own XML text in UTF-8, not indented (a text node gives its escaped text).
// False for a null node or when it cannot be serialised.
bool nodeXmlString(const XmlNode* node, std::string& out);

}  // namespace platform
