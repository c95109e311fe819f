// The object behind one database handle: it opens qzpim.db in the suite's "caps" folder,
// answers the typed queries, and owns every buffer a query hands out until it is destroyed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pimdb/pim_sqlite.h"
#include "pimdb/pim_types.h"

namespace orlo {
class AbstractLogger;
}

namespace PIMWrapper {

class PIMDBCommunicator {
public:
    PIMDBCommunicator();
    virtual ~PIMDBCommunicator();
    PIMDBCommunicator(const PIMDBCommunicator&) = delete;
    PIMDBCommunicator& operator=(const PIMDBCommunicator&) = delete;

    void setLogger(orlo::AbstractLogger* newLogger) { logger = newLogger; }

    // Opens "<local Application Support>/Ombix/caps/qzpim.db" (creating "caps" when missing),
    // read-only when `create` is 0, as an empty database in memory when it is
    // kPIMOpenEmptyInMemory. Returns 0, or the status mapped from SQLite's code.
    PIMStatus initialize(int create);
    // Returns 0 when the connection closed, else 3.
    PIMStatus close();

    const std::string& getDBPath() const { return dbPath; }
    PIMSqlite& getConnection() { return connection; }

    // Fills `conditions` with the given columns: null strings and families above 2 add nothing.
    static void makeConditionMap(PIMSqlite::ColumnMap& conditions, const char* sapCode, const char* version,
                                 PIMProcessorFamily family, const char* packageName, const char* packageVersion,
                                 const char* key, const char* referencingSapCode, const char* referencingVersion,
                                 PIMProcessorFamily referencingFamily);

    // Sets `conditions` to what makeConditionMap makes of these arguments. A map that already
    // holds the same columns keeps its entries and only takes the new values: the queries of
    // one kind ask with the same columns, product after product.
    static void refillConditionMap(PIMSqlite::ColumnMap& conditions, const char* sapCode, const char* version,
                                   PIMProcessorFamily family, const char* packageName, const char* packageVersion,
                                   const char* key);

    // Typed queries. Each returns 0, 1 (a required argument missing or a family above 2),
    // 10 (nothing found) or the mapped failure of the statement; out-parameters are written
    // only on success (the install state also on 10). Handed-out records live until destruction.
    PIMStatus getProductInstallStatus(const char* sapCode, const char* version, PIMProcessorFamily family, int* state);
    PIMStatus getProductMetaValueByKeyId(const char* sapCode, const char* version, PIMProcessorFamily family,
                                         PIMMetaKeyId keyId, std::string& value);
    PIMStatus getProductMetaValue(const char* sapCode, const char* version, PIMProcessorFamily family, const char* key,
                                  std::string& value);
    PIMStatus getPackageMetaValue(const char* sapCode, const char* version, PIMProcessorFamily family,
                                  const char* packageName, const char* packageVersion, const char* key,
                                  std::string& value);
    // Appends the matching versions joined by "," to `versions`; 0 also when none matched.
    PIMStatus getInstalledProductVersions(const char* sapCode, PIMProcessorFamily family, const char* language,
                                          std::string& versions);
    PIMStatus getInstalledProductList(PIMProductRecord*** records, int** count);
    PIMStatus getInstalledPackageList(const char* sapCode, const char* version, PIMProcessorFamily family,
                                      PIMPackageList** list);
    PIMStatus getReferencingProductList(const char* sapCode, const char* version, PIMProcessorFamily family,
                                        PIMProductRecord*** records, int** count);
    PIMStatus getTopLevelProductList(PIMProductRecord*** records, int** count);
    PIMStatus beginInstallTransaction(const char* name);
    PIMStatus commitInstallTransaction(const char* name);

private:
    typedef void (*BufferDeleter)(void*);

    // Keeps `p` until destruction; returns it.
    template <class T>
    T* keep(T* p);
    template <class T>
    T* keepArray(T* p);
    char* keepString(const std::string& text);
    PIMStatus failureStatus() const;
    // The Value of the meta row of `table` that matches; a package row when `packageName` is given.
    PIMStatus getMetaValue(const char* table, const char* sapCode, const char* version, PIMProcessorFamily family,
                           const char* packageName, const char* packageVersion, const char* key, std::string& value);
    void reportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    PIMStatus fillProductRecords(const PIMRecordSet& rows, const std::vector<int>& rowIndexes,
                                 PIMProductRecord*** records, int** count);

    orlo::AbstractLogger* logger;
    std::string dbPath;
    PIMSqlite connection;
    std::vector<std::unique_ptr<void, BufferDeleter>> handedOut;
    // The condition maps the queries fill again and again (refillConditionMap): one for the
    // metadata values, one for the queries by product alone.
    PIMSqlite::ColumnMap metaConditions;
    PIMSqlite::ColumnMap productConditions;
};

}  // namespace PIMWrapper
