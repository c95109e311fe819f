// Who is logged in at the console and where users' home folders are: the stand-in for the
// system configuration store and NSHomeDirectory, read from /dev/console and the user database.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

struct ConsoleUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Fills `out` with the owner of "/dev/console" and returns true; false (`out` untouched) when
// the file is missing, owned by root, or its owner has no entry in the user database.
bool consoleUser(ConsoleUser& out);

// The home folder of the effective user, from the user database (HOME is not consulted, so
// the answer follows seteuid). False, `out` untouched, when there is no entry or no home.
bool homeFolder(std::string& out);

// The home folder of the user named `name`; false, `out` untouched, when unknown or empty.
bool homeFolderForUser(const std::string& name, std::string& out);

}  // namespace platform
