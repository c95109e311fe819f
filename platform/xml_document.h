// XML documents over libxml2. What a store parses was written by root or by the tool itself:
// the uninstall configuration file the administrator names on the command line, the texts stored
// in root's installation database (a product's embedded configuration), and the documents the
// tool builds. No file a user can place comes here (bundles' property lists have readers of
// their own), so libxml2's costs that grow faster than its input, such as comparing each
// attribute of an element with every earlier one, are out of a user's reach. Even so nothing is
// fetched (no network, no DTD loading), an entity declaration refuses the document (so no
// external entities and no expansion), and the input has a size limit. Parse errors come back as
// message text, never on standard error. A validity finding, such as an xml:id given twice, is
// no parse error: the tool validates nothing, and must read back what it wrote.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/xml_node.h"

namespace platform {

// Inputs larger than this are refused before parsing.
constexpr std::size_t kMaxXmlDocumentBytes = 16 * 1024 * 1024;

// Where the bytes of a document come from, which decides how they are decoded: a file's bytes
// are in the encoding it declares (UTF-8 by default); a text is characters already, held as
// UTF-8, whatever its declaration names.
enum class XmlSource { File, Text };

// Owns one parsed document and every node made for it or detached from it; all of them are
// freed when the store is destroyed, and no node of one store is ever linked into another's.
class XmlStore {
public:
    XmlStore();
    ~XmlStore();
    XmlStore(const XmlStore&) = delete;
    XmlStore& operator=(const XmlStore&) = delete;

    // Memory running out is never a short or empty result: every operation below throws
    // std::bad_alloc then, also where libxml2 itself would hand back a node without its text,
    // a copy without a child or a text without its last bytes.

    // Parses `bytes`, decoded as `source` says, as the current document. False, with the first
    // error's text in `error`, when the input is too large, not well-formed (bytes that are not
    // UTF-8 in a text, too), declares an entity, or a document is already loaded.
    bool parse(const std::string& bytes, std::string& error, XmlSource source = XmlSource::File);
    bool hasDocument() const { return doc_ != nullptr; }

    // The root element, or null when there is no document or it has no root element.
    XmlNode* root() const;

    // The elements an absolute path of element names selects ("/UninstallXML/UninstallInfo/
    // Products/Product"; a step may be "*" for any element), in document order: the root when it
    // matches the first step, then level by level the children that match the next. A name
    // matches an element of that name in no namespace. False, with the error's text, when the
    // path is anything else (or no document); true with no nodes when nothing matches.
    bool select(const std::string& path, std::vector<XmlNode*>& nodes, std::string& error) const;

    // A new, unattached element named `name` holding the text `value` (none when empty).
    // Null when the name is not a valid XML name.
    XmlNode* createElement(const std::string& name, const std::string& value);

    // Appends `child` as the last child of the element `parent`: moved when both are in one
    // document, else a copy is appended and the original detached (its own store frees it).
    // False when either is null, `parent` is not an element, `child` is not an element or
    // comment, `child` is `parent` or one of its ancestors, or the document would then nest
    // deeper than a reader of it accepts (libxml2's limit, xmlParserMaxDepth).
    static bool appendChild(XmlNode* parent, XmlNode* child);

    // Creates an element in `parent`'s document and appends it; null as for createElement or
    // when `parent` is not an element.
    static XmlNode* appendNewElement(XmlNode* parent, const std::string& name, const std::string& value);

    // As serialize, and empties the document on the way: each child of the root is freed once
    // it is written, so that a large tree and its whole text are never held together. Only the
    // root is left. A root with attributes, namespaces or content other than elements is
    // written by serialize and kept.
    bool serializeReleasing(std::string& out);
    // Makes the store a streaming writer of its root's children: from now on each call of
    // writeOutRootChildren writes the root's children so far out as text and frees them, so
    // that a document built one finished root child after another never exists as a whole
    // tree. serialize and serializeReleasing give the same text as without. Appending never
    // frees anything.
    void streamRootChildren();
    // For a streaming store: writes the root's children so far out as text and frees them
    // (handles of them become invalid). Does nothing for any other store, or when there are
    // none; stops streaming for good (keeping the tree) once the root has anything but element
    // children.
    void writeOutRootChildren();
    // The document pretty-printed, declared and encoded as UTF-8 whatever encoding it declares;
    // the declared encoding is left as it was. False with no document.
    bool serialize(std::string& out) const;

    // The encoding the document declares ("" when none).
    std::string declaredEncoding() const;

private:
    struct ChildWriter;

    void adopt(void* node);
    // Writing the root's children one by one (see streamRootChildren).
    bool canWriteRootChildrenAlone() const;
    std::string rootHead() const;
    std::string rootTail() const;
    // Writes the root's children, each indented and on a line of its own, onto `text` (only
    // counts them when it is null; `counted` then gets their size), freeing each once written
    // when `release`. False when the writer failed; std::bad_alloc when memory ran out.
    bool writeRootChildren(std::string* text, bool release, std::size_t* counted = nullptr) const;

    void* doc_ = nullptr;       // the current document (xmlDoc), or null
    void* holder_ = nullptr;    // an empty document that owns elements made before any parse
    std::vector<void*> loose_;  // nodes made or detached here, freed when still unattached
    bool streaming_ = false;
    // The text written out so far, from the declaration on, in the pieces it was written in:
    // joined once, at its final size, when the document is serialised.
    std::vector<std::string> spilled_;
    std::string spillScratch_;                     // where each piece is written before it is kept at its size
    bool spillFailed_ = false;                     // children were freed without their text kept: no whole document
    mutable std::unique_ptr<ChildWriter> writer_;  // the output buffer root children are written through
};

}  // namespace platform
