/*
 * Wraps one parsed XML document, held in a platform::XmlStore made with the parser, behind ODNode
 * and ODNodeList handles. The document is loaded once, from a file or from text, and can then be
 * queried, read, extended and written to a file or string. A second load is refused while a
 * document is held. Query results are kept in lists_, so the list handles handed out live as long
 * as the parser. Files are read with a size bound and written by a rename over the target, with
 * symbolic links refused or followed as the caller asks.
 */
#include "utils/xml_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/path_split.h"
#include "platform/safe_dir.h"
#include "platform/xml_document.h"
#include "platform/xml_reader.h"
#include "utils/file_utils.h"
#include "utils/log_sinks.h"

// The nodes of one query. The parser keeps each list in lists_ and hands out its address as an
// ODNodeList.
struct ODNodeListData {
    std::vector<ODNode> nodes;
};

namespace {

// The module tag of every report this file makes.
const char kModule[] = "XMLParser";

// Reads at most `limit` + 1 bytes, so that an oversized file is refused by the parser's size
// check without being read whole. False with the call that failed, and its errno, in `failure`.
bool readFileBytes(const std::string& path, std::size_t limit, std::string& bytes, XmlReadFailure& failure) {
    // Non-blocking, so that a FIFO planted at the path cannot stall the tool.
    platform::UniqueFd file = platform::openFile(path, platform::asNamed());
    // errno is taken at once, before another call can change it.
    if (!file) {
        failure = {"open", errno};
        return false;
    }
    const int fd = file.get();
    bytes.clear();
    char buffer[65536];
    // The loop condition is the bound: reading ends at end of file, or as soon as more than limit
    // bytes are held.
    while (bytes.size() <= limit) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried instead of being taken as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = {"read", errno};
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The file a chain of symbolic links at `path` ends at (the path itself when it is no link).
std::string followLinks(const std::string& path) {
    std::string current = path;
    // At most 40 hops are followed, which stops a link loop. After that, the last path reached is
    // returned.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // A path that cannot be lstat'ed, or that is not a link, ends the chain.
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        char target[PATH_MAX];
        // One byte is kept back for the terminator, which readlink does not write.
        ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
        if (n < 0) return current;
        // A relative target is read from the link's own folder: /a/b pointing at c leads to /a/c.
        target[n] = '\0';
        current =
            target[0] == '/' ? std::string(target) : platform::joinPath(platform::splitPath(current).folder, target);
    }
    return current;
}

// Writes `bytes` to a new file beside `path` and renames it over `path`, so that a reader
// never sees a half-written document and the old file survives a failed write. The folder is
// walked without links unless `followLinks`; the name itself is replaced, never followed.
bool writeAtomically(const std::string& path, const std::string& bytes, bool followLinks) {
    std::string leaf;
    platform::UniqueFd dir =
        platform::openParent(path, leaf, followLinks ? platform::asNamed() : platform::noLinks().acceptingRelative());
    if (!dir) return false;
    platform::NewFile how;
    // kReplace lets the new file take the place of an existing name, and mode 0644 is applied
    // exactly.
    how.placement = platform::Placement::kReplace;
    how.mode = 0644;
    how.exactMode = true;
    return platform::writeNewFileAt(dir.get(), leaf, how, bytes);
}

}  // namespace

std::string XmlReadFailure::description() const {
    // openFile refuses anything but a regular file (a FIFO, a socket, a device) with EINVAL; a
    // read's EINVAL is only the system's own word.
    if (call != nullptr && std::strcmp(call, "open") == 0 && error == EINVAL) return "not a regular file";
    // Every other case gives the system's text for the errno.
    return std::strerror(error);
}

// store_ exists from construction on, so every method may use it; only whether it holds a document
// changes.
XMLParser::XMLParser() : store_(new platform::XmlStore) {}

XMLParser::~XMLParser() = default;

// Returns true, with a debug report, when no document is loaded. The query and read methods call
// it first.
bool XMLParser::isNotInitialized() {
    if (store_->hasDocument()) return false;
    utilReport(logger_, kLogDebug, kModule, "XML Not initialized");
    return true;
}

