// A removal strategy: how one kind of installed product is removed by its own removal engine,
// started as a child process, and which of the engine's outcomes count as removed.
#pragma once

#include <map>
#include <memory>
#include <string>

class BaseProduct {
public:
    // Destroying a strategy through this base releases the whole object.
    virtual ~BaseProduct() = default;

    // Removes the product described by `attributes` (a record's attribute map) and waits for
    // its engine; true when the product counts as removed. Failures are false with a record in
    // the log file; nothing is printed on the console and nothing is thrown.
    virtual bool uninstall(const std::map<std::string, std::string>& attributes) = 0;
};

// The strategy for a record's installer type: 1 QZProduct, 2 PkgProduct (its remover chosen
// by `sapCode`), 3 MsiProduct, 4 NBDProduct; null for any other type.
std::shared_ptr<BaseProduct> makeProductStrategy(int installerType, const std::string& sapCode);
