// XMLParser on arbitrary bytes, read both as a string and from a file, then walked the way
// the tool walks its documents: root, child maps, node text, copies between documents and
// the pretty-printed output, which must read back. The input is the document, optionally
// followed by a NUL byte and lookup paths separated by NUL bytes, which are looked up besides
// the tool's own (anything but a path of element names is refused) and whose nodes are walked
// too. The document is also read by the stream reader of large documents, which must read it as
// its tree holds it, and its root's children are written out one by one, which must give the
// text written whole.
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "utils/xml_parser.h"

namespace {

// The lookups the tool makes on the documents it reads and writes.
const char* const kQueries[] = {
    "/*",
    "/*/*",
    "/*/*/*",
    "/ProductsInfo/ProductInfo",
    "/UninstallXML/UninstallInfo/Products/Product",
    "/AddUWPAppx/LaunchURI",
};

// Every node of `list` stays usable until the parser goes: read them all again at the end.
void readNodes(XMLParser& parser, ODNodeList list, int count) {
    std::string text;
    for (int i = 0; i <= count; ++i) {  // one past the end must give null, not a read past it
        ODNode node = parser.getNodeAtIndexFromNodeList(list, i);
        if (i == count && node != nullptr) __builtin_trap();
        if (node == nullptr) continue;
        parser.getMapFromNode(node);
        parser.getNodeXMLString(node, text);
        parser.getNodeXMLStringOfNode(node, text);
    }
}

void walk(XMLParser& parser, const std::vector<std::string>& extraQueries) {
    ODNode root = nullptr;
    if (!parser.getRootNode(&root) || root == nullptr) return;
    std::string text;
    parser.getNodeXMLString(root, text);
    parser.getNodeXMLStringOfNode(root, text);
    parser.getMapFromNode(root);
    std::vector<std::string> queries(std::begin(kQueries), std::end(kQueries));
    queries.insert(queries.end(), extraQueries.begin(), extraQueries.end());
    std::vector<std::pair<ODNodeList, int>> lists;
    for (const std::string& query : queries) {
        ODNode first = parser.getNodeForXQuery(query);
        if (first != nullptr) parser.getNodeXMLStringOfNode(first, text);
        int count = 0;
        ODNodeList list = parser.getNodeListForXQuery(query, &count);
        readNodes(parser, list, count);
        lists.emplace_back(list, count);
    }
    for (const auto& list : lists) readNodes(parser, list.first, list.second);
}

// Whether both readers must agree: a text is read as UTF-8 whatever it declares, a file in the
// encoding it declares or that its first bytes show, so only plain ASCII without a declared
// encoding is the same document either way.
bool readAlikeEitherWay(const std::string& document) {
    if (document.find("encoding") != std::string::npos) return false;
    for (unsigned char c : document)
        if (c == 0 || c >= 0x80) return false;
    return true;
}

typedef std::vector<std::pair<std::string, std::map<std::string, std::string>>> Records;

// The stream reader of large documents reads every input as its tree holds it (`tree`, when
// the input was read as one): the same root, the same records with the same fields, or both
// refuse it (the stream refuses a document type too). Memory running out is no disagreement.
void compareStreamReader(const std::string& bytes, XMLParser* tree) {
    Records records;
    std::string recordRoot;
    bool recordsRead = false;
    try {
        recordsRead = XMLParser::forEachRecordOfRoot(
            bytes, [&](const std::string& root, const std::string& name, const XMLParser::RecordFields& fields) {
                recordRoot = root;
                std::map<std::string, std::string> map;
                for (const auto& field : fields) map.emplace(field.first, field.second);
                records.emplace_back(name, map);
            });
    } catch (const std::bad_alloc&) {
        return;
    }
    // Only a document type, which a tree takes without entities, is refused by the stream alone.
    if (recordsRead && tree == nullptr) __builtin_trap();
    if (!recordsRead && tree != nullptr && bytes.find("<!DOCTYPE") == std::string::npos) __builtin_trap();
    if (!recordsRead) return;
    ODNode root = nullptr;
    if (!tree->getRootNode(&root) || root == nullptr) __builtin_trap();
    Records trees;
    int count = 0;
    ODNodeList children = tree->getNodeListForXQuery("/*/*", &count);
    for (int i = 0; i < count; ++i) {
        ODNode child = tree->getNodeAtIndexFromNodeList(children, i);
        std::map<std::string, std::string> fields;
        XMLParser::getMapFromChildren(child, fields);
        trees.emplace_back(XMLParser::getNodeName(child), fields);
    }
    if (recordRoot != XMLParser::getNodeName(root) && count > 0) __builtin_trap();
    if (trees != records) __builtin_trap();
}

// The root's children of the document copied into a document that writes each out as it is
// finished give the text of the same document written whole. Each copy is taken from a
// reading of its own: appending moves a child out of its source.
void compareWrittenOut(const std::string& bytes) {
    XMLParser wholeSource;
    XMLParser spilledSource;
    XMLParser whole;
    XMLParser spilled;
    ODNode wholeRoot = nullptr;
    ODNode spilledRoot = nullptr;
    if (!wholeSource.initWithXMLString(bytes) || !spilledSource.initWithXMLString(bytes)) __builtin_trap();
    if (!whole.initWithXMLString("<ProductsInfo></ProductsInfo>") || !whole.getRootNode(&wholeRoot) ||
        !spilled.initWithXMLString("<ProductsInfo></ProductsInfo>") || !spilled.getRootNode(&spilledRoot))
        __builtin_trap();
    spilled.streamRootChildren();
    int wholeCount = 0;
    int spilledCount = 0;
    ODNodeList wholeChildren = wholeSource.getNodeListForXQuery("/*/*", &wholeCount);
    ODNodeList spilledChildren = spilledSource.getNodeListForXQuery("/*/*", &spilledCount);
    if (wholeCount != spilledCount) __builtin_trap();
    for (int i = 0; i < wholeCount; ++i) {
        if (whole.addChildToNode(wholeSource.getNodeAtIndexFromNodeList(wholeChildren, i), wholeRoot) !=
            spilled.addChildToNode(spilledSource.getNodeAtIndexFromNodeList(spilledChildren, i), spilledRoot))
            __builtin_trap();
        spilled.finishRootChildren();
    }
    std::string expected;
    std::string written;
    if (!whole.getXMLString(expected) || !spilled.takeXMLString(written) || written != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::installUtilitySinks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::MemoryFile file;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string::size_type end = input.find('\0');
    const std::string bytes = input.substr(0, end);
    std::vector<std::string> queries;
    for (std::string::size_type at = end; at != std::string::npos && at < input.size();) {
        const std::string::size_type next = input.find('\0', at + 1);
        queries.push_back(input.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }

    XMLParser fromString;
    const bool readString = fromString.initWithXMLString(bytes);
    auto fromFile = std::make_unique<XMLParser>();
    const bool readFile =
        fromFile->initWithXMLPath(file.hold(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (readAlikeEitherWay(bytes) && readString != readFile) __builtin_trap();
    if (readFile) walk(*fromFile, queries);
    compareStreamReader(bytes, readString ? &fromString : nullptr);
    if (!readString) return 0;

    walk(fromString, queries);
    compareWrittenOut(bytes);

    std::string output;
    if (!fromString.getXMLString(output)) __builtin_trap();
    XMLParser reread;
    if (!reread.initWithXMLString(output)) __builtin_trap();

    // A subtree moved into another parser's document is copied, so it outlives its source.
    XMLParser target;
    ODNode targetRoot = nullptr;
    if (!target.initWithXMLString("<UninstallXML></UninstallXML>") || !target.getRootNode(&targetRoot))
        __builtin_trap();
    {
        ODNode sourceRoot = nullptr;
        if (fromFile->getRootNode(&sourceRoot) && sourceRoot != nullptr) target.addChildToNode(sourceRoot, targetRoot);
        target.addChildToNode("Added", bytes, targetRoot);
    }
    fromFile.reset();
    target.getXMLString(output);
    walk(target, queries);
    return 0;
}