bool XMLParser::initWithXMLPath(const std::string& path) {
    // Cleared first, so that a failure from an earlier call is not reported for this one.
    readFailure_ = XmlReadFailure();
    // One document per parser: a second load is refused, whatever the path.
    if (store_->hasDocument()) {
        // The misspelling is the log's own: whatever reads the log matches this text as it stands.
        utilReport(logger_, kLogWarn, kModule,
                   "Error Description : XML is already initialized, trying to initilize again.");
        return false;
    }
    std::string bytes;
    if (!readFileBytes(path, platform::kMaxXmlDocumentBytes, bytes, readFailure_)) {
        utilReport(logger_, kLogWarn, kModule, "ERROR invalid xml file path. Could not read data from path %s",
                   path.c_str());
        utilReport(logger_, kLogWarn, kModule, "Error Description %s", readFailure_.description().c_str());
        return false;
    }
    std::string error;
    if (!store_->parse(bytes, error)) {
        utilReport(logger_, kLogWarn, kModule, "Error in initWithXMLPath %s", path.c_str());
        utilReport(logger_, kLogWarn, kModule, "Error Description %s", error.c_str());
        return false;
    }
    return true;
}

bool XMLParser::initWithXMLString(const std::string& xml) {
    if (store_->hasDocument()) {
        // The misspelling is the log's own: whatever reads the log matches this text as it stands.
        utilReport(logger_, kLogWarn, kModule,
                   "Error Description : XML is already initialized, tring to initilize again.");
        return false;
    }
    std::string error;
    if (!store_->parse(xml, error, platform::XmlSource::Text)) {
        // A failure here is logged at debug level, while failures on the file path are logged as
        // warnings.
        utilReport(logger_, kLogDebug, kModule, "Error in initWithXMLString, error description - %s", error.c_str());
        return false;
    }
    return true;
}

bool XMLParser::saveXMLToFile(const std::string& path, bool allowLinks) {
    // Nothing is written for an empty path or when no document is loaded.
    if (path.empty() || !store_->hasDocument()) return false;
    std::string target = path;
    if (!allowLinks) {
        // Without allowLinks, a link at the parent is refused. A link at the path itself is
        // removed first, so the write makes a plain file there instead of writing through the
        // link.
        int links = FileUtils::checkPathLinks(path, true, false);
        if (links == FileUtils::kParentIsSymlink) return false;
        if (links == FileUtils::kPathIsSymlink && !FileUtils::removeFile(path)) return false;
    } else {
        // Writing through a link means replacing the file it points at, not the link.
        target = followLinks(path);
    }
    std::string bytes;
    // If serialization fails, the method stops before any write, so no file is written.
    if (!store_->serialize(bytes)) return false;
    // allowLinks also decides whether writeAtomically may pass links in the folder path.
    return writeAtomically(target, bytes, allowLinks);
}

ODNode XMLParser::getNodeForXQuery(const std::string& query) {
    if (isNotInitialized()) {
        utilReport(logger_, kLogDebug, kModule, "Error in getNodeForXQuery for query - %s", query.c_str());
        return nullptr;
    }
    std::unique_ptr<ODNodeListData> list(new ODNodeListData);
    std::string error;
    bool ok = store_->select(query, list->nodes, error);
    // Only the first match is returned. A failed select and an empty result both give nullptr.
    ODNode first = ok && !list->nodes.empty() ? list->nodes.front() : nullptr;
    // The list is kept in lists_ even when no node was found.
    lists_.push_back(std::move(list));
    if (first == nullptr)
        utilReport(logger_, kLogDebug, kModule, "Node count < 0 in getNodeForXQuery for query - %s", query.c_str());
    return first;
}

