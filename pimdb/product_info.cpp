#include "pimdb/product_info.h"

#include "utils/string_utils.h"

namespace QZ {

bool isSupportedPlatform(const std::string& platform) {
    const std::string lower = StringUtils::toLower(platform);
    return lower == "macuniversal" || lower == "osx10-64" || lower == "macarm64" || lower == "osx10";
}

}  // namespace QZ
