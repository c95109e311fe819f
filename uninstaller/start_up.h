// What the tool puts right before anything else runs: the process state it inherits from
// whoever started it is not to be trusted to be the usual one.
#pragma once

// Opens "/dev/null" on each of the standard descriptors 0 to 2 that is closed, so that no file
// the tool opens later (its log above all) takes the place of standard output or error and
// receives what is meant for the console.
void openMissingStandardDescriptors();

// Gives the signals the tool relies on their default action and clears the inherited signal
// mask. A child-process end that is ignored makes the kernel reap every child unasked, so the
// wait for a removal engine could never learn how it ended.
void resetInheritedSignals();

// A reader of standard output that goes away (`OmbixUninstaller --all | head -n 1`) must not
// end the tool between two removals: writes to it then fail with EPIPE instead of killing the
// process, the removals go on, and the output that could not be written decides the exit code
// as a full disk does. The engines the tool starts get the default action back.
void ignoreBrokenPipe();