ODNodeList XMLParser::getNodeListForXQuery(const std::string& query, int* count) {
    // count is zeroed first, so every early return leaves 0 in it.
    if (count != nullptr) *count = 0;
    if (isNotInitialized()) {
        utilReport(logger_, kLogDebug, kModule, "Error in getNodeListForXQuery for query - %s", query.c_str());
        return nullptr;
    }
    std::unique_ptr<ODNodeListData> list(new ODNodeListData);
    std::string error;
    if (!store_->select(query, list->nodes, error)) {
        utilReport(logger_, kLogDebug, kModule, "Node Not found in getNodeListForXQuery for query - %s - err( %s )",
                   query.c_str(), error.c_str());
        return nullptr;
    }
    // An empty result, or one too long for the int count, returns nullptr without keeping the
    // list, and count stays 0.
    if (list->nodes.empty() || list->nodes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    if (count != nullptr) *count = static_cast<int>(list->nodes.size());
    lists_.push_back(std::move(list));
    // The handle is the kept list's address, valid as long as the parser.
    return lists_.back().get();
}

ODNode XMLParser::getNodeAtIndexFromNodeList(ODNodeList list, int index) {
    if (isNotInitialized()) {
        utilReport(logger_, kLogDebug, kModule, "Error in getNodeAtIndexFromNodeList");
        return nullptr;
    }
    if (list == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "Error in getNodeAtIndexFromNodeList, ODNodeList is NULL");
        return nullptr;
    }
    // Indexes run from 0 to the list's size minus one; a list of 3 takes 0, 1 and 2.
    if (index < 0 || static_cast<std::size_t>(index) >= list->nodes.size()) {
        utilReport(logger_, kLogDebug, kModule, "Error in getNodeAtIndexFromNodeList, invalid index - %d ", index);
        return nullptr;
    }
    return list->nodes[static_cast<std::size_t>(index)];
}

bool XMLParser::getNodeXMLString(ODNode node, std::string& out) {
    if (isNotInitialized()) {
        utilReport(logger_, kLogDebug, kModule, "Error in getNodeXMLString");
        return false;
    }
    if (node == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "Error in getNodeXMLString, node is null");
        return false;
    }
    // Describes the node's first child that is not a comment, not the node itself. For
    // <a><!--x--><b/></a>, it is b that getNodeXMLStringOfNode turns into text.
    ODNode child = platform::firstChild(node);
    if (child == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "Error in getNodeXMLString, current node is null");
        return false;
    }
    while (child != nullptr && platform::nodeKind(child) == platform::XmlNodeKind::Comment)
        child = platform::nextSibling(child);
    // A node whose children are all comments gives false without a report.
    if (child == nullptr) return false;
    return getNodeXMLStringOfNode(child, out);
}

bool XMLParser::getNodeXMLStringOfNode(ODNode node, std::string& out) {
    if (isNotInitialized()) {
        utilReport(logger_, kLogDebug, kModule, "Error invalid access in getNodeXMLStringOfNode");
        return false;
    }
    if (node == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "Error in getNodeXMLString, node is null");
        return false;
    }
    return platform::nodeXmlString(node, out);
}

bool XMLParser::getMapFromNode(ODNode node, std::map<std::string, std::string>& out) {
    // The map is cleared before any check, so a failed call leaves it empty.
    out.clear();
    if (isNotInitialized()) {
        utilReport(logger_, kLogDebug, kModule, "Error in getMapFromNode");
        return false;
    }
    if (node == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "getMapFromNode ... node is null");
        return false;
    }
    return getMapFromChildren(node, out);
}

std::map<std::string, std::string> XMLParser::getMapFromNode(ODNode node) {
    std::map<std::string, std::string> result;
    // The success flag is dropped. A failure gives an empty map, as does a node with no element
    // children.
    getMapFromNode(node, result);
    return result;
}

bool XMLParser::getRootNode(ODNode* out) {
    // A null out is refused the same way as a missing document.
    if (!store_->hasDocument() || out == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "Error in getRootNode");
        return false;
    }
    *out = store_->root();
    return true;
}

