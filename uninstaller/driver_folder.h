// The folder in "/tmp" that holds the installer engine's driver file while a removal runs.
#pragma once

#include <string>

#include "platform/safe_dir.h"

// The driver's folder in "/tmp": removed on every way out of a removal (a return, memory running
// out, and the stop of the whole run when the switch back to root is refused), and a removal
// that fails is logged with its reason. Root's folder, 0700: nobody else can take it away.
struct DriverFolder {
    std::string path;
    platform::UniqueFd fd;

    DriverFolder() = default;
    DriverFolder(const DriverFolder&) = delete;
    DriverFolder& operator=(const DriverFolder&) = delete;
    // Removing needs memory, which a destructor may not ask for: remove() is called on each way
    // out instead, and the destructor only takes back the stop's action.
    ~DriverFolder();

    // For setStopCleanup: the run is stopping already, from a destructor, so nothing leaves it.
    static void removeAtStop(void* folder);

    // Closes the descriptor and removes the folder with everything in it, tried twice: a
    // removal cut short leaves a folder that a second pass can finish. The stop's action stays
    // set until the folder is gone: the removal itself may work as the console user for a
    // moment (to judge the path), and a switch back refused then stops too. Memory that ran out
    // on the way throws std::bad_alloc, once the second pass has had its try at the folder: it
    // ends the run, as it does anywhere else.
    void remove();
};
