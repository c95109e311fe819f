// The product-information classes' way into the installation database: one open handle of the
// handle-keyed API, platform names turned into processor families, and copies of everything the
// API hands out. It only reads; the one write it can start is the install transaction of mode 1.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pimdb/pim_types.h"

// One product as the helper lists it.
struct ProductKey {
    std::string sapCode;
    std::string version;
    std::string platform;

    bool operator==(const ProductKey& other) const {
        return sapCode == other.sapCode && version == other.version && platform == other.platform;
    }
};

// Package name, package version.
typedef std::pair<std::string, std::string> PackageEntry;

// Owns its database handle: the destructor closes it on every path, also while an exception
// unwinds the caller. Every output argument is cleared before it is filled.
class QZPIMDBHelper {
public:
    // Opens the database: mode 0 read-only without creating it; mode 1 creating it and holding
    // the install transaction until destruction. With `retryWithCreate` a failed open is tried
    // once more with creation. Throws CException 105 (message: the status) when it stays closed.
    QZPIMDBHelper(int mode, bool retryWithCreate);
    ~QZPIMDBHelper();
    QZPIMDBHelper(const QZPIMDBHelper&) = delete;
    QZPIMDBHelper& operator=(const QZPIMDBHelper&) = delete;

    // Returns 0 for "win32", "osx10" and "osx" (any case), 2 for "winarm64", else 1.
    static PIMProcessorFamily getProcessorFamily(const std::string& platform);

    // Returns the recorded install state 0, 1 (installed) or 2, or 3 when there is none. Unless
    // `dbOnly`, a product whose install folder no longer resolves (or cannot be checked) gives 3.
    // Every query below throws CException 105 (the status as text) when the database fails,
    // as against holding nothing for the question.
    int getProductStatus(const std::string& sap, const std::string& version, const std::string& platform, bool dbOnly);
    // `out` := the comma-separated installed versions in `language` ("" when none).
    void getInstalledVersions(const std::string& sap, const std::string& platform, const std::string& language,
                              std::string& out);
    // True with the stored value in `out` (possibly empty); false with `out` empty when none is
    // stored. Throws CException 105 ("10") for a missing value when `throwIfMissing`.
    bool getProductProperty(const std::string& sap, const std::string& version, const std::string& platform,
                            PIMMetaKeyId keyId, std::string& out, bool throwIfMissing);
    bool getProductPropertyByName(const std::string& sap, const std::string& version, const std::string& platform,
                                  const std::string& key, std::string& out, bool throwIfMissing);
    // True when the database layer handed out an install folder (logged at level 30 either way).
    bool getInstallDir(const std::string& sap, const std::string& version, const std::string& platform,
                       std::string& out);
    // True when the database layer handed out a launch path.
    bool getLaunchPath(const std::string& sap, const std::string& version, const std::string& platform,
                       std::string& out);
    // `out` := the product's packages in recorded order; empty when none.
    void getInstalledPackages(const std::string& sap, const std::string& version, const std::string& platform,
                              std::vector<PackageEntry>& out);
    // `out` := the package's stored value, or "" when none is stored.
    void getPackageProperty(const std::string& sap, const std::string& version, const std::string& platform,
                            const std::string& packageName, const std::string& packageVersion, const std::string& key,
                            std::string& out);
    // `out` := the products that reference the given one; empty when none.
    void getDependentProducts(const std::string& sap, const std::string& version, const std::string& platform,
                              std::vector<ProductKey>& out);
    // `out` := the top-level products (`topLevelOnly`) or every recorded product; empty when
    // none. Any non-zero status is logged at level 20.
    void getProductList(std::vector<ProductKey>& out, bool topLevelOnly);
    // Appends one key per record; a record's platform is its stored Platform value when one is
    // stored, else "osx10" for family 0 and "osx10-64" for any other.
    void fillProductList(PIMProductRecord** records, int* count, std::vector<ProductKey>& out);

    // From now on the launch path a product has stored is read from the database once through
    // this helper and given again to its later install-folder and launch-path lookups of that
    // product: for a helper that describes one product, which only reads in between.
    void readLaunchPathOnce();

    // The status of the most recent recorded API call.
    int getLastStatus() const { return lastStatus; }

private:
    bool open(int create);
    // Throws CException 105 (the status as text), logged at level 60, when `status` says the
    // database failed rather than that nothing is stored.
    void throwOnDatabaseFailure(int status);

    int mode;
    char* handle = nullptr;
    int lastStatus = 0;
};
