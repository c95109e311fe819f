// XMLParser on arbitrary bytes, read both as a string and from a file, then walked the way
// the tool walks its documents: root, child maps, node text, copies between documents and
// the pretty-printed output, which must read back.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "utils/xml_parser.h"

namespace {

// The lookups the tool makes on the documents it reads and writes.
const char* const kQueries[] = {
    "/*", "/*/*", "/*/*/*", "/ProductsInfo/ProductInfo", "/UninstallXML/UninstallInfo/Products/Product",
    "/AddUWPAppx/LaunchURI",
};

void walk(XMLParser& parser) {
    ODNode root = nullptr;
    if (!parser.getRootNode(&root) || root == nullptr) return;
    std::string text;
    parser.getNodeXMLString(root, text);
    parser.getNodeXMLStringOfNode(root, text);
    parser.getMapFromNode(root);
    for (const char* query : kQueries) {
        parser.getNodeForXQuery(query);
        int count = 0;
        ODNodeList list = parser.getNodeListForXQuery(query, &count);
        for (int i = 0; i <= count; ++i) {  // one past the end must give null, not a read past it
            ODNode node = parser.getNodeAtIndexFromNodeList(list, i);
            if (i == count && node != nullptr) __builtin_trap();
            if (node == nullptr) continue;
            parser.getMapFromNode(node);
            parser.getNodeXMLString(node, text);
            parser.getNodeXMLStringOfNode(node, text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::installUtilitySinks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::MemoryFile file;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    XMLParser fromString;
    const bool readString = fromString.initWithXMLString(bytes);
    auto fromFile = std::make_unique<XMLParser>();
    const bool readFile = fromFile->initWithXMLPath(file.hold(data, size));
    // The same bytes are the same document, wherever they come from.
    if (readString != readFile) __builtin_trap();
    if (!readString) return 0;

    walk(fromString);

    std::string output;
    if (!fromString.getXMLString(output)) __builtin_trap();
    XMLParser reread;
    if (!reread.initWithXMLString(output)) __builtin_trap();

    // A subtree moved into another parser's document is copied, so it outlives its source.
    XMLParser target;
    ODNode targetRoot = nullptr;
    if (!target.initWithXMLString("<UninstallXML></UninstallXML>") || !target.getRootNode(&targetRoot)) __builtin_trap();
    {
        ODNode sourceRoot = nullptr;
        if (fromFile->getRootNode(&sourceRoot) && sourceRoot != nullptr) target.addChildToNode(sourceRoot, targetRoot);
        target.addChildToNode("Added", bytes, targetRoot);
    }
    fromFile.reset();
    target.getXMLString(output);
    walk(target);
    return 0;
}
