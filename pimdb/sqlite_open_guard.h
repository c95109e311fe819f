// Every file SQLite opens in this process goes through one guard: root reads the installation
// database in a folder an ordinary user may be able to change, so no name SQLite opens may
// lead it through a link, stall it on a FIFO or make it write to a file that has another name
// elsewhere, and the database file itself is the very file judged beforehand, handed over as a
// descriptor instead of being looked up again by name.
#pragma once

#include <string>
#include <vector>

namespace pimdb {

// Puts the guard in place of the "open", "fchown", "fchmod", "stat", "unlink", "fcntl", "read",
// "pread" and "fstat" of SQLite's default (unix) file system layer, once per process. Every open
// adds O_NOFOLLOW and O_NONBLOCK; what it opens must be a regular file (with no second link when
// it may be written, else EMLINK) or, read-only, a folder (SQLite syncs them); anything else (a
// FIFO, a socket, a device) is refused with EINVAL. A file asked to be created is made
// exclusively or opened as found, and only a file this process made so may have its owner or
// mode changed by SQLite; on any other the change fails with EPERM. A journal, WAL or
// shared-memory file beside a database handed over (SqliteMainFileHandoff) that SQLite could not
// have made for that database (sideFileRefusal: not a plain file with one name, another owner,
// or writable by someone the database does not let write) is not there for SQLite: it is
// neither found, opened nor removed (ENOENT), and is noted (takePassedOverSideFiles); beside a
// database handed over read-only none is made. One that cannot even be looked at is noted as
// such (lastSideFileError). A read lock on the byte SQLite's writers reserve is no writer's:
// SQLite is told nobody holds it. A lock refused for another reason than being held elsewhere is
// noted too (lastLockError), and so is a read or a status that failed (lastIoError). False when
// that layer cannot take it; SQLite then must not be used on untrusted folders.
bool installSqliteOpenGuard();

// While alive, the first open SQLite makes of a file named `leaf` without creating it (that is
// the main database file: sqlite3_open_v2 opens nothing else) receives a copy of `fd` instead;
// with `fd` -1 it fails with ENOENT. The descriptor stays the caller's and must be closed before
// SQLite takes a lock on the file (closing any descriptor of a file drops the process's locks).
// Only the constructing thread's open takes it, and a second handoff (on any thread) waits
// until this one is gone.
class SqliteMainFileHandoff {
public:
    SqliteMainFileHandoff(int fd, const std::string& leaf);
    ~SqliteMainFileHandoff();
    SqliteMainFileHandoff(const SqliteMainFileHandoff&) = delete;
    SqliteMainFileHandoff& operator=(const SqliteMainFileHandoff&) = delete;

    // Whether SQLite took the descriptor (it does not when it reuses a descriptor of its own
    // that it opened earlier, through this guard, on the same file).
    bool taken() const;
};

// A journal, WAL or shared-memory file beside a database handed over that the guard kept from
// SQLite because SQLite could not have made it for the database (another owner, not a plain file,
// another name, writable by others): to SQLite it was not there, and it was left as it is.
struct PassedOverSideFile {
    std::string path;
    std::string why;
};
// The side files passed over that no call has handed out yet: each is handed out once in the
// process's life, however often it is passed over. Cheap when there are none.
std::vector<PassedOverSideFile> takePassedOverSideFiles();
// Notes a side file passed over by a reader of the database's files other than SQLite.
void notePassedOverSideFile(const char* path, const char* why);
// The last side file passed over since forgetLastPassedOverSideFile, or "" when none was.
std::string lastPassedOverSideFile();
void forgetLastPassedOverSideFile();
// The errno of the last lock that failed for another reason than being held elsewhere (which
// SQLite too reports as busy) since forgetLastSystemErrors, or 0.
int lastLockError();
// The errno of the last read or status of a file that failed (SQLite reports a read that fails
// with EIO as a damaged database) since forgetLastSystemErrors, or 0.
int lastIoError();
// The errno of the first look at a side file that failed (not for its absence) since
// forgetLastSystemErrors, with the file's path in `path`, or 0. SQLite takes such a look for
// "no such file": what it then read must not count.
int lastSideFileError(std::string& path);
void forgetLastSystemErrors();

// For tests only: called with the path just before SQLite is asked to open a database whose
// file has been judged, so that a test can change the folder at that moment.
using BeforeSqliteOpenHook = void (*)(const std::string& path);
void setBeforeSqliteOpenHook(BeforeSqliteOpenHook hook);
BeforeSqliteOpenHook beforeSqliteOpenHook();

}  // namespace pimdb
