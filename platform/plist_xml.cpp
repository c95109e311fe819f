// The XML property list, read as a stream of elements through libxml2's SAX parser: no tree is
// built, only the answers asked for are kept, and libxml2 keeps the nesting it follows on
// a stack of its own within its depth limit (XML_PARSE_HUGE stays off). Nothing is fetched,
// no document type is loaded, and a list declaring an entity is refused, so no text unfolds
// beyond the bytes of the file.
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/plist_formats.h"
#include "platform/xml_libxml.h"

namespace platform {

namespace {

// What an element is to the reader, by the depth it opens at: 1 is <plist>, 2 the top
// dictionary, 3 its keys and values, 4 the entries of CFBundleDocumentTypes, 5 their keys and
// values, 6 the items of CFBundleTypeExtensions.
enum class Place {
    kOther,           // passed over, with everything inside it
    kTopKey,          // <key> of the top dictionary
    kTopString,       // <string> value of a top-level key
    kTypes,           // the <array> value of CFBundleDocumentTypes
    kType,            // a <dict> entry of it
    kTypeKey,         // <key> of such an entry
    kRole,            // the <string> value of CFBundleTypeRole
    kExtensions,      // the <array> value of CFBundleTypeExtensions
    kExtension,       // a <string> item of it
    kTopDictionary,   // the top <dict>
    kPlist,           // the root <plist>
    kOtherTypeValue,  // any other value inside an entry
    kOtherTopValue,   // any other value of the top dictionary
};

constexpr int kPlacedDepths = 7;

class XmlList {
public:
    explicit XmlList(const PlistQuery& query) : query_(query) { facts_.values.resize(query.keys.size()); }

    PlistRead read(const std::string& bytes, PlistFacts& out) {
        xml::initLibrary();
        xmlSAXHandler handler;
        std::memset(&handler, 0, sizeof handler);
        handler.initialized = XML_SAX2_MAGIC;
        handler.startElementNs = onStart;
        handler.endElementNs = onEnd;
        handler.characters = onText;
        handler.ignorableWhitespace = onText;
        handler.cdataBlock = onText;
        handler.entityDecl = onEntityDecl;
        handler.serror = onError;
        // Read in chunks from `bytes` itself, never a second copy of the whole file.
        xml::MemoryReader input{bytes.data(), bytes.size()};
        // Errors libxml2 raises outside the parser's context (a failed encoding conversion)
        // would go to standard error; they come here for the time of the parse instead.
        const xmlStructuredErrorFunc previousHandler = xmlStructuredError;
        void* const previousContext = xmlStructuredErrorContext;
        xmlSetStructuredErrorFunc(this, onError);
        bool wellFormed = false;
        if (!openParser(handler, input)) {
            outOfMemory_ = true;  // each step fails for want of memory alone
        } else {
            xmlParseDocument(ctxt_);
            wellFormed = ctxt_->wellFormed != 0;
            if (ctxt_->errNo == XML_ERR_NO_MEMORY) outOfMemory_ = true;
        }
        if (ctxt_ != nullptr) {
            if (ctxt_->myDoc != nullptr) xmlFreeDoc(ctxt_->myDoc);
            xmlFreeParserCtxt(ctxt_);
            ctxt_ = nullptr;
        }
        xmlSetStructuredErrorFunc(previousContext, previousHandler);
        if (outOfMemory_) return PlistRead::kFailed;
        if (!wellFormed || refused_ || !sawTop_) return PlistRead::kRefused;
        out = std::move(facts_);
        return PlistRead::kRead;
    }

private:
    // The parser of the streamed input with our handler, made step by step as
    // xmlCreateIOParserCtxt would make it: that call loses its input buffer when memory runs
    // out half way. False when memory ran out; ctxt_ is then what must still be freed.
    bool openParser(const xmlSAXHandler& handler, xml::MemoryReader& input) {
        ctxt_ = xmlNewParserCtxt();
        if (ctxt_ == nullptr) return false;
        xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET);
        *ctxt_->sax = handler;
        ctxt_->userData = this;
        xmlParserInputBuffer* buffer =
            xmlParserInputBufferCreateIO(xml::readChunk, nullptr, &input, XML_CHAR_ENCODING_NONE);
        if (buffer == nullptr) return false;
        xmlParserInput* stream = xmlNewIOInputStream(ctxt_, buffer, XML_CHAR_ENCODING_NONE);
        if (stream == nullptr) {
            xmlFreeParserInputBuffer(buffer);
            return false;
        }
        return inputPush(ctxt_, stream) >= 0;  // a failed push frees the stream
    }

