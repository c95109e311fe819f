// Removal of a product that carries its own remover tool inside its application bundle.
#pragma once

#include <string>
#include <utility>

#include "uninstaller/base_product.h"

class PkgProduct : public BaseProduct {
public:
    explicit PkgProduct(std::string removerSubPath) : removerSubPath_(std::move(removerSubPath)) {}

    // Finds the bundle by the record's "BundleId", runs the remover at bundle + removerSubPath
    // with the bundle's path; true when it exits with 0.
    bool uninstall(const std::map<std::string, std::string>& attributes) override;

    const std::string& removerSubPath() const { return removerSubPath_; }

    // The remover's path inside the bundle for a product code: the document product's remover
    // tool for "QPRO", empty for every other code.
    static std::string removerSubPathFor(const std::string& sapCode);

private:
    std::string removerSubPath_;
};
