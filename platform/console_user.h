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

// Each look-up below answers false, `out` untouched, in two ways: errno 0 when there is no such
// user (or home), and errno set when the look itself failed (the user database could not be
// read, memory ran out inside it): that is no answer about who is there.

// Fills `out` with the owner of "/dev/console" and returns true; false (`out` untouched) when
// the file is missing, owned by root, or its owner has no entry in the user database (errno
// 0), or when the file or the user database cannot be read (errno set).
bool consoleUser(ConsoleUser& out);

// The home folder of the effective user, from the user database (HOME is not consulted, so
// the answer follows seteuid). False, `out` untouched, when there is no entry or no home
// (errno 0) or the look-up failed (errno set).
bool homeFolder(std::string& out);

// The home folder of the user named `name`; false, `out` untouched, when unknown or empty
// (errno 0) or when the look-up failed (errno set).
bool homeFolderForUser(const std::string& name, std::string& out);

}  // namespace platform
