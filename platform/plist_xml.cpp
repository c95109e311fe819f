// The XML property list, read as a stream of elements through expat. Expat costs time linear in
// its input whatever the shape (many attributes on one element, many namespace declarations:
// it finds each attribute name through a hash, and namespace processing stays off), keeps the open
// elements on a heap stack of its own, and is given the whole file in one call, so no token is
// scanned twice. Nothing is fetched (no handler for external entities, parameter entities
// never parsed), and a list declaring an entity or default attributes is refused, so no text
// unfolds beyond the bytes of the file and no element grows by what a declaration adds to it.
// Only the answers asked for are kept, each at most as long as the query allows (the text of a
// longer one is not kept while it is read); elements deeper than kMaxDepth refuse the list.
//
// Expat's memory goes through allocators of our own: every allocation it was refused is
// counted, so that memory running out fails the read whatever error expat reports for it, and
// what it holds at once is bounded by a multiple of the list's size (a list asking more is
// refused: an element with very many attributes costs expat some tens of bytes for each).
#include <expat.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "platform/plist_formats.h"

namespace platform {

namespace {

// The deepest element a list may open: 256 elements around it, as libxml2's default limit
// allowed when it read these lists.
constexpr int kMaxDepth = 257;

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

// The accounting of expat's memory during one read. Expat's allocators take no context, and
// reads happen one at a time on a thread, so the read in progress is found through a
// thread-local pointer.
struct ExpatMemory {
    std::size_t budget = 0;  // bytes expat may hold at once
    std::size_t held = 0;
    bool denied = false;      // an allocation did not get memory: memory ran out
    bool overBudget = false;  // the list asked more than its size allows
};

thread_local ExpatMemory* gMemory = nullptr;
XmlAllocationGate gGate = nullptr;

// Each block carries its size in front, so that what expat holds is known when it frees or
// grows a block; the front keeps malloc's alignment.
constexpr std::size_t kFront = alignof(std::max_align_t);

// Whether `size` more bytes may be handed out now (counted when they are).
bool mayTake(std::size_t size) {
    ExpatMemory& memory = *gMemory;
    if (size > memory.budget || memory.held > memory.budget - size) {
        memory.overBudget = true;
        return false;
    }
    if (gGate != nullptr && !gGate(size)) {
        memory.denied = true;
        return false;
    }
    return true;
}

void* expatMalloc(std::size_t size) {
    if (gMemory == nullptr || size > std::numeric_limits<std::size_t>::max() - kFront || !mayTake(size)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kFront + size));
    if (block == nullptr) {
        gMemory->denied = true;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    gMemory->held += size;
    return block + kFront;
}

void expatFree(void* pointer) {
    if (pointer == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - kFront;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    if (gMemory != nullptr) gMemory->held -= size;
    std::free(block);
}

void* expatRealloc(void* pointer, std::size_t size) {
    if (pointer == nullptr) return expatMalloc(size);
    unsigned char* block = static_cast<unsigned char*>(pointer) - kFront;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    if (gMemory == nullptr || size > std::numeric_limits<std::size_t>::max() - kFront) return nullptr;
    if (size > old && !mayTake(size - old)) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, kFront + size));
    if (grown == nullptr) {
        gMemory->denied = true;
        return nullptr;  // the old block stays expat's
    }
    std::memcpy(grown, &size, sizeof size);
    gMemory->held = gMemory->held - old + size;
    return grown + kFront;
}

const XML_Memory_Handling_Suite kExpatMemory = {expatMalloc, expatRealloc, expatFree};

// Points gMemory at one read's accounting while it lives.
class MemoryScope {
public:
    explicit MemoryScope(ExpatMemory& memory) : previous_(gMemory) { gMemory = &memory; }
    ~MemoryScope() { gMemory = previous_; }
    MemoryScope(const MemoryScope&) = delete;
    MemoryScope& operator=(const MemoryScope&) = delete;

private:
    ExpatMemory* previous_;
};

class XmlList {
public:
    explicit XmlList(const PlistQuery& query) : query_(query) { facts_.values.resize(query.keys.size()); }

    PlistRead read(const std::string& bytes, PlistFacts& out) {
        if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return PlistRead::kRefused;
        ExpatMemory memory;
        // Expat keeps a copy of the input (in a buffer that grows by doubling: up to twice its
        // size), the names it met and the attributes of the element being read: an ordinary
        // list needs at most about twice its size.
        memory.budget = 3 * bytes.size() + 256 * 1024;
        MemoryScope scope(memory);
        PlistRead result = parse(bytes, memory);
        if (result == PlistRead::kRead) out = std::move(facts_);
        return result;
    }

private:
    PlistRead parse(const std::string& bytes, const ExpatMemory& memory) {
        // No namespace processing: a prefixed name is a name of its own, and declarations of
        // namespaces are attributes like any other.
        XML_Parser made = XML_ParserCreate_MM(nullptr, &kExpatMemory, nullptr);
        if (made == nullptr) return PlistRead::kFailed;  // a few kilobytes, far within the budget
        struct Holder {
            XML_Parser parser;
            ~Holder() { XML_ParserFree(parser); }
        } holder{made};
        parser_ = made;
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, onStart, onEnd);
        XML_SetCharacterDataHandler(parser_, onText);
        XML_SetEntityDeclHandler(parser_, onEntityDecl);
        XML_SetAttlistDeclHandler(parser_, onAttlistDecl);
        XML_SetSkippedEntityHandler(parser_, onSkippedEntity);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        const XML_Status status = XML_Parse(parser_, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
        const XML_Error error = status == XML_STATUS_OK ? XML_ERROR_NONE : XML_GetErrorCode(parser_);
        // Memory refused to expat fails the read whatever error expat made of it, unless the
        // list asked more than its size allows; memory refused to our own code fails it too.
        if (outOfMemory_) return PlistRead::kFailed;
        if (memory.denied) return PlistRead::kFailed;
        if (memory.overBudget) return PlistRead::kRefused;
        if (error == XML_ERROR_NO_MEMORY) return PlistRead::kFailed;
        if (status != XML_STATUS_OK || refused_ || !sawTop_) return PlistRead::kRefused;
        return PlistRead::kRead;
    }

