// The tool's exit codes, as its documentation lists them: what the run came to, for scripts.
#pragma once

enum ExitStatus {
    kExitSuccess = 0,
    // Nothing was removed and nothing asked for was missing, the desktop application was named
    // outside --all, or the installation database cannot be read.
    kExitFailure = 1,
    // Invalid usage, or an uninstall-configuration run that failed.
    kExitInvalidUsage = 2,
    // A requested product is not installed (and not passed over): the same code as above.
    kExitNotInstalled = 2,
    // Some products were removed and some failed.
    kExitPartialFailure = 3,
    kExitNotRoot = 4,
    kExitAnotherInstance = 5,
    kExitLockFailed = 6,
    // The run succeeded but its output could not be written to standard output.
    kExitOutputLost = 7,
    // The run succeeded but was not logged to its file: the console user could not be looked
    // up, so whose log it was could not be told, or could not be switched to, so their log
    // folder could not be reached with their rights.
    kExitNotLogged = 8,
};
