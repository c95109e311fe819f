/*
 * Reads facts about the running system through platform calls and formats them: bitness from the
 * machine name, the OS version into an OSVersion, a display name from that version, and a
 * substring test for Trash folders.
 */
#include "utils/system_info.h"

#include <cinttypes>
#include <cstdio>

#include "platform/system_facts.h"

bool getOSBitness(uint32_t& bits) {
    std::string machine;
    if (!platform::machineName(machine)) return false;
    // Any machine name other than "i386" counts as 64-bit.
    bits = machine == "i386" ? 32 : 64;
    return true;
}

bool getOSVersion(OSVersion& version) {
    int64_t major = 0, minor = 0, patch = 0;
    if (!platform::osProductVersion(major, minor, patch)) return false;
    version.major = major;
    version.minor = minor;
    version.patch = patch;
    return true;
}

bool getOSName(const OSVersion& version, std::string& name) {
    char buf[96];
    snprintf(buf, sizeof buf, "Mac OS %" PRId64 ".%" PRId64 ".%" PRId64, version.major, version.minor, version.patch);
    name = buf;
    return true;
}

bool isPathInTrash(const std::string& path) {
    return path.find("/.Trash/") != std::string::npos || path.find("/.Trashes/") != std::string::npos;
}