    static XmlList& self(void* context) { return *static_cast<XmlList*>(context); }

    // The list is not read (kRefused), or memory ran out (kFailed). The parse runs on to the
    // end of the bytes with no more callbacks: stopping libxml2 outright from inside one of its
    // own calls (xmlStopParser) frees input it may still be using.
    void refuse() {
        refused_ = true;
        if (ctxt_ != nullptr) ctxt_->disableSAX = 1;
    }
    void ranOut() {
        outOfMemory_ = true;
        if (ctxt_ != nullptr) ctxt_->disableSAX = 1;
    }
    bool done() const { return refused_ || outOfMemory_; }

    static void onStart(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int,
                        const xmlChar**, int, int, const xmlChar**) {
        XmlList& list = self(context);
        if (list.done()) return;
        try {
            list.start(prefix == nullptr ? reinterpret_cast<const char*>(localName) : "");
        } catch (const std::bad_alloc&) {
            list.ranOut();
        }
    }

    static void onEnd(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        XmlList& list = self(context);
        if (list.done()) return;
        try {
            list.end();
        } catch (const std::bad_alloc&) {
            list.ranOut();
        }
    }

    static void onText(void* context, const xmlChar* text, int length) {
        XmlList& list = self(context);
        if (list.done() || !list.collecting_ || list.depth_ != list.collectDepth_ || length <= 0) return;
        try {
            list.text_.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
            list.ranOut();
        }
    }

    static void onEntityDecl(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
        self(context).refuse();
    }

    static void onError(void* context, xmlError* error) {
        if (error == nullptr || error->level < XML_ERR_ERROR) return;
        XmlList& list = self(context);
        if (error->code == XML_ERR_NO_MEMORY)
            list.ranOut();
        else
            list.refuse();
    }

    Place placeAt(int depth) const { return depth < kPlacedDepths ? places_[depth] : Place::kOther; }

    void beginText() {
        collecting_ = true;
        collectDepth_ = depth_;
        text_.clear();
    }

    // Clears the answer to the key key_ when it is asked for; whether it is.
    bool forgetAnswer() {
        bool asked = false;
        for (std::size_t i = 0; i < query_.keys.size(); ++i) {
            if (query_.keys[i] != key_) continue;
            facts_.values[i] = PlistText();
            asked = true;
        }
        return asked;
    }

    // The string just read answers the key key_.
    void answer() {
        for (std::size_t i = 0; i < query_.keys.size(); ++i) {
            if (query_.keys[i] != key_) continue;
            facts_.values[i].found = true;
            facts_.values[i].text = text_;
        }
    }

