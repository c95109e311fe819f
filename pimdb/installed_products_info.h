// The one way into the installation database from outside: builds the "ProductsInfo" document
// of every installed product of the suite (recorded products, desktop application and service,
// document product) and hands it back as text.
#pragma once

#include <string>

class InstalledProductsInfo {
public:
    // Returns the process-wide instance, creating it on first use (std::bad_alloc when it cannot be).
    static InstalledProductsInfo* getInstance();

    // Returns 0 with the whole document in `output`; 105 when the installation database can be
    // neither opened nor created; 101 when anything else ended the build. On any non-zero
    // result `output` is left as it was. Non-zero `skipReferenced` leaves out recorded products
    // that others reference; a non-empty `language` keeps only recorded products installed in it.
    // 106 when something the products are found from (a folder, a bundle's Info.plist or
    // executable, an install folder) could not be looked at: unreadableFailure() then says what
    // and why.
    int getProductsInfoXML(int skipReferenced, std::string& output, const std::string language);

    // What ended the last build: "PATH cannot be read: REASON" after 106, "memory ran out" or
    // what could not be written after 101; "" otherwise (105: the database itself).
    const std::string& unreadableFailure() const { return failure; }

private:
    InstalledProductsInfo() = default;
    // Ends a build whose document could not be made or written: 101, and says so.
    int documentFailed();

    std::string failure;
};
