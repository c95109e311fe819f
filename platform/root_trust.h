// Whether root may trust a program file: what it runs as root must be something only root
// (or the groups that can act as root already) could have put there or changed.
#pragma once

#include <string>

namespace platform {

// Why root must not run the program at the absolute `path`, or "" when it may: every folder
// from "/" down to it must pass the judged walk (openParent with judgedForRoot(): root's, changeable by
// nobody but root, wheel and admin; links followed only when they are root's), so that no user
// can rename or replace anything on the path, and the file must be a regular, executable file
// owned by root that nobody else can write or change (its access control list included). Running `path` by name
// afterwards reaches what was judged: only root could change it in between.
std::string untrustedProgramReason(const std::string& path);

}  // namespace platform