bool XMLParser::createNodeWithNameAndValue(const std::string& name, const std::string& value, ODNode* out) {
    // The store makes the element, and a null answer is reported as no document loaded.
    ODNode node = store_->createElement(name, value);
    if (node == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "Error in createNodeWithNameAndValue, XML Not initialized.");
        return false;
    }
    if (out != nullptr) *out = node;
    return true;
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value, ODNode parent) {
    // Same as the four-argument form, but the new node is not handed back.
    return addChildToNode(name, value, parent, nullptr);
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value, ODNode parent, ODNode* out) {
    if (parent == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "Error in createNodeWithNameAndValue, node is null!");
        return false;
    }
    // Made in the parent's own document, so the element is owned by the tree it joins.
    ODNode node = platform::XmlStore::appendNewElement(parent, name, value);
    if (node == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "createNodeWithNameAndValue fails inside addChildToNode!");
        return false;
    }
    if (out != nullptr) *out = node;
    return true;
}

bool XMLParser::addChildToNode(ODNode newNode, ODNode parent) {
    if (newNode == nullptr || parent == nullptr) {
        utilReport(logger_, kLogDebug, kModule, "Error in addChildToNode, newNode or node is null!");
        return false;
    }
    if (!platform::XmlStore::appendChild(parent, newNode)) {
        utilReport(logger_, kLogDebug, kModule, "Error in addChildToNode, node cannot be moved under the given node!");
        return false;
    }
    return true;
}

bool XMLParser::getXMLString(std::string& out) {
    if (!store_->serialize(out)) {
        utilReport(logger_, kLogDebug, kModule, "Error in getXMLString");
        return false;
    }
    return true;
}

void XMLParser::streamRootChildren() { store_->streamRootChildren(); }

void XMLParser::finishRootChildren() { store_->writeOutRootChildren(); }

bool XMLParser::takeXMLString(std::string& out) {
    // Reports under getXMLString's text, so the log does not tell the two methods apart.
    if (!store_->serializeReleasing(out)) {
        utilReport(logger_, kLogDebug, kModule, "Error in getXMLString");
        return false;
    }
    return true;
}

bool XMLParser::forEachRecordOfRoot(const std::string& xml,
                                    const std::function<void(const std::string& rootName, const std::string& childName,
                                                             const RecordFields& fields)>& visit,
                                    std::string* error) {
    // Works on the given text alone, not on the parser's document, and reports with no logger.
    std::string rootName;
    std::string reason;
    // The lambda reads rootName at each call, so visit sees whatever the reader has stored there
    // by then.
    if (!platform::readRootChildFields(
            xml, rootName, [&](const platform::XmlChildFields& child) { visit(rootName, child.name, child.fields); },
            reason)) {
        utilReport(nullptr, kLogDebug, kModule, "Error in forEachRecordOfRoot: %s", reason.c_str());
        // The failure reason is moved out to the caller only when error is given.
        if (error != nullptr) error->swap(reason);
        return false;
    }
    return true;
}

std::string XMLParser::getNodeName(ODNode node) { return platform::nodeName(node); }

bool XMLParser::getMapFromChildren(ODNode node, std::map<std::string, std::string>& out) {
    // Each element child becomes one entry, mapping its name to its text.
    out.clear();
    // Text and comments directly under the element have no name to key them by.
    for (ODNode child = platform::firstChild(node); child != nullptr; child = platform::nextSibling(child)) {
        if (platform::nodeKind(child) != platform::XmlNodeKind::Element) continue;
        std::string name = platform::nodeName(child);
        // For a repeated name the first element wins: <r><k>1</k><k>2</k></r> maps k to the text
        // of the first k.
        if (out.count(name) != 0) continue;
        std::string text;
        if (!platform::nodeStringValue(child, text)) {
            // One unreadable child empties the whole map, so a caller never gets a partial map.
            out.clear();
            utilReport(nullptr, kLogWarn, kModule, "Error in getMapFromNode, the text of %s could not be read",
                       name.c_str());
            return false;
        }
        out.emplace(std::move(name), std::move(text));
    }
    return true;
}
