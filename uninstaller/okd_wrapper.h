// The installed products as the tool sees them: one record per "ProductInfo" element of the
// document the installation database builds, read once per process.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// One installed product: every child element of its "ProductInfo" by name, how it is removed
// and whether the user may see it.
struct InstalledAppRecord {
    std::map<std::string, std::string> attributes;
    // 1 QZ, 2 PKG, 3 MSI, 4 the desktop application ("ZNBD"), 0 none (never removed).
    int installerType = 0;
    bool isVisible = false;

    // The attribute's text, or "" when the record does not carry it.
    std::string get(const std::string& name) const;
};

// The order of every set of records, and so the order of removal: "SAPCode", "BaseVersion"
// and "Platform" joined and compared byte by byte. Records whose joined texts happen to be
// equal but whose fields differ ("AB"+"1.0" and "A"+"B1.0") are told apart field by field,
// so two different products are never taken for one; so are two copies of the document
// product (installer type 2) with equal fields, by their "LaunchString".
struct RecordLess {
    bool operator()(const InstalledAppRecord& a, const InstalledAppRecord& b) const;
};

// RecordLess's order of one record, worked out once: sorting many records by their keys
// compares plain strings instead of looking the ordering attributes up at every comparison.
// For any two records, key(a) < key(b) exactly when RecordLess()(a, b).
struct RecordOrderKey {
    std::string joined;  // "SAPCode", "BaseVersion" and "Platform" joined
    std::size_t codeLength = 0;
    std::size_t versionLength = 0;
    std::string copy;  // what tells copies of the document product apart; "" for others

    bool operator<(const RecordOrderKey& other) const;
};
RecordOrderKey recordOrderKey(const InstalledAppRecord& record);

// The installer type of a "ProductInfo" element's attributes: "ZNBD" first, then the
// "InstallerType" texts "QZ", "PKG", "MSI"; 0 for anything else.
int installerTypeOf(const std::map<std::string, std::string>& attributes);

// The process-wide list of installed products, visible and hidden, in document order.
class OKDWrapper {
public:
    // The single instance; the first call reads the installed products.
    static OKDWrapper& getInstance();

    // Appends one record per "ProductInfo" child of the "ProductsInfo" root. Returns false
    // (logged, nothing appended, the parser's reason in `error` when given) when the text does
    // not parse; true otherwise, whatever it held.
    // The text is read as a stream, one "ProductInfo" at a time: on a large machine the whole
    // tree of it would be several times the size of the records.
    static bool parseInstalledProductsXML(std::vector<InstalledAppRecord>& records, const std::string& xml,
                                          std::string* error = nullptr);

    // The runner's index takes these over when it is built (InstalledProductsIndex()).
    std::vector<InstalledAppRecord> records;
    // False when the document could not be fetched (the installation database could not be
    // opened) or read back: the empty list then says nothing about what is installed.
    bool fetched = false;
    // When not fetched because something the products are found from could not be looked at
    // (not the database): "PATH cannot be read: REASON", or the products document that the
    // database side wrote could not be read back: "the products document cannot be read:
    // REASON"; "" otherwise.
    std::string unreadable;

private:
    // Reads the document; a failure is logged and leaves the list empty.
    OKDWrapper();
};
