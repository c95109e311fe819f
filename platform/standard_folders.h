// The standard folders of a Mac by kind and domain: the stand-in for the file manager's
// search-path directory lookup. The numbers are the ones macOS uses for these kinds.
#pragma once

#include <string>

namespace platform {

enum SearchPathDirectory {
    kApplicationDirectory = 1,
    kLibraryDirectory = 5,
    kUserDirectory = 7,
    kDocumentDirectory = 9,
    kDesktopDirectory = 12,
    kApplicationSupportDirectory = 14,
    kDownloadsDirectory = 15,
};

enum SearchPathDomainMask {
    kUserDomainMask = 1,   // folders of the effective user, under the user database's home
    kLocalDomainMask = 2,  // the machine's folders: /Applications, /Library, /Users
};

// The path of folder `kind` in `domain` (one domain, not a combination) without touching the
// disk; false, `out` untouched, when that kind has no folder in that domain (for example
// Documents in the local domain, Users in the user domain) or the home folder is unknown.
bool standardFolderPath(int domain, int kind, std::string& out);

// As standardFolderPath, and creates the folder with its missing parents (mode 0755, owned by
// the effective user) when it does not exist; false, `out` untouched, when creation fails or
// the folder could not be looked at, with errno saying why (ENOTDIR: it is no folder).
bool standardFolderCreating(int domain, int kind, std::string& out);

}  // namespace platform
