// The handle-keyed C-style surface of the installation database. Everything a call hands out
// belongs to the handle and is freed by PIMCloseDatabase; callers never free what they get.
#pragma once

#include <string>

#include "pimdb/pim_types.h"

namespace PIMWrapper {
class PIMDBCommunicator;
}
class PIMHandleContext;

// What PIMOpenDatabase's `create` asks besides 0 (read-only) and 1 (read-write, making the file
// when missing): an empty database in memory for the length of the handle, standing for a
// database that is not there (nothing is made at its name).
const int kPIMOpenEmptyInMemory = 2;

// Every function returns 0 on success, 1 when a required argument is null, 20 for an unknown
// handle, 10 when nothing was found, or the status of the underlying query.
PIMStatus PIMOpenDatabase(char** handle, int create);
PIMStatus PIMCloseDatabase(const char* handle);
PIMStatus PIMGetProductInstallStatus(const char* handle, const char* sapCode, const char* version,
                                     PIMProcessorFamily family, int* state);
// As PIMGetProductInstallStatus, and 10 (state 3) when the install folder no longer resolves.
PIMStatus PIMGetProductInstallStatusChecked(const char* handle, const char* sapCode, const char* version,
                                            PIMProcessorFamily family, int* state);
PIMStatus PIMGetProductMetaValueByKeyId(const char* handle, const char* sapCode, const char* version,
                                        PIMProcessorFamily family, PIMMetaKeyId keyId, char** value);
PIMStatus PIMGetProductMetaValue(const char* handle, const char* sapCode, const char* version,
                                 PIMProcessorFamily family, const char* key, char** value);
PIMStatus PIMGetPackageMetaValue(const char* handle, const char* sapCode, const char* version,
                                 PIMProcessorFamily family, const char* packageName, const char* packageVersion,
                                 const char* key, char** value);
// The versions whose install folder still resolves, joined by ","; 10 for every empty outcome.
PIMStatus PIMGetInstalledProductVersions(const char* handle, const char* sapCode, PIMProcessorFamily family,
                                         const char* language, char** versions);
PIMStatus PIMGetInstalledProductList(const char* handle, PIMProductRecord*** records, int** count);
PIMStatus PIMGetReferencingProductList(const char* handle, const char* sapCode, const char* version,
                                       PIMProcessorFamily family, PIMProductRecord*** records, int** count);
PIMStatus PIMGetTopLevelProductList(const char* handle, PIMProductRecord*** records, int** count);
PIMStatus PIMGetInstalledPackageList(const char* handle, const char* sapCode, const char* version,
                                     PIMProcessorFamily family, PIMPackageList** list);
PIMStatus PIMBeginTransaction(const char* handle, const char* name);
PIMStatus PIMCommitTransaction(const char* handle, const char* name);

// Returns the handle's communicator or context, or null for an unknown handle.
PIMWrapper::PIMDBCommunicator* PIMGetCommunicator(const char* handle);
PIMHandleContext* PIMGetHandleContext(const char* handle);

// Stores in `out` a new array (new[]) holding the text up to its first NUL; the caller owns it.
void copyToNewCString(const std::string& text, char** out);

// Reads one comma-separated token (leading blanks dropped, "\," an escaped comma) into `token`;
// returns the position after its comma, or null at the end of the text (or for a null `p`).
const char* nextCommaToken(const char* p, std::string& token);