    static XmlList& self(void* context) { return *static_cast<XmlList*>(context); }

    // The list is not read (kRefused), or memory ran out (kFailed): expat stops at once.
    void refuse() {
        if (!done()) XML_StopParser(parser_, XML_FALSE);
        refused_ = true;
    }
    void ranOut() {
        if (!done()) XML_StopParser(parser_, XML_FALSE);
        outOfMemory_ = true;
    }
    bool done() const { return refused_ || outOfMemory_; }

    static void XMLCALL onStart(void* context, const XML_Char* name, const XML_Char**) {
        XmlList& list = self(context);
        if (list.done()) return;
        try {
            list.start(name);
        } catch (const std::bad_alloc&) {
            list.ranOut();
        }
    }

    static void XMLCALL onEnd(void* context, const XML_Char*) {
        XmlList& list = self(context);
        if (list.done()) return;
        try {
            list.end();
        } catch (const std::bad_alloc&) {
            list.ranOut();
        }
    }

    static void XMLCALL onText(void* context, const XML_Char* text, int length) {
        XmlList& list = self(context);
        if (list.done() || !list.collecting_ || list.depth_ != list.collectDepth_ || length <= 0) return;
        if (list.textTooLong_) return;
        if (static_cast<std::size_t>(length) > list.textLimit_ - list.text_.size()) {
            list.textTooLong_ = true;
            list.text_.clear();
            return;
        }
        try {
            list.text_.append(text, static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
            list.ranOut();
        }
    }

    // A declared entity could unfold into more text than the file holds.
    static void XMLCALL onEntityDecl(void* context, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*) {
        self(context).refuse();
    }

    // Declared default attributes would be added to every element of the type they name, so a
    // list of both many declarations and many elements would cost their product.
    static void XMLCALL onAttlistDecl(void* context, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*,
                                      int) {
        self(context).refuse();
    }

    // A reference to an entity that was not read (declared in a document type never loaded):
    // its text is unknown, so the list cannot be read as written.
    static void XMLCALL onSkippedEntity(void* context, const XML_Char*, int) { self(context).refuse(); }

    Place placeAt(int depth) const { return depth < kPlacedDepths ? places_[depth] : Place::kOther; }

    // Collects the text of the element opening at depth_; an answer at most `limit` bytes long.
    void beginText(std::size_t limit) {
        collecting_ = true;
        collectDepth_ = depth_;
        text_.clear();
        textLimit_ = limit;
        textTooLong_ = false;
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

    // The string just read answers the key key_: its text, made at its length, or too long.
    void answer() {
        for (std::size_t i = 0; i < query_.keys.size(); ++i) {
            if (query_.keys[i] != key_) continue;
            PlistText& value = facts_.values[i];
            value = PlistText();
            if (textTooLong_) {
                value.tooLong = true;
            } else {
                value.found = true;
                value.text = std::string(text_.data(), text_.size());
            }
        }
    }

    // A key and its value alternate in a dictionary: a value without a key or a key without a
    // value is a malformed list.
    void start(const char* elementName) {
        // Text is kept only where no element may open.
        if (collecting_) return refuse();
        if (depth_ >= kMaxDepth) return refuse();
        const std::string name = elementName;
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
        if (place == Place::kTopString)
            beginText(query_.maxTextBytes);
        else if (place == Place::kTopKey || place == Place::kTypeKey || place == Place::kRole ||
                 place == Place::kExtension)
            beginText(std::numeric_limits<std::size_t>::max());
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
    XML_Parser parser_ = nullptr;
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
    std::size_t textLimit_ = 0;  // the longest text_ kept
    bool textTooLong_ = false;   // text_ went beyond it and was let go
    bool refused_ = false;
    bool outOfMemory_ = false;
};

}  // namespace

void setXmlAllocationGate(XmlAllocationGate gate) { gGate = gate; }

PlistRead decodeXmlList(const std::string& bytes, const PlistQuery& query, PlistFacts& out) {
    try {
        return XmlList(query).read(bytes, out);
    } catch (const std::bad_alloc&) {
        return PlistRead::kFailed;
    }
}

}  // namespace platform
