// A recorded product's install folder and launch path, from its stored alias data, bookmark
// data or plain path, refused when it is missing on disk or in a Trash folder.
#pragma once

#include <string>

#include "pimdb/pim_types.h"

// Returns 0 with the install folder in `out` (owned by the handle), 10 when the folder (or a
// recorded launch path) does not resolve to an existing place outside the Trash, or the status
// of a failed metadata read. `out` must not be null.
PIMStatus getProductInstallDir(const char* handle, const char* sapCode, const char* version,
                               PIMProcessorFamily processorFamily, char** out);
// Returns 0 with the launch path in `out`, 10 (`out` null) when it lies in the Trash, whether
// resolved or plain, else the result of the plain "AppLaunch" value. `out` must not be null.
PIMStatus getProductLaunchPath(const char* handle, const char* sapCode, const char* version,
                               PIMProcessorFamily processorFamily, char** out);

// Base64 alias data to the current path of an existing target; false when it does not resolve.
bool resolveAliasData(const std::string& base64Text, std::string& path);
// Base64 bookmark data to the current path of an existing target; false when it does not resolve.
bool resolveBookmarkData(const std::string& base64Text, std::string& path);
