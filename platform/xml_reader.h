// Reading a large XML text one child of its root at a time, without ever holding the whole tree.
// Through libxml2, which reads here only the products document the tool itself wrote: texts taken
// from users' bundles are in it only as escaped text, its markup is the tool's own (and the
// configuration stored in root's database), and no file a user can place is read this way, so
// libxml2's costs that grow faster than its input are out of a user's reach.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One child element of the root as readRootChildFields hands it over: its name and, in
// document order, each of its own child elements' name and string value (the text of all the
// text and CDATA nodes below that element, as nodeStringValue gives it).
struct XmlChildFields {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
};

// Reads the text `bytes` (as UTF-8, like XmlSource::Text) as a stream, hardened like
// XmlStore::parse but without its size limit (nothing is kept), and calls `visit` with each
// child element of the root, in document order; `rootName` holds the root's name by the first
// call. No node is ever built: the parser's events are gathered into each root child's fields
// as they pass, so a document of many small records costs a fraction of its tree. Blank text
// counts where a tree would keep it. `child` is reused from call to call. False, with the first
// error's text, when the input is not well-formed, has a document type declaration, or would
// be refused as a tree (some children may have been visited). A validity finding, such as an
// xml:id given twice (two products' embedded configurations may each carry the same one), is
// not a failure, as it is none for the tree.
bool readRootChildFields(const std::string& bytes, std::string& rootName,
                         const std::function<void(const XmlChildFields& child)>& visit, std::string& error);

}  // namespace platform
