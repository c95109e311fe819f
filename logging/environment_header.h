// The block of lines describing the machine (desktop application version, OS name, version
// and locale, bitness) that opens every log file a roll-over begins.
#pragma once

#include "logging/log_header.h"

namespace orlo {

// Keys of the environment header's lines.
extern const char kHeaderAppVersionKey[];  // "NBX Version: "
extern const char kHeaderOSNameKey[];      // "OS Name: "
extern const char kHeaderOSVersionKey[];   // "OS Version: "
extern const char kHeaderOSLocaleKey[];    // "OS Locale: "
extern const char kHeaderBitnessKey[];     // "Bit: "

// The environment header as it is now: title and footer of 78 asterisks, the desktop
// application's version only when its bundle exists and has one, the other four lines always.
LogHeader buildEnvironmentHeaderBlock();

}  // namespace orlo
