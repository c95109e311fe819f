// A private copy of a database in this process's memory, for SQLite to read and change as it
// reads and changes a file: root's database with its own rollback journal or WAL beside it, so
// that SQLite can play an interrupted change back or read a WAL without writing, locking or
// making anything on disk, where other users could see or hold it.
#pragma once

#include <string>

struct sqlite3;

namespace pimdb {

// The files of one copy, as they were read: the database, and the journal or WAL beside it
// (each kept only when `has...` is set, so that an empty one still counts as there).
struct PrivateCopyFiles {
    std::string database;
    bool hasJournal = false;
    std::string journal;
    bool hasWal = false;
    std::string wal;
};

// Owns one copy for the life of the connection opened on it: SQLite's changes go to the copy's
// memory and are gone with it. Close the connection before the copy goes.
class PrivateCopy {
public:
    PrivateCopy() = default;
    ~PrivateCopy();
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    // Opens a read-write connection on a copy of `files` into `*db` (set even when the open
    // fails, to be closed). Returns SQLite's result: SQLITE_NOMEM when memory ran out, SQLITE_FULL
    // when every copy is in use. The connection locks exclusively, so a WAL is read without
    // shared memory, and nobody else can reach the copy anyway.
    int open(const PrivateCopyFiles& files, sqlite3** db);
    // Frees the copy; its connection must be closed already.
    void release();

private:
    int slot_ = -1;
};

}  // namespace pimdb
