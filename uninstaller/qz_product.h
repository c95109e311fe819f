// Removal of the products recorded in the installation database: the suite's installer engine
// "Setup" is run on a driver XML that names the product.
#pragma once

#include <string>

#include "uninstaller/base_product.h"

class QZProduct : public BaseProduct {
public:
    // Runs "Setup --uninstall=1 --driverXML=<file>"; true when it exits with 0 or 130. The
    // driver file's private temporary folder is removed whatever happened.
    bool uninstall(const std::map<std::string, std::string>& attributes) override;
};
