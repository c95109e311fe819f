#include "pimdb/pim_sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

#include "pimdb/database_files.h"
#include "pimdb/pim_schema.h"
#include "pimdb/sqlite_open_guard.h"
#include "platform/path_split.h"
#include "platform/safe_dir.h"
#include "utils/abstract_logger.h"

namespace {

// A row callback and its argument, run for SQLite: nothing may leave a callback through
// SQLite's frames (the statement would never be finalised). What the callback throws is kept,
// the statement is aborted, and executeQuery raises it again once sqlite3_exec has returned.
struct GuardedRows {
    PIMSqlite::RowCallback callback;
    void* argument;
    std::exception_ptr failure;
};

int guardedRow(void* context, int columnCount, char** values, char** names) noexcept {
    auto* rows = static_cast<GuardedRows*>(context);
    try {
        return rows->callback(rows->argument, columnCount, values, names);
    } catch (...) {
        rows->failure = std::current_exception();
        return SQLITE_ABORT;
    }
}

// Another process (an installer) may hold the file for a while: SQLite's own busy handler
// waits this long inside each call, and statements and closes are retried on top of it.
const int kBusyTimeoutMs = 1000;
const int kBusyRetries = 5;
const useconds_t kCloseRetrySleepUs = 500000;

// The misspellings are the log's own: whatever reads the log matches these texts as they stand.
const char kBeginFailed[] = "ERROR Faild to beginTransction %s";
const char kEndFailed[] = "ERROR Faild to endTransaction %s";
const char kRollbackFailed[] = "ERROR Faild to ROLLBACK transaction %s";

}  // namespace

namespace {

PIMOpenFailure& openFailure() {
    static PIMOpenFailure failure;
    return failure;
}

}  // namespace

const PIMOpenFailure& lastOpenFailure() { return openFailure(); }

namespace {

// The last private copy made, once SQLite played back what it had to and its schema is current.
// The listing opens the database once per product: while what a copy is made from stays as it
// was, every open reads this image instead of copying the files anew.
struct CopyImage {
    pimdb::CopyIdentity identity;
    std::shared_ptr<unsigned char> bytes;  // from sqlite3_serialize
    sqlite3_int64 size = 0;
    std::string readPast;
};

CopyImage& lastCopyImage() {
    static CopyImage image;
    return image;
}

}  // namespace

void recordOpenFailure(const std::string& path, int error) {
    openFailure() = PIMOpenFailure();
    openFailure().path = path;
    openFailure().error = error;
}

namespace {

void forgetOpenFailure() {
    PIMOpenFailure& failure = openFailure();
    failure.error = 0;
    failure.detail.clear();
    failure.missing = false;
    failure.passedOver.clear();
    failure.readPast.clear();
}

}  // namespace

void PIMSqlite::noteFailure() {
    const int primary = lastResult & 0xff;
    const int extended = db ? sqlite3_extended_errcode(db) : lastResult;
    const std::string passedOver = pimdb::lastPassedOverSideFile();
    PIMOpenFailure& failure = openFailure();
    failure.error = 0;
    failure.detail.clear();
    failure.path = dbPath;
    const int ioError = pimdb::lastIoError();
    std::string side;
    const int sideError = pimdb::lastSideFileError(side);
    if (sideError != 0 && sideError != ENOMEM) {
        failure.path = side;
        failure.error = sideError;
    } else if (extended == SQLITE_READONLY_ROLLBACK) {
        // Its owner's interrupted change: what the file holds is half of it, and playing the
        // journal back would write the file, which this tool never does.
        failure.detail = "cannot be read without playing back its journal " + dbPath +
                         "-journal, which is left to the programs that write the database";
    } else if (ioError != 0 && ioError != ENOMEM) {
        // The file could not be read: whatever SQLite made of that, the database is not to blame.
        failure.error = ioError;
    } else if (primary == SQLITE_CANTOPEN && !passedOver.empty()) {
        failure.detail = "cannot be read without " + passedOver + ", which is not the database's";
    } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        failure.error = pimdb::lastLockError();
        if (failure.error == 0) failure.detail = "cannot be read: it is locked by another process";
    } else if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
        const int error = db ? sqlite3_system_errno(db) : 0;
        if (error != ENOMEM) failure.error = error;
    }
}

