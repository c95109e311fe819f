// Removal of the desktop application through its own uninstaller, run with "-u".
#pragma once

#include "uninstaller/base_product.h"

class NBDProduct : public BaseProduct {
public:
    // True when the desktop application's uninstaller ran and exited with 0; a missing
    // uninstaller, one that cannot be started or any other status is a failure.
    bool uninstall(const std::map<std::string, std::string>& attributes) override;
};
