// The two forms of a property list, each read to answer a PlistQuery. Internal to platform/:
// callers use parsePropertyList (info_plist.h).
//
// Both readers walk the input without recursion and look only at the top dictionary, the
// values of the keys asked for and CFBundleDocumentTypes; everything else in the list is
// passed over unread, however it is built. They keep no value but the answers, each at most
// PlistQuery::maxTextBytes long (a longer one is kept as too long, never copied): a role is
// judged (documentRoleOf) and an extension compared (isSameExtension) where it is read, and
// an entry of the document types adds its role to PlistFacts::extensionRoles when it ends.
// Each returns kRead, kRefused for a list that is malformed or whose top object is no
// dictionary, or kFailed when memory ran out; on kRead `out` holds one PlistText per key
// asked for, and it is written only on kRead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/info_plist.h"

namespace platform {

// The role texts that have a DocumentRole bit of their own; any other text is kRoleOther.
struct DocumentRoleName {
    const char* text;
    unsigned bit;
};
constexpr DocumentRoleName kDocumentRoleNames[] = {
    {"Editor", kRoleEditor}, {"Viewer", kRoleViewer}, {"Shell", kRoleShell}, {"None", kRoleNone}};

// The DocumentRole bit of the role text `role` (kRoleOther for any text not named there).
unsigned documentRoleOf(const std::string& role);

// An ASCII capital letter as its small letter; any other byte as it is. Extensions are
// compared without regard to the case of ASCII letters, and of nothing else.
constexpr char foldAsciiCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the extension `candidate`, as a list gives it, is `wanted`: equal but for the case
// of ASCII letters.
bool isSameExtension(const std::string& candidate, const std::string& wanted);

// The binary form ("bplist00"): looks only into the objects named on the way to the answers,
// each object's bytes at most once in each part it plays, so that naming an object again
// costs one reference, never another decode or comparison. A list whose offset table gives
// one offset to two object numbers, or whose objects looked into lie over one another, is
// malformed (no writer makes either); the work done is counted in bytes read and compared,
// and a list asking more than its size allows is refused. `work`, when given, is set to the
// bytes counted.
PlistRead decodeBinaryList(const std::string& bytes, const PlistQuery& query, PlistFacts& out,
                           uint64_t* work = nullptr);

// The XML form, through expat in one pass: nothing fetched, no document type loaded, no entity
// or default attribute declared, nesting bounded, and expat's memory within a multiple of the
// list's size (a list asking more is refused).
PlistRead decodeXmlList(const std::string& bytes, const PlistQuery& query, PlistFacts& out);

// Asked before each allocation expat makes while decodeXmlList runs, with its size; false
// refuses it, as a system out of memory would. Null (the default) asks nothing. Tests set it
// to check that every refusal fails the read.
using XmlAllocationGate = bool (*)(std::size_t size);
void setXmlAllocationGate(XmlAllocationGate gate);

}  // namespace platform
