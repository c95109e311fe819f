/*
 * Converts between the database's integer codes and their names: SQLite results to PIMStatus,
 * processor families to and from text, and metadata key ids to key names. Each conversion is a
 * standalone lookup with no shared state.
 */
#include "pimdb/pim_types.h"

PIMStatus mapSqliteResultToPIMStatus(int sqliteResult) {
    switch (sqliteResult) {
        // Several SQLite codes fold into one status: 3 and 23 both give 11, and 10 and 13 both
        // give 6.
        case 0:
        case 100:
        case 101: return 0;
        case 3:
        case 23: return 11;
        case 5: return 14;
        case 7: return 5;
        case 8: return 21;
        case 10:
        case 13: return 6;
        case 11: return 7;
        case 12:
        case 16: return 10;
        case 14: return 22;
        case 19: return 8;
        case 20: return 24;
        case 24: return 25;
        case 26: return 23;
        default: return kPIMGenericError;
    }
}

const char* processorFamilyText(PIMProcessorFamily family) {
    switch (static_cast<unsigned>(family)) {
        case 0: return "32Bit";
        case 1: return "64Bit";
        case 2: return "Arm64Bit";
        // The texts are literals with static storage, so the returned pointer stays valid; 3 and
        // any other value give "".
        default: return "";
    }
}

std::string processorFamilyToString(PIMProcessorFamily family) { return processorFamilyText(family); }

PIMProcessorFamily processorFamilyFromString(const std::string& text) {
    if (text == "32Bit") return kPIMFamily32Bit;
    if (text == "64Bit") return kPIMFamily64Bit;
    if (text == "Arm64Bit") return kPIMFamilyArm64Bit;
    return kPIMFamilyUnknown;
}

std::string metaKeyName(PIMMetaKeyId keyId) {
    static const char* const kNames[] = {
        "AppLaunch",    "InstallLang",          "LatestInstalledVersion",  "BaseVersion",
        "Platform",     "ConflictingProcesses", "ConflictingProcessesXML", "Name",
        "BuildVersion", "OMTConfig.LEID",
    };
    // A negative id converts to a large unsigned value, so -1 fails the bounds check and gives "",
    // as 10 does.
    unsigned id = static_cast<unsigned>(keyId);
    return id < sizeof(kNames) / sizeof(kNames[0]) ? kNames[id] : "";
}