PIMSqlite::PIMSqlite() : db(nullptr), lastResult(0), createdNew(false), committed(false), created(), logger(nullptr) {}

PIMSqlite::~PIMSqlite() { closeDB(); }

void PIMSqlite::reportTo(orlo::AbstractLogger* logger, int level, const char* format, va_list args) {
    if (!logger) return;
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    switch (level) {
        case kLogInfo: logger->info("%s", text); break;
        case kLogWarn: logger->warn("", "%s", text); break;
        case kLogFatal: logger->fatal("", "%s", text); break;
        default: logger->error("", "%s", text); break;
    }
}

void PIMSqlite::report(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportTo(logger, level, format, args);
    va_end(args);
}

bool PIMSqlite::startOpen(const char* path) {
    if (!path) {
        report(kLogError, "PIMSqlite::initWithDBPath NULL parameter");
        return false;
    }
    // A second open would otherwise drop the first handle without closing it.
    if (db && !closeDB()) return false;
    dbPath = path;
    createdNew = false;
    forgetOpenFailure();
    pimdb::forgetLastPassedOverSideFile();
    pimdb::forgetLastSystemErrors();
    return true;
}

bool PIMSqlite::startSqlite() {
    // SQLite sets itself up on first use; memory refused then is no unopenable database.
    const int initialized = sqlite3_initialize();
    if (initialized == SQLITE_NOMEM) throw std::bad_alloc();
    if (initialized == SQLITE_OK && pimdb::installSqliteOpenGuard()) return true;
    lastResult = SQLITE_CANTOPEN;
    report(kLogError, "Error unable to open Sqlite Data base from the path: %s", dbPath.c_str());
    return false;
}

bool PIMSqlite::openedAsAsked(bool missing) {
    // SQLite answers "cannot open" also where the system refused it memory on the way.
    if (lastResult == SQLITE_NOMEM || (lastResult != SQLITE_OK && db && sqlite3_system_errno(db) == ENOMEM)) {
        // SQLite hands back a handle even then, to be closed.
        sqlite3_close(db);
        db = nullptr;
        copy.release();
        throw std::bad_alloc();
    }
    if (lastResult != SQLITE_OK) {
        if (!missing) noteFailure();
        report(kLogError, "Error unable to open Sqlite Data base from the path: %s", dbPath.c_str());
        return false;
    }
    report(kLogError, "Success sqlite3_open from the path: %s", dbPath.c_str());
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return true;
}

bool PIMSqlite::schemaReady() {
    if (createOrUpdatePIMDbSchema()) {
        report(kLogInfo, "PIM Database is Up To Date");
        forgetOpenFailure();
        return true;
    }
    report(kLogError, "Could not createOrUpdatePIMDbSchema.");
    return false;
}

