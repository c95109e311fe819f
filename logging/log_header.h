// A block of header lines that a file target writes through its normal line format.
#pragma once

#include <map>
#include <string>

namespace orlo {

struct LogHeader {
    std::string title;                         // first line; left out when empty
    std::map<std::string, std::string> lines;  // key immediately followed by value, key order
    std::string footer;                        // last line; left out when empty
    bool store = false;                        // merge into the target's stored header first
};

}  // namespace orlo
