// One XML document, read from a file or a string or built element by element: lookups by
// absolute path, child-element maps, and pretty-printed UTF-8 output. The tool's only XML facility.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utils/abstract_logger.h"

namespace platform {
struct XmlNode;
class XmlStore;
}  // namespace platform

// Handle of one node. The caller does not own it; it stays valid while the parser that
// handed it out lives.
typedef platform::XmlNode* ODNode;

// Handle of the ordered nodes that one lookup returned; owned by the parser.
struct ODNodeListData;
typedef ODNodeListData* ODNodeList;

// Why initWithXMLPath could not read its file: the call that failed ("open" or "read") and its
// errno (EINVAL from "open": no regular file there). `call` null when nothing failed to be
// read, a document that does not parse included.
struct XmlReadFailure {
    const char* call = nullptr;
    int error = 0;

    // The error as the user is told it: "not a regular file" for an open refused for what is
    // at the path, else strerror's text.
    std::string description() const;
};

// Failures are reported through the utility sinks (module "XMLParser") and returned as
// false or a null handle; nothing throws but std::bad_alloc, when memory ran out (never told
// as a document or a text that could not be read). One parser is used by one thread.
class XMLParser {
public:
    XMLParser();
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Loads the file as the document. False when a document is already loaded, the file
    // cannot be read (readFailure() then says which call failed and why), or it is not
    // well-formed (or declares entities, or is too large).
    bool initWithXMLPath(const std::string& path);
    // What the last initWithXMLPath met reading its file; empty when it read it whole.
    const XmlReadFailure& readFailure() const { return readFailure_; }
    // Loads the UTF-8 text as the document; false as for initWithXMLPath.
    bool initWithXMLString(const std::string& xml);

    // Writes the document pretty-printed as UTF-8 to `path`, atomically. Unless `allowLinks`,
    // a symbolic link at `path` is replaced by a regular file and a linked folder on the way
    // gives false. False when nothing is loaded or the write fails; reports nothing.
    bool saveXMLToFile(const std::string& path, bool allowLinks);

    // First node that the absolute path (such as "/ProductsInfo/ProductInfo") selects, or null.
    ODNode getNodeForXQuery(const std::string& query);
    // Every node the path selects and their number in `count` (0 on any failure), or null
    // when none matched (no report) or the lookup failed.
    ODNodeList getNodeListForXQuery(const std::string& query, int* count);
    // The node at `index` of `list`, or null when the list is null or the index out of range.
    ODNode getNodeAtIndexFromNodeList(ODNodeList list, int index);

    // XML text of the node's first child that is not a comment (the escaped text for an
    // element holding text). False when there is no such child.
    bool getNodeXMLString(ODNode node, std::string& out);
    // XML text of the node itself; false for a null node or no document.
    bool getNodeXMLStringOfNode(ODNode node, std::string& out);
    // Child element name to its text content; the first of repeated names wins. False (reported,
    // `out` empty) when there is no document or node, or a child's text could not be read: a
    // text that could not be read is never handed on as an empty one.
    bool getMapFromNode(ODNode node, std::map<std::string, std::string>& out);
    // The same map, empty on any failure.
    std::map<std::string, std::string> getMapFromNode(ODNode node);

    // The document's root element (null when it has none); false with no document.
    bool getRootNode(ODNode* out);
    // A new element with text `value`, owned by the parser; false when it cannot be made.
    bool createNodeWithNameAndValue(const std::string& name, const std::string& value, ODNode* out);
    // Creates an element and appends it as the last child of `parent`; false for a null parent.
    bool addChildToNode(const std::string& name, const std::string& value, ODNode parent);
    bool addChildToNode(const std::string& name, const std::string& value, ODNode parent, ODNode* out);
    // Moves `newNode` (with its subtree) to the end of `parent`'s children. A node of another
    // parser's document is copied into this one and the copy appended, so the result does not
    // depend on the other parser living on; `newNode` then names the detached original.
    bool addChildToNode(ODNode newNode, ODNode parent);

    // The whole document pretty-printed as UTF-8; false with no document.
    bool getXMLString(std::string& out);
    // Makes this parser a streaming writer of the root's children: from now on each
    // finishRootChildren writes the root's children so far out as text and frees them. For a
    // large document built one finished root child after another; getXMLString and
    // takeXMLString give the same text as without. Adding a node never frees anything.
    void streamRootChildren();
    // The root's children so far are finished: a streaming parser writes them out and frees
    // them (their handles become invalid); any other parser keeps them as they are.
    void finishRootChildren();
    // The same text, emptying the document on the way so that a large tree and its whole text
    // are never held together: afterwards only the root is left, and handles of other nodes
    // are invalid. False with no document.
    bool takeXMLString(std::string& out);

    // The fields of one root child as forEachRecordOfRoot hands them over: each of its child
    // elements' name and text content, in document order, repeated names included.
    typedef std::vector<std::pair<std::string, std::string>> RecordFields;
    // Reads the UTF-8 text as a stream, for documents of flat records too large to hold as a
    // tree twice over: `visit` gets the root's name, each child's name and its fields (the texts
    // getMapFromChildren would read of the child in the document's tree), in order, without the
    // child ever being built as a tree. False, with the reason in `error` when given, when the
    // text is not well-formed, has a document type declaration, or would be refused as a tree.
    static bool forEachRecordOfRoot(const std::string& xml,
                                    const std::function<void(const std::string& rootName, const std::string& childName,
                                                             const RecordFields& fields)>& visit,
                                    std::string* error = nullptr);
    // Child element name to its text content; the first of repeated names wins. Needs no parser.
    // False (reported, `out` empty) when a child's text could not be read.
    static bool getMapFromChildren(ODNode node, std::map<std::string, std::string>& out);
    // The element's name; "" for a null node or one without a name (text, comment). Needs no parser.
    static std::string getNodeName(ODNode node);

private:
    bool isNotInitialized();

    orlo::AbstractLogger* logger_ = nullptr;
    std::unique_ptr<platform::XmlStore> store_;
    std::vector<std::unique_ptr<ODNodeListData>> lists_;
    XmlReadFailure readFailure_;
};