bool PIMSqlite::initWithDBPath(const char* path, bool create) {
    if (!startOpen(path)) return false;
    if (!create) return openForReading();

    // The database's folder may be one an ordinary user can change: the file is judged once
    // through its folder's descriptor (no link but root's own, nothing but a regular file with
    // no other name, no blocking on a FIFO), made there exclusively when missing, and that very
    // descriptor is what SQLite then reads and writes; the name is never looked up again.
    std::string leaf;
    platform::WalkResult walked;
    platform::UniqueFd folder = platform::openParent(dbPath, leaf, platform::rootsLinks().acceptingRelative(), &walked);
    const std::string reached = platform::joinPath(walked.reachedPath, leaf);
    platform::UniqueFd file;
    int judged = folder ? 0 : errno;
    for (int attempt = 0; folder && !file && attempt < 2; ++attempt) {
        file = platform::openFileAt(folder.get(), leaf, O_RDWR, 0600, 0, platform::HardLinks::kSingle);
        judged = file ? 0 : errno;
        if (file || judged != ENOENT) break;
        // Another process may make it between the two opens: then it is judged as found.
        file = platform::openFileAt(folder.get(), leaf, O_RDWR | O_CREAT | O_EXCL, 0644);
        judged = file ? 0 : errno;
        createdNew = file.valid();
    }
    if (createdNew && fstat(file.get(), &created) != 0) createdNew = false;
    if (!file) {
        lastResult = SQLITE_CANTOPEN;
        report(kLogError, "Error unable to open Sqlite Data base from the path: %s", dbPath.c_str());
        // A link or something other than a file in its place is no database; any other error is
        // the folder's or the file's, and is told as such.
        if (!platform::isRefusedShape(judged) && judged != EISDIR && judged != 0) {
            openFailure().path = folder ? dbPath : platform::splitPath(dbPath).folder;
            openFailure().error = judged;
        }
        return false;
    }
    if (!startSqlite()) return false;
    if (pimdb::BeforeSqliteOpenHook hook = pimdb::beforeSqliteOpenHook()) hook(dbPath);
    {
        pimdb::SqliteMainFileHandoff handoff(file.get(), leaf);
        // SQLite never creates the file itself, and refuses a path that holds a link.
        lastResult = sqlite3_open_v2(reached.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    }
    // Closed before any statement: closing a descriptor of the file would drop SQLite's locks.
    file.reset();
    if (!openedAsAsked(false)) return false;
    // A file made by this open holds nothing a crash could spoil: its tables are made with the
    // journal in memory, not at a name beside it that anyone may hold.
    if (createdNew) executeQuery("PRAGMA journal_mode=MEMORY", noOpCallback, nullptr);
    return schemaReady();
}

bool PIMSqlite::openForReading() {
    // The file is read in place; a change root's writer never finished (its journal left beside
    // the file, nobody writing) would have to be played back into it, so the second round reads
    // it in a private copy instead, judged anew.
    for (bool inPlace = true;; inPlace = false) {
        pimdb::JudgedDatabase judged;
        pimdb::judgeDatabase(dbPath, judged);
        if (judged.verdict != pimdb::JudgedDatabase::Verdict::kRoots) return noDatabase(judged);
        if (!startSqlite()) return false;
        if (pimdb::BeforeSqliteOpenHook hook = pimdb::beforeSqliteOpenHook()) hook(dbPath);
        // A WAL is read only in a private copy: reading it in place would make its index beside it.
        if (judged.walMode || !inPlace) return openPrivateCopy(judged);
        switch (openInPlace(judged)) {
            case InPlace::kOpen: return true;
            case InPlace::kFailed: return false;
            case InPlace::kInterruptedChange: break;
        }
        const int closed = sqlite3_close(db);
        if (closed != SQLITE_OK) {
            lastResult = closed;
            return false;
        }
        db = nullptr;
        forgetOpenFailure();
    }
}

bool PIMSqlite::noDatabase(const pimdb::JudgedDatabase& judged) {
    report(kLogError, "Error unable to open Sqlite Data base from the path: %s", dbPath.c_str());
    if (judged.verdict == pimdb::JudgedDatabase::Verdict::kLookFailed) {
        lastResult = SQLITE_CANTOPEN;
        openFailure().path = judged.path;
        openFailure().error = judged.error;
        return false;
    }
    // Only root's own file is the installation database: anything else at its name (a user's
    // file, one others may write, a link, a folder, a FIFO) is left alone, and the caller goes on
    // as when there is none, which is what the missing flag tells.
    if (judged.verdict == pimdb::JudgedDatabase::Verdict::kNotRoots) {
        openFailure().path = dbPath;
        openFailure().passedOver = judged.why;
    }
    openFailure().missing = true;
    if (!startSqlite()) return false;
    // As SQLite refuses a missing file, with a handle to be closed.
    {
        pimdb::SqliteMainFileHandoff handoff(-1, platform::splitPath(dbPath).leaf);
        lastResult = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    }
    if (lastResult == SQLITE_OK) lastResult = SQLITE_CANTOPEN;
    openedAsAsked(true);
    return false;
}

PIMSqlite::InPlace PIMSqlite::openInPlace(pimdb::JudgedDatabase& judged) {
    {
        pimdb::SqliteMainFileHandoff handoff(judged.fd.get(), judged.leaf);
        lastResult =
            sqlite3_open_v2(judged.reachedPath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    }
    // Closed before any statement: closing a descriptor of the file would drop SQLite's locks.
    judged.fd.reset();
    if (!openedAsAsked(false)) return InPlace::kFailed;

    // The file is never written: when it still lacks its tables or their current shape, they are
    // made in a private copy, and the file stays as it was.
    bool current = false;
    bool needs = false;
    if (checkSchema(current, needs)) {
        if (current) {
            report(kLogInfo, "PIM DB Schema is up to date. Current schema version is %d", PIMSchema::kCurrentVersion);
            report(kLogInfo, "PIM Database is Up To Date");
            forgetOpenFailure();
            return InPlace::kOpen;
        }
        if (needs && !moveIntoMemory()) {
            report(kLogError, "Could not createOrUpdatePIMDbSchema.");
            return InPlace::kFailed;
        }
        return schemaReady() ? InPlace::kOpen : InPlace::kFailed;
    }
    if (db && sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK) return InPlace::kInterruptedChange;
    report(kLogError, "Could not createOrUpdatePIMDbSchema.");
    return InPlace::kFailed;
}

bool PIMSqlite::openPrivateCopy(const pimdb::JudgedDatabase& judged) {
    pimdb::PrivateCopyFiles files;
    pimdb::CopyReading reading;
    pimdb::CopyIdentity identity;
    bool unchanged = false;
    CopyImage& last = lastCopyImage();
    // Root's writers are waited for as long as SQLite waits for them in place.
    if (!pimdb::readPrivateCopy(judged, kBusyTimeoutMs * (kBusyRetries + 1), last.identity, files, identity, unchanged,
                                reading)) {
        PIMOpenFailure& failure = openFailure();
        failure.path = dbPath;
        if (reading.busy) {
            lastResult = SQLITE_BUSY;
            failure.detail = "cannot be read: it is locked by another process";
        } else if (reading.changing) {
            lastResult = SQLITE_BUSY;
            failure.detail = "cannot be read: its WAL " + reading.path + " kept changing while it was read";
        } else {
            lastResult = SQLITE_IOERR;
            failure.path = reading.path;
            failure.error = reading.error;
        }
        report(kLogError, "Error unable to open Sqlite Data base from the path: %s", dbPath.c_str());
        return false;
    }
    if (unchanged && last.bytes) return openCopyImage(last.bytes, last.size, last.readPast);
    lastResult = copy.open(files, &db);
    files = pimdb::PrivateCopyFiles();
    if (!openedAsAsked(false) || !schemaReady()) return false;
    const std::string readPast = reading.interruptedChange ? judged.reachedPath + "-journal" : std::string();
    noteReadPast(readPast);
    // Kept for the opens to come; without memory for it, they copy the files again.
    sqlite3_int64 size = 0;
    unsigned char* serialized = sqlite3_serialize(db, "main", &size, 0);
    if (serialized == nullptr) return true;
    // The WAL is in the image: it is read as a file of its own.
    if (size > 19) serialized[18] = serialized[19] = 1;
    last.bytes.reset(serialized, sqlite3_free);
    last.size = size;
    last.identity = identity;
    last.readPast = readPast;
    return true;
}

bool PIMSqlite::openCopyImage(const std::shared_ptr<unsigned char>& bytes, long long size,
                              const std::string& readPast) {
    lastResult = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (!openedAsAsked(false)) return false;
    lastResult = sqlite3_deserialize(db, "main", bytes.get(), size, size, SQLITE_DESERIALIZE_READONLY);
    if (lastResult == SQLITE_NOMEM) throw std::bad_alloc();
    if (lastResult != SQLITE_OK) {
        noteFailure();
        return false;
    }
    image = bytes;
    forgetOpenFailure();
    noteReadPast(readPast);
    return true;
}

void PIMSqlite::noteReadPast(const std::string& journal) {
    if (journal.empty()) return;
    openFailure().path = dbPath;
    openFailure().readPast = journal;
}

bool PIMSqlite::initEmpty(const char* path) {
    if (!startOpen(path) || !startSqlite()) return false;
    // Nothing at the database's name: a user could hold or read whatever appeared there.
    lastResult = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (!openedAsAsked(false)) return false;
    return schemaReady();
}

bool PIMSqlite::checkSchema(bool& current, bool& needsWork) {
    current = false;
    needsWork = false;
    int count = -1;
    if (!executeQuery("select count(*) from sqlite_master", countCallback, &count)) return false;
    if (count == 0) {
        needsWork = true;
        return true;
    }
    int version = 0;
    int compatibility = 0;
    if (!getSchemaVersion(version, compatibility)) return false;
    // A version this build does not know is refused by the schema check itself.
    current = version == PIMSchema::kCurrentVersion;
    needsWork = version == 0 || version == 1;
    return true;
}

bool PIMSqlite::moveIntoMemory() {
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db, "main");
        if (backup == nullptr) {
            rc = sqlite3_errcode(copy);
        } else {
            int step = sqlite3_backup_step(backup, -1);
            // The busy timeout waits inside each step while another process writes the file.
            for (int retry = 0; (step == SQLITE_BUSY || step == SQLITE_LOCKED) && retry < kBusyRetries; ++retry)
                step = sqlite3_backup_step(backup, -1);
            const int finished = sqlite3_backup_finish(backup);
            rc = step == SQLITE_DONE ? finished : step;
        }
    }
    if (rc != SQLITE_OK) {
        sqlite3_close(copy);
        if (rc == SQLITE_NOMEM) throw std::bad_alloc();
        lastResult = rc;
        noteFailure();
        return false;
    }
    const int closed = sqlite3_close(db);
    if (closed != SQLITE_OK) {
        sqlite3_close(copy);
        lastResult = closed;
        return false;
    }
    db = copy;
    return true;
}

