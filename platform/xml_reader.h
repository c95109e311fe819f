// Reading a large XML text one child of its root at a time, without ever holding the whole tree.
#pragma once

#include <functional>
#include <string>

#include "platform/xml_node.h"

namespace platform {

// Reads the text `bytes` (as UTF-8, like XmlSource::Text) as a stream, hardened like
// XmlStore::parse but without its size limit (nothing is kept), and calls `visit` with each
// child element of the root, whole, in document order; the element and its subtree are freed
// when `visit` returns, and `rootName` holds the root's name by the first call. False, with the first error's text,
// when the input is not well-formed or has a document type declaration (some children may have been visited).
bool readRootChildren(const std::string& bytes, std::string& rootName, const std::function<void(XmlNode*)>& visit,
                      std::string& error);

}  // namespace platform
