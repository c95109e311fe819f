// Status codes, processor families, metadata key ids and the C records that the installation
// database hands out, with the small conversions every layer of the database shares.
#pragma once

#include <string>

// The result of every database operation; 0 is success.
typedef int PIMStatus;

enum : int {
    kPIMSuccess = 0,
    kPIMInvalidArgument = 1,
    kPIMCloseFailed = 3,
    kPIMNotFound = 10,
    kPIMGenericError = 12,
    kPIMUnknownHandle = 20,
    // A file or folder the answer depends on (an install folder, a launch path) could not be
    // looked at for another reason than its absence; the handle's context says which and why.
    kPIMUnreadableFile = 30,
};

// 0 "32Bit", 1 "64Bit", 2 "Arm64Bit"; 3 means not given or none of the three.
typedef int PIMProcessorFamily;

enum : int {
    kPIMFamily32Bit = 0,
    kPIMFamily64Bit = 1,
    kPIMFamilyArm64Bit = 2,
    kPIMFamilyUnknown = 3,
};

// 0 "AppLaunch" to 9 "OMTConfig.LEID"; any other id names the empty key.
typedef int PIMMetaKeyId;

// One recorded product, or one referencing product (then `Status` holds the reference Type).
struct PIMProductRecord {
    char* SAPCode;
    char* ProductVersion;
    int processorFamily;
    char* Status;
};

struct PIMPackageRecord {
    char* PackageName;
    char* PackageVersion;
};

// The packages of one product version.
struct PIMPackageList {
    char* SAPCode;
    char* ProductVersion;
    int processorFamily;
    PIMPackageRecord** items;
    int count;
};

// Returns the PIMStatus for an SQLite result code (0, 100 and 101 are success; unknown codes 12).
PIMStatus mapSqliteResultToPIMStatus(int sqliteResult);

// Returns "32Bit", "64Bit" or "Arm64Bit" for 0, 1 and 2, and "" for any other value.
std::string processorFamilyToString(PIMProcessorFamily family);
// The same text as a constant, for the queries that paste it into every condition.
const char* processorFamilyText(PIMProcessorFamily family);

// Returns the family of an exactly matching text (case-sensitive), else 3.
PIMProcessorFamily processorFamilyFromString(const std::string& text);

// Returns the metadata key name of an id, or "" for an id outside 0 to 9.
std::string metaKeyName(PIMMetaKeyId keyId);