bool PIMSqlite::closeDB() {
    if (!db) return true;
    int rc = sqlite3_close(db);
    for (int retry = 0; rc == SQLITE_BUSY && retry < kBusyRetries; ++retry) {
        usleep(kCloseRetrySleepUs);
        rc = sqlite3_close(db);
    }
    lastResult = rc;
    report(kLogInfo, "PIMSqlite closeDB status %d", rc);
    if (rc != SQLITE_OK) {
        report(kLogError, "Failed to close PIMSqlite DB");
        return false;
    }
    db = nullptr;
    copy.release();
    image.reset();
    if (createdNew && !committed) {
        if (!removeCreatedFile()) report(kLogError, "Failed to delete empty file Path '%s'", dbPath.c_str());
    }
    return true;
}

bool PIMSqlite::removeCreatedFile() {
    std::string leaf;
    platform::UniqueFd folder = platform::openParent(dbPath, leaf, platform::rootsLinks().acceptingRelative());
    if (!folder) return platform::isAbsence(errno);
    // Whatever holds the name now is someone else's and stays; only the file made here goes.
    struct stat now;
    if (platform::statAt(folder.get(), leaf, now) && platform::sameFile(now, created) &&
        unlinkat(folder.get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    // The rollback journal of an interrupted creation would otherwise be left beside it;
    // anything else of that name (another owner's, a second name of a file) is not SQLite's
    // and stays.
    const std::string journal = leaf + "-journal";
    if (platform::statAt(folder.get(), journal, now) && S_ISREG(now.st_mode) && now.st_uid == created.st_uid &&
        now.st_nlink == 1)
        unlinkat(folder.get(), journal.c_str(), 0);
    return true;
}

bool PIMSqlite::executeQuery(const char* sql, RowCallback callback, void* argument) {
    if (!db) {
        report(kLogWarn, "PIMSqlite not initialized. Not executing the SQL Query");
        return false;
    }
    if (!sql) {
        lastResult = SQLITE_MISUSE;
        return false;
    }
    char* errorText = nullptr;
    GuardedRows rows{callback, argument, nullptr};
    sqlite3_callback guarded = callback != nullptr ? guardedRow : nullptr;
    pimdb::forgetLastSystemErrors();
    int rc = sqlite3_exec(db, sql, guarded, &rows, &errorText);
    // A lock refused for another reason than being held elsewhere stays refused.
    for (int retry = 0; rc == SQLITE_BUSY && !rows.failure && retry < kBusyRetries && pimdb::lastLockError() == 0;
         ++retry) {
        sqlite3_free(errorText);
        errorText = nullptr;
        rc = sqlite3_exec(db, sql, guarded, &rows, &errorText);
    }
    lastResult = rc;
    if (rows.failure) {
        sqlite3_free(errorText);
        std::rethrow_exception(rows.failure);
    }
    // Memory, not the database, failed the statement: that is what the run must say.
    if (rc == SQLITE_NOMEM) {
        sqlite3_free(errorText);
        throw std::bad_alloc();
    }
    // A side file that could not even be looked at was taken for none: what was read then
    // cannot count. Memory refused on the way is the run's failure, not the file's.
    std::string side;
    const int sideError = rc == SQLITE_OK ? pimdb::lastSideFileError(side) : 0;
    if (sideError == ENOMEM) {
        sqlite3_free(errorText);
        throw std::bad_alloc();
    }
    if (sideError != 0) lastResult = rc = SQLITE_IOERR;
    if (rc == SQLITE_OK) {
        sqlite3_free(errorText);
        return true;
    }
    noteFailure();
    if (errorText) {
        report(kLogError, "error : %s", errorText);
        sqlite3_free(errorText);
    }
    return false;
}

bool PIMSqlite::beginTransaction(const char* name) {
    if (!name) {
        lastResult = SQLITE_MISUSE;
        return false;
    }
    std::string statement = std::string("BEGIN TRANSACTION \"") + name + "\"";
    // A double quote would end the name and let the rest run as further statements.
    if (statement.find('"', 19) != statement.size() - 1) {
        lastResult = SQLITE_ERROR;
        report(kLogFatal, kBeginFailed, statement.c_str());
        return false;
    }
    bool ok = executeQuery(statement.c_str(), noOpCallback, nullptr);
    if (!ok) report(kLogFatal, kBeginFailed, statement.c_str());
    return ok;
}

bool PIMSqlite::endTransaction(const char* name) {
    if (!name) {
        lastResult = SQLITE_MISUSE;
        return false;
    }
    std::string statement = std::string("END TRANSACTION \"") + name + "\"";
    if (statement.find('"', 17) != statement.size() - 1) {
        lastResult = SQLITE_ERROR;
        report(kLogFatal, kEndFailed, statement.c_str());
        return false;
    }
    if (executeQuery(statement.c_str(), noOpCallback, nullptr)) {
        committed = true;
        return true;
    }
    report(kLogFatal, kEndFailed, statement.c_str());
    // A commit that did not happen must not leave the transaction open behind a false result.
    rollback("ROLLBACK TRANSACTION", kLogFatal, kRollbackFailed);
    return false;
}

void PIMSqlite::rollback(const std::string& statement, int level, const char* failureFormat) {
    int kept = lastResult;
    if (!executeQuery(statement.c_str(), noOpCallback, nullptr)) report(level, failureFormat, statement.c_str());
    if (kept != SQLITE_OK) lastResult = kept;
}

namespace {

// Every statement is built in one string, piece by piece: a listing runs tens of statements per
// product, and temporaries for each piece cost more than the pieces themselves.
void appendQuoted(std::string& out, const std::string& value) {
    out += '\'';
    std::string::size_type start = 0;
    for (std::string::size_type quote; (quote = value.find('\'', start)) != std::string::npos; start = quote + 1) {
        out.append(value, start, quote + 1 - start);
        out += '\'';
    }
    out.append(value, start, std::string::npos);
    out += '\'';
}

void appendWhereClause(std::string& out, const PIMSqlite::ColumnMap& conditions, const std::string& op,
                       const std::string& joiner) {
    out += " WHERE ";
    bool first = true;
    for (const auto& entry : conditions) {
        if (!first) out += joiner;
        first = false;
        out += entry.first;
        out += op;
        appendQuoted(out, entry.second);
    }
}

void appendJoinedNames(std::string& out, const std::vector<std::string>& names) {
    out += ' ';
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += names[i];
    }
    out += ' ';
}

}  // namespace

std::string PIMSqlite::quoteValue(const std::string& value) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    appendQuoted(quoted, value);
    return quoted;
}