    // A key and its value alternate in a dictionary: a value without a key or a key without a
    // value is a malformed list.
    void start(const std::string& name) {
        // Text is kept only where no element may open.
        if (collecting_) return refuse();
        ++depth_;
        const Place parent = placeAt(depth_ - 1);
        Place place = Place::kOther;
        if (depth_ == 1) {
            if (name != "plist") return refuse();
            place = Place::kPlist;
        } else if (parent == Place::kPlist) {
            if (sawTop_ || name != "dict") return refuse();  // one top object, a dictionary
            sawTop_ = true;
            place = Place::kTopDictionary;
        } else if (parent == Place::kTopDictionary) {
            place = startInDictionary(name, topKeyPending_, Place::kTopKey);
            if (place == Place::kOther) {
                // A later entry of a key replaces what an earlier one gave.
                const bool asked = forgetAnswer();
                const bool types = key_ == "CFBundleDocumentTypes" && !query_.extension.empty();
                if (types) facts_.extensionRoles = 0;
                place = name == "string" && asked  ? Place::kTopString
                        : name == "array" && types ? Place::kTypes
                                                   : Place::kOtherTopValue;
            }
        } else if (parent == Place::kTypes) {
            if (name == "dict") {
                typeRole_ = kRoleOther;
                typeListsExtension_ = false;
                typeKeyPending_ = false;
                place = Place::kType;
            }
        } else if (parent == Place::kType) {
            place = startInDictionary(name, typeKeyPending_, Place::kTypeKey);
            if (place == Place::kOther) {
                place = Place::kOtherTypeValue;
                if (key_ == "CFBundleTypeRole") {
                    typeRole_ = kRoleOther;
                    if (name == "string") place = Place::kRole;
                } else if (key_ == "CFBundleTypeExtensions") {
                    typeListsExtension_ = false;
                    if (name == "array") place = Place::kExtensions;
                }
            }
        } else if (parent == Place::kExtensions) {
            if (name == "string") place = Place::kExtension;
        }
        if (refused_) return;
        if (depth_ < kPlacedDepths) places_[depth_] = place;
        if (place == Place::kTopKey || place == Place::kTopString || place == Place::kTypeKey ||
            place == Place::kRole || place == Place::kExtension)
            beginText();
    }

    // The place of element `name` opening in a dictionary whose key is pending or not: `keyPlace`
    // for a key, kOther for a value (its key in key_).
    Place startInDictionary(const std::string& name, bool& keyPending, Place keyPlace) {
        if (name == "key") {
            if (keyPending) refuse();
            return keyPlace;
        }
        if (!keyPending) refuse();
        keyPending = false;
        return Place::kOther;
    }

    void end() {
        if (depth_ <= 0) return refuse();
        const Place place = placeAt(depth_);
        collecting_ = false;
        switch (place) {
            case Place::kTopKey:
                key_ = std::move(text_);
                topKeyPending_ = true;
                break;
            case Place::kTypeKey:
                key_ = std::move(text_);
                typeKeyPending_ = true;
                break;
            case Place::kTopString: answer(); break;
            case Place::kRole: typeRole_ = documentRoleOf(text_); break;
            case Place::kExtension:
                if (isSameExtension(text_, query_.extension)) typeListsExtension_ = true;
                break;
            case Place::kTopDictionary:
                if (topKeyPending_) refuse();
                break;
            case Place::kType:
                if (typeKeyPending_)
                    refuse();
                else if (typeListsExtension_)
                    facts_.extensionRoles |= typeRole_;
                break;
            default: break;
        }
        text_.clear();
        --depth_;
    }

    const PlistQuery& query_;
    xmlParserCtxt* ctxt_ = nullptr;
    PlistFacts facts_;
    unsigned typeRole_ = kRoleOther;   // the role of the document type being read
    bool typeListsExtension_ = false;  // whether its extensions hold the one asked for
    int depth_ = 0;
    Place places_[kPlacedDepths] = {};
    bool sawTop_ = false;
    bool topKeyPending_ = false;
    bool typeKeyPending_ = false;
    std::string key_;  // the last key of the dictionary being read
    bool collecting_ = false;
    int collectDepth_ = 0;
    std::string text_;
    bool refused_ = false;
    bool outOfMemory_ = false;
};

}  // namespace

PlistRead decodeXmlList(const std::string& bytes, const PlistQuery& query, PlistFacts& out) {
    try {
        return XmlList(query).read(bytes, out);
    } catch (const std::bad_alloc&) {
        return PlistRead::kFailed;
    }
}

}  // namespace platform
