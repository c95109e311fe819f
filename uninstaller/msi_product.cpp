/*
 * Reports that type 3 products cannot be removed here, naming the product from its record.
 */
#include "uninstaller/msi_product.h"

#include <string>

#include "uninstaller/log_hook.h"

bool MsiProduct::uninstall(const std::map<std::string, std::string>& attributes) {
    auto code = attributes.find("SAPCode");
    auto version = attributes.find("BaseVersion");
    // A missing code or version is printed as empty text.
    appLog(kLogError, "", "No removal engine exists for MSI products on this system (%s, %s).",
           code == attributes.end() ? "" : code->second.c_str(),
           version == attributes.end() ? "" : version->second.c_str());
    return false;
}