bool PIMSqlite::buildColumnsAndValues(const ColumnMap& columns, std::string& out) {
    out += "( ";
    bool first = true;
    for (const auto& entry : columns) {
        if (!first) out += ", ";
        first = false;
        out += entry.first;
    }
    out += " ) VALUES ( ";
    first = true;
    for (const auto& entry : columns) {
        if (!first) out += ", ";
        first = false;
        appendQuoted(out, entry.second);
    }
    out += " )";
    return true;
}

bool PIMSqlite::buildInsertQuery(const ColumnMap& columns, const std::string& table, const std::string& prefix,
                                 std::string& out) {
    out += prefix;
    out += table;
    return buildColumnsAndValues(columns, out);
}

bool PIMSqlite::buildWhereClause(const ColumnMap& conditions, const std::string& op, const std::string& joiner,
                                 std::string& out) {
    if (conditions.empty()) {
        out.clear();
        return true;
    }
    appendWhereClause(out, conditions, op, joiner);
    return true;
}

bool PIMSqlite::joinColumnNames(const std::vector<std::string>& names, std::string& out) {
    if (names.empty()) return true;
    out.clear();
    appendJoinedNames(out, names);
    return true;
}

bool PIMSqlite::insertOrReplaceRecordWithMapIntoTable(const ColumnMap& columns, const char* table) {
    if (!table) {
        report(kLogError, "ERROR insertOrReplaceRecordWithMapIntoTable invalid params: map or table name is null");
        return false;
    }
    if (columns.empty()) {
        report(kLogError, "ERROR insertRecordWithMapIntoTable invalid params: map size is less than zero");
        return false;
    }
    std::string statement;
    buildInsertQuery(columns, table, "INSERT OR REPLACE INTO ", statement);
    bool ok = executeQuery(statement.c_str(), noOpCallback, nullptr);
    if (!ok) report(kLogError, "ERROR Failed to execute insert query <%s>", statement.c_str());
    return ok;
}

