// The two forms of a property list, each decoded into the parts of an information dictionary
// the tool reads. Internal to platform/: callers use parsePropertyList (info_plist.h).
//
// Both readers walk the input without recursion and look only at the top dictionary, its
// string values and CFBundleDocumentTypes; everything else in the list is passed over unread,
// however it is built. Each returns kRead, kRefused for a list that is malformed or whose top
// object is no dictionary, or kFailed when memory ran out; `out` is written only on kRead.
#pragma once

#include <string>

#include "platform/info_plist.h"

namespace platform {

// The binary form ("bplist00"): decodes only the objects named on the way to the values the
// tool reads. Time and memory stay within a small multiple of the list's size, however often
// the list names one object.
PlistRead decodeBinaryList(const std::string& bytes, InfoPlist& out);

// The XML form, through libxml2's streaming parser: no network, no document type loaded, no
// entity declared, nesting bounded by libxml2 itself.
PlistRead decodeXmlList(const std::string& bytes, InfoPlist& out);

}  // namespace platform
