// Installer type 3: products of an installer technology that does not exist on this system.
#pragma once

#include "uninstaller/base_product.h"

class MsiProduct : public BaseProduct {
public:
    // Nothing here can remove such a product: always false, with a record in the log file.
    bool uninstall(const std::map<std::string, std::string>& attributes) override;
};
