// The interface of the writers of "ProductInfo" elements that the installed-products document
// is made of, and the platform names a recorded product may carry.
#pragma once

#include <cstddef>
#include <string>

#include "utils/xml_parser.h"

namespace QZ {

class ProductInfo {
public:
    virtual ~ProductInfo() = default;

    // Appends the elements of every product of the writer's kind under `parent`. Throws only
    // CException 105 when the installation database cannot be opened or read.
    virtual void addAllProductsInfo(int skipReferenced, XMLParser& parser, ODNode parent,
                                    const std::string& language) = 0;
    // Appends the full element of one product; throws CException 103 for bad arguments and 111
    // when the product is not installed or does not match.
    virtual void addProductInfo(const std::string& sapCode, const std::string& version, const std::string& platform,
                                XMLParser& parser, ODNode parent, const std::string& language) = 0;
    // Appends short elements for the installed versions of one product code; throws
    // CException 111 when there is none.
    virtual void addProductInfoBySAPCode(const std::string& sapCode, XMLParser& parser, ODNode parent,
                                         const std::string& language) = 0;
};

// The longest text the reader of the products document takes in one element (libxml2's limit
// for one text node).
constexpr std::size_t kMaxXmlTextBytes = 10000000;

// `text` as it can stand in an XML document and be read back: every byte sequence that is not
// UTF-8, and every character XML 1.0 cannot carry (control characters other than tab, line
// feed and carriage return; U+FFFE, U+FFFF), becomes U+FFFD, one per offending byte or
// character; a text longer than kMaxXmlTextBytes is cut at the last whole character within it.
// Text that needs none of this comes back unchanged.
std::string xmlSafeText(const std::string& text);

// Whether the platform, lower-cased, is "macuniversal", "osx10-64", "macarm64" or "osx10".
bool isSupportedPlatform(const std::string& platform);

}  // namespace QZ
