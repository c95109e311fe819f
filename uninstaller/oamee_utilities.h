// How the removal strategies touch the outside: a private temporary folder for the installer
// engine's request file, a unique name inside it, and a removal engine run as a child process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/safe_dir.h"

namespace OAMEEUtilities {

// Creates a new folder "/tmp/<GUID>" exclusively (never an existing one), mode 0700, and puts
// its path in `out`; false (out unchanged, errno set) when it cannot be created or is not what
// was made. "/tmp" is reached without following any link but the system's own into "/private".
bool createTempDirectory(std::string& out);
// The same, and the new folder's descriptor in `folder`, through which files are made in it.
bool createTempDirectory(std::string& out, platform::UniqueFd& folder);

// Creates the file `name` in the folder `folderFd` (never one that exists, never through a
// link), mode 0644, and writes `bytes` into it. False with errno when any step fails; a file
// that was made but could not be written whole is removed again.
bool writeNewFileAt(int folderFd, const std::string& name, const std::string& bytes);

// Creates `folder` when missing and puts `folder` + "/" + a new GUID in `out` (the path itself is
// not created); false when the folder cannot be made.
bool makeUniqueSubPath(const std::string& folder, std::string& out);

// Runs `path` with `arguments` in `workingFolder` (the program's own folder when empty), its
// output discarded, and waits for it. Returns 0 when it ran to its end, with its exit status
// (or the number of the signal that ended it) written through `exitStatus`; 1 when the path is
// empty or names nothing, or the program must not or cannot be started (a folder, not
// executable, bad format, not owned by root, writable by a user other than root or by a group
// other than wheel and admin, or with a folder from "/" down to it, or a link on the way, that
// someone other than root could change; a refusal is logged with the path and the reason); 2
// when no process could be had. `exitStatus` is written only on 0, and so is `endSignal` when
// given: the number of the signal that ended the program (which is then logged), 0 when it
// exited by itself and its status is a return code.
int launchProcess(const std::string& path, const std::vector<std::string>& arguments, int64_t* exitStatus,
                  const std::string& workingFolder, int* endSignal = nullptr);

}  // namespace OAMEEUtilities
