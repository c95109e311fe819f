/*
 * Removes the driver folder on every way out of a removal, keeping the stop's action set until the
 * folder is gone and logging a failure once with its reason.
 */
#include "uninstaller/driver_folder.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "uninstaller/log_hook.h"
#include "utils/file_utils.h"
#include "utils/special_folders.h"

DriverFolder::~DriverFolder() { setStopCleanup(nullptr, nullptr); }

void DriverFolder::removeAtStop(void* folder) {
    try {
        static_cast<DriverFolder*>(folder)->remove();
    } catch (const std::bad_alloc&) {}
}

void DriverFolder::remove() {
    fd.reset();
    if (path.empty()) return;
    bool gone = false;
    bool memoryRanOut = false;
    int error = 0;
    for (int attempt = 0; attempt < 2 && !gone; ++attempt) {
        try {
            gone = FileUtils::deleteDirectory(path, true, nullptr, attempt == 0, true);
            // errno is taken at once, before later calls can change it.
            if (!gone) error = errno;
        } catch (const std::bad_alloc&) {
            // Caught so that the second pass still runs; it is rethrown at the end, after the path
            // is cleared.
            memoryRanOut = true;
            error = ENOMEM;
        }
    }
    setStopCleanup(nullptr, nullptr);
    if (!gone) {
        appLog(kLogError, "", "Could not remove the temporary folder of the driver XML %s: %s.", path.c_str(),
               strerror(error));
    }
    // An empty path makes any later call, such as one from the stop, return at once.
    path.clear();
    if (memoryRanOut) throw std::bad_alloc();
}
