// How long one log record may be: the log files and the console cut a record's text to this
// many characters, so what the user reads and what the log keeps end at the same place.
#pragma once

#include <cstddef>

namespace orlo {

// A formatted message keeps at most this many characters.
constexpr std::size_t kMaxMessageLength = 4094;

}  // namespace orlo
