// Who besides root may change a file or folder: the groups a check trusts as root's own, and
// the access control list, which can let users write where the mode bits say they cannot.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The groups of a Mac whose members can already act as root. Each check that lets a group
// write says which of them it trusts.
enum TrustedGroup : unsigned {
    kTrustWheel = 1u << 0,   // wheel (0): root's own group
    kTrustDaemon = 1u << 1,  // daemon (1): the system's services; "/var/run" is root:daemon 0775
    kTrustAdmin = 1u << 2,   // admin (80): the administrators, who may run anything as root with sudo
};
using TrustedGroups = unsigned;

// The groups a judged walk trusts: wheel, and admin because "/Applications" is root:admin 0775
// on every Mac.
const TrustedGroups kJudgedWalkGroups = kTrustWheel | kTrustAdmin;

// Whether `gid` is one of the `trusted` groups.
bool isTrustedGroup(gid_t gid, TrustedGroups trusted);

// Who the access control list of the file or folder open at `fd` lets write, append to,
// delete or otherwise change it (its mode, owner or list included), root and the `trusted`
// groups aside: "" when nobody, else "user N", "group N" or "someone unknown". A file
// without a list, or on a file system without them, gives "". False with errno when the
// list cannot be read or makes no sense: then nobody can say who may change the file.
// On the Mac these are the extended lists (allow entries); here, POSIX access lists.
bool aclChangerOtherThanRoot(int fd, TrustedGroups trusted, std::string& changer);

}  // namespace platform
