// What root takes for its installation database and for the files beside it: only what root
// (or SQLite, for root) could have written. The folder holding them may be one where every user
// can add files, so each is judged by who could have written its bytes, and a copy of them is
// read under the lock that keeps SQLite's writers from changing them meanwhile.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "pimdb/sqlite_private_copy.h"
#include "platform/safe_dir.h"

namespace pimdb {

// Why the file seen as `side` (a journal, WAL or shared-memory file found beside the database
// seen as `database`) is not one SQLite could have made for that database, or null when it can
// be: a plain file of the database's owner that nobody may write whom the database does not let
// write (SQLite gives its side files the database's mode), with no other name unless
// `anotherNameAllowed` (a file only read: a name elsewhere gives nobody its bytes). The access
// control list is judged apart (sideFileListRefusal). The text may be written into `buffer`.
const char* sideFileRefusal(const struct stat& side, const struct stat& database, bool anotherNameAllowed, char* buffer,
                            size_t size);

// Whether the access control list of the side file open at `fd` lets someone other than root
// and the trusted groups change it: 0 with `why` null when not, 0 with `why` saying who when it
// does (written into `buffer`), or the errno of a list that could not be read. Never throws.
int sideFileListRefusal(int fd, const char*& why, char* buffer, size_t size) noexcept;

// The installation database's file as judged before anything reads it.
struct JudgedDatabase {
    JudgedDatabase() = default;
    JudgedDatabase(const JudgedDatabase&) = delete;
    JudgedDatabase& operator=(const JudgedDatabase&) = delete;

    enum class Verdict {
        kRoots,      // root's: `fd` is open on it for reading, `st` its status
        kNone,       // nothing there: no file, or no folder on its way
        kNotRoots,   // something root did not write, or cannot use, is there: `why` says what
        kLookFailed  // a look failed with `error` (not absence) at `path`
    };
    Verdict verdict = Verdict::kNone;
    platform::UniqueFd fd;  // closed before SQLite locks the file: a close drops its locks
    platform::UniqueFd folderFd;
    std::string leaf;
    std::string reachedPath;  // the file's path with root's links on the way followed
    struct stat st = {};
    bool walMode = false;  // its header says it keeps its changes in a WAL
    std::string why;
    std::string path;
    int error = 0;
};

// Judges the file at `path` (absolute, or relative from the working folder): the folders on the
// way may be anyone's, but a link is followed only when it is root's (as for whatever root reads);
// the file must be a regular file owned by root that no one else may write (owner, mode, access
// control list; root's own with a second name is still root's). Its header is read for the
// journal mode.
void judgeDatabase(const std::string& path, JudgedDatabase& out);

// What reading a private copy met besides the bytes: a failure (`error` at `path`, or `busy`:
// root's writers held the file past the wait, or `changing`: its WAL kept being rewritten while
// it was read), and whether a journal of root's, left by a change never finished, was taken in.
struct CopyReading {
    int error = 0;
    std::string path;
    bool busy = false;
    bool changing = false;
    bool interruptedChange = false;
};

// What a private copy is made from, looked at under SQLite's shared lock: the database file and
// what stands at the name of its journal (rollback mode) or its WAL, each by its identity, size,
// change times and header (a commit changes the database's header, or the WAL's size or header;
// a WAL copied into the file changes the file's times), and whether a writer holds the file's
// reserved lock. Equal identities give equal copies, but for a change made within one tick of
// the system's clock after the look, which shows at the next change.
struct CopyIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    platform::ChangeTimes times;
    std::string header;
    int sideLook = 0;  // the errno of the look at the side file's name, or 0
    dev_t sideDevice = 0;
    ino_t sideInode = 0;
    off_t sideSize = 0;
    mode_t sideMode = 0;
    uid_t sideOwner = 0;
    nlink_t sideLinks = 0;
    platform::ChangeTimes sideTimes;
    std::string sideHeader;
    bool writing = false;

    bool operator==(const CopyIdentity& other) const;
};

// Reads the judged database and root's own journal or WAL beside it (nothing else: a user's file
// at those names is passed over and noted, as the guard notes it) into `files`, holding SQLite's
// shared lock on the file meanwhile so that no writer of root's changes it as it is read; a
// writer holding it is waited for `lockWaitMs` at most. The journal is taken only when no writer
// holds the file's reserved lock: then it is a change that was never finished, which SQLite
// plays back in the copy. `identity` is what the copy is made from; when it equals `unchangedFrom`,
// nothing is read and `unchanged` is set. False with `reading` saying why.
bool readPrivateCopy(const JudgedDatabase& judged, long lockWaitMs, const CopyIdentity& unchangedFrom,
                     PrivateCopyFiles& files, CopyIdentity& identity, bool& unchanged, CopyReading& reading);

}  // namespace pimdb
