// The C++ runtime's allocations in the uninstaller test binary are counted while they live, and
// one of them can be made to fail (the replacements of operator new live in
// driver_folder_test.cpp): while gFailingNew is positive it counts down, and the allocation that
// brings it to zero throws std::bad_alloc and sets gNewFailed.
#pragma once

extern long gFailingNew;
extern bool gNewFailed;
extern long gLiveAllocations;