bool PIMSqlite::selectRecordIntoMapFromTable(const ColumnMap& conditions, const std::string& op,
                                             const std::string& joiner, const char* table, ColumnMap& result) {
    if (!table) {
        report(kLogError, "ERROR insertRecordWithMapIntoTable invalid params: map or table name is null");
        return false;
    }
    std::string statement = "SELECT * FROM ";
    statement += table;
    if (!conditions.empty()) appendWhereClause(statement, conditions, op, joiner);
    bool ok = executeQuery(statement.c_str(), mapCallback, &result);
    if (!ok) report(kLogError, "ERROR Failed to execute insert query : %s", statement.c_str());
    return ok;
}

bool PIMSqlite::selectRecordsFromTable(const ColumnMap& conditions, const std::string& op, const std::string& joiner,
                                       const char* table, const char* orderColumn, int orderDirection,
                                       PIMRecordSet& records) {
    if (!table) {
        lastResult = SQLITE_MISUSE;
        return false;
    }
    // The connection's one statement text, kept from query to query: its room is allocated
    // once. Nothing runs another query while this one does (its row callback only collects).
    std::string& statement = selectStatement;
    statement.reserve(256);
    statement = "SELECT ";
    const std::vector<std::string>& names = records.columnNamesView();
    if (names.empty())
        statement += " * ";
    else
        appendJoinedNames(statement, names);
    statement += " FROM ";
    statement += table;
    if (!conditions.empty()) appendWhereClause(statement, conditions, op, joiner);
    if (orderColumn) {
        statement += " ORDER BY ";
        statement += orderColumn;
        statement += orderDirection == 2 ? " DESC " : " ASC ";
    }
    return executeQuery(statement.c_str(), recordSetCallback, &records);
}

