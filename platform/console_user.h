// Who is logged in at the console, where users' home folders are, and acting as another user:
// the stand-in for the system configuration store and NSHomeDirectory, read from /dev/console
// and the user database, and the calls that change the identity the process acts with.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct ConsoleUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Each look-up below answers false, `out` untouched, in two ways: errno 0 when there is no such
// user (or home), and errno set when the look itself failed (the user database could not be
// read, memory ran out inside it): that is no answer about who is there.

// Fills `out` with the owner of "/dev/console" and returns true; false (`out` untouched) when
// the file is missing, owned by root, or its owner has no entry in the user database (errno
// 0), or when the file or the user database cannot be read (errno set).
bool consoleUser(ConsoleUser& out);

// The home folder of the effective user, from the user database (HOME is not consulted, so
// the answer follows seteuid). False, `out` untouched, when there is no entry or no home
// (errno 0) or the look-up failed (errno set).
bool homeFolder(std::string& out);

// The home folder of the user named `name`; false, `out` untouched, when unknown or empty
// (errno 0) or when the look-up failed (errno set).
bool homeFolderForUser(const std::string& name, std::string& out);

// The identity the process acts with on files: the effective user, the effective group and the
// supplementary groups. Root's group and groups give rights of their own (wheel, admin), so a
// process acts as a user only with all three of the user's.
struct ActingIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The process's identity now. False with errno when the groups cannot be read.
bool currentIdentity(ActingIdentity& out);

// The identity `user` logs in with: its uid, its primary group, and the groups the group
// database lists it in (getgrouplist, as login and initgroups take them), no more than the
// system lets a process hold. False with errno when the list cannot be had.
bool loginIdentity(const ConsoleUser& user, ActingIdentity& out);

// Acts as `user`, from `saved` (the identity now, root's): the supplementary groups, then the
// effective group, then the effective user, as only root may change the first two. kRefused
// when a call failed (`failedCall` names it, errno says why) and the calls made before it were
// undone, so that the process is `saved` again; kStuck when undoing failed too (`failedCall`
// and errno are then the undoing's): the process is neither.
enum class IdentitySwitch { kDone, kRefused, kStuck };
IdentitySwitch actAs(const ActingIdentity& user, const ActingIdentity& saved, const char*& failedCall);

// Acts as `saved` again after actAs: the effective user first (it gives back the right to
// change the rest), then the effective group, then the supplementary groups. False when a call
// failed (`failedCall` names it, errno says why): the process is then neither identity.
bool actAgainAs(const ActingIdentity& saved, const char*& failedCall);

}  // namespace platform
