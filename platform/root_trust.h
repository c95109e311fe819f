// Whether root may trust a program file: what it runs as root must be something only root
// (or the groups that can act as root already) could have put there or changed.
#pragma once

#include <string>

namespace platform {

// Why root must not run the program at `path`, or "" when it may: the file must be a regular,
// executable file owned by root, and neither it nor any folder from its outermost ".app"
// bundle (its own folder when it lies in none) down to it may be writable by a user other
// than root or by a group other than wheel and admin. The folders are opened one by one
// without following links, so what is judged is what lies there.
std::string untrustedProgramReason(const std::string& path);

}  // namespace platform