bool PIMSqlite::selectRecordsFromTableUnordered(const ColumnMap& conditions, const std::string& op,
                                                const std::string& joiner, const char* table, PIMRecordSet& records) {
    return selectRecordsFromTable(conditions, op, joiner, table, nullptr, 0, records);
}

int PIMSqlite::countCallback(void* intOut, int columnCount, char** values, char**) {
    if (columnCount == 1 && intOut) *static_cast<int*>(intOut) = values[0] ? atoi(values[0]) : 0;
    return 0;
}

int PIMSqlite::mapCallback(void* mapOut, int columnCount, char** values, char** names) {
    ColumnMap* result = static_cast<ColumnMap*>(mapOut);
    if (!result) return 0;
    for (int i = 0; i < columnCount; ++i) {
        auto it = result->find(names[i]);
        if (it != result->end()) it->second = values[i] ? values[i] : "";
    }
    return 0;
}

int PIMSqlite::recordSetCallback(void* recordSet, int columnCount, char** values, char** names) {
    PIMRecordSet* records = static_cast<PIMRecordSet*>(recordSet);
    if (!records) return 0;
    int row = 0;
    records->addRow(row);
    for (int i = 0; i < columnCount; ++i) {
        const char* value = values[i] ? values[i] : "";
        records->setValueForColumn(row, names[i], value);
    }
    return 0;
}

int PIMSqlite::noOpCallback(void*, int, char**, char**) { return 0; }
