// Allocations of the C++ runtime in the platform test binary can be made to fail (the
// replacements of operator new live in info_plist_test.cpp): while gNewFailsAfter is
// non-negative, it counts down and every allocation after it reached zero throws
// std::bad_alloc; gNewFailed records that one did.
#pragma once

extern long gNewFailsAfter;
extern bool gNewFailed;
