// Starting a program as a child process and waiting for its end, with its output thrown
// away: what the removal strategies need in place of a task object with null-device handles.
#pragma once

#include <string>
#include <vector>

namespace platform {

// How one launch ended.
struct LaunchResult {
    bool started = false;     // false: the program was not run to its end (errorNumber says why)
    int errorNumber = 0;      // errno of the failed start; 0 when started
    bool signaled = false;    // the child was ended by a signal
    int status = 0;           // the exit code, or the signal number when `signaled`
    bool waitFailed = false;  // started, but its wait failed: it was stopped (killed and reaped)
};

// Runs `path` with `args` (argv[1..]) in `workingDir` (the current folder when empty), its
// standard output and error on /dev/null, no descriptor but 0-2 inherited, and waits for it
// without a time-out. Standard output is flushed first so nothing buffered is duplicated or
// reordered. A program that cannot be started (missing, not executable, bad format, a working
// folder that cannot be entered, no process to be had) gives `started` false. Throws
// std::bad_alloc only when the spawn's own lists could not be made (this process's memory ran out).
// A program whose wait fails is killed (`waitFailed`), so that it never runs on beside the
// next one, and gives `started` false too.
LaunchResult launch(const std::string& path, const std::vector<std::string>& args, const std::string& workingDir);

}  // namespace platform
