#include "platform/xml_reader.h"

#include <libxml/xmlreader.h>

#include <memory>
#include <new>

#include "platform/xml_libxml.h"

namespace platform {

using namespace xml;

namespace {

void collectReaderError(void* data, xmlError* error) noexcept {
    if (data != nullptr) static_cast<ErrorSink*>(data)->take(error);
}

// A reader over `bytes` with the options both readings share (no network, blanks between
// elements dropped, the declared encoding ignored for UTF-8), its errors collected in `sink`.
// Freed however the reading ends, also when a visit throws; no reader is std::bad_alloc.
class StreamReader {
public:
    StreamReader(const std::string& bytes, ErrorSink& sink) : input_{bytes.data(), bytes.size()} {
        reader_ = xmlReaderForIO(readChunk, nullptr, &input_, nullptr, "UTF-8",
                                 XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_IGNORE_ENC);
        if (reader_ == nullptr) throw std::bad_alloc();
        xmlTextReaderSetStructuredErrorHandler(reader_, collectReaderError, &sink);
    }
    ~StreamReader() { xmlFreeTextReader(reader_); }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    xmlTextReader* get() const { return reader_; }

private:
    MemoryReader input_;
    xmlTextReader* reader_ = nullptr;
};

bool isTextNode(int type) {
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA || type == XML_READER_TYPE_WHITESPACE ||
           type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
}

}  // namespace

bool readRootChildren(const std::string& bytes, std::string& rootName, const std::function<void(XmlNode*)>& visit,
                      std::string& error) {
    initLibrary();
    error.clear();
    rootName.clear();
    AllocationWatch watch;
    ErrorSink sink;
    StreamReader stream(bytes, sink);
    xmlTextReader* reader = stream.get();
    int rc = xmlTextReaderRead(reader);
    while (rc == 1 && sink.first.empty()) {
        const int type = xmlTextReaderNodeType(reader);
        const int depth = xmlTextReaderDepth(reader);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
            // Entities are refused; a stream has no earlier place to see their declarations.
            sink.first = "document type declarations are not accepted";
            break;
        }
        if (type == XML_READER_TYPE_ELEMENT && depth == 0) {
            const xmlChar* name = xmlTextReaderConstName(reader);
            if (name == nullptr) {
                // The name could not be made: the document is not read, rather than misread.
                sink.first = "out of memory";
                break;
            }
            rootName = reinterpret_cast<const char*>(name);
        } else if (type == XML_READER_TYPE_ELEMENT && depth == 1) {
            xmlNode* node = xmlTextReaderExpand(reader);
            if (node == nullptr) {
                rc = -1;
                break;
            }
            visit(wrap(node));
            // Moving past the element lets the reader free it.
            rc = xmlTextReaderNext(reader);
            continue;
        }
        rc = xmlTextReaderRead(reader);
    }
    // An element expanded while memory ran short may lack children or text: nothing read is kept.
    if (watch.failed() || sink.ranOutOfMemory()) throw std::bad_alloc();
    if (rc != 0 || !sink.first.empty() || rootName.empty()) {
        error = !sink.first.empty() ? sink.first : "the document is not well-formed";
        return false;
    }
    return true;
}

bool readRootChildFields(const std::string& bytes, std::string& rootName,
                         const std::function<void(const XmlChildFields& child)>& visit, std::string& error) {
    initLibrary();
    error.clear();
    rootName.clear();
    AllocationWatch watch;
    // The same reader as readRootChildren: the nodes it passes are the ones an expanded child
    // would hold.
    ErrorSink sink;
    StreamReader stream(bytes, sink);
    xmlTextReader* reader = stream.get();
    XmlChildFields child;
    bool inChild = false;
    int rc = xmlTextReaderRead(reader);
    while (rc == 1 && sink.first.empty()) {
        const int type = xmlTextReaderNodeType(reader);
        const int depth = xmlTextReaderDepth(reader);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
            // Entities are refused; a stream has no earlier place to see their declarations.
            sink.first = "document type declarations are not accepted";
            break;
        }
        if (type == XML_READER_TYPE_ELEMENT && depth <= 2) {
            const xmlChar* name = xmlTextReaderConstName(reader);
            // The name could not be made: the document is not read, rather than misread.
            if (name == nullptr) throw std::bad_alloc();
            const char* text = reinterpret_cast<const char*>(name);
            if (depth == 0) {
                rootName = text;
            } else if (depth == 1) {
                child.name = text;
                child.fields.clear();
                inChild = true;
            } else if (inChild) {
                child.fields.emplace_back(text, std::string());
            }
            // An empty element has no end of its own to wait for.
            if (depth == 1 && xmlTextReaderIsEmptyElement(reader) == 1) {
                visit(child);
                inChild = false;
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT && depth == 1 && inChild) {
            visit(child);
            inChild = false;
        } else if (depth >= 3 && inChild && !child.fields.empty() && isTextNode(type)) {
            const xmlChar* value = xmlTextReaderConstValue(reader);
            // A text node always has its text; none is a read that failed, not an empty one.
            if (value == nullptr) throw std::bad_alloc();
            child.fields.back().second += reinterpret_cast<const char*>(value);
        }
        rc = xmlTextReaderRead(reader);
    }
    // A record read while memory ran short may lack fields or text: nothing read is kept.
    if (watch.failed() || sink.ranOutOfMemory()) throw std::bad_alloc();
    if (rc != 0 || !sink.first.empty() || rootName.empty()) {
        error = !sink.first.empty() ? sink.first : "the document is not well-formed";
        return false;
    }
    return true;
}

}  // namespace platform
