#include "pimdb/sqlite_private_copy.h"

#include <pthread.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pimdb {

namespace {

// SQLite calls everything below from its own frames: nothing here throws or uses the C++
// allocator, and memory refused is SQLITE_NOMEM.

const char kVfsName[] = "pimdb-private-copy";

// One file's bytes, shared by its copy and the SQLite files open on it.
struct Buffer {
    unsigned char* data;
    sqlite3_int64 size;
    sqlite3_int64 capacity;
    int refs;
};

Buffer* newBuffer(const char* bytes, size_t size) {
    auto* buffer = static_cast<Buffer*>(std::calloc(1, sizeof(Buffer)));
    if (buffer == nullptr) return nullptr;
    if (size > 0) {
        buffer->data = static_cast<unsigned char*>(std::malloc(size));
        if (buffer->data == nullptr) {
            std::free(buffer);
            return nullptr;
        }
        std::memcpy(buffer->data, bytes, size);
    }
    buffer->size = static_cast<sqlite3_int64>(size);
    buffer->capacity = buffer->size;
    buffer->refs = 1;
    return buffer;
}

void unref(Buffer* buffer) {
    if (buffer == nullptr || --buffer->refs > 0) return;
    std::free(buffer->data);
    std::free(buffer);
}

// The files of a copy by the name SQLite gives them: the database's, then the names SQLite
// makes from it for its journal and its WAL.
enum Role { kMain, kJournal, kWal, kRoles };
const char* const kSuffixes[kRoles] = {"", "-journal", "-wal"};

struct Slot {
    bool used;
    char name[40];
    Buffer* files[kRoles];
};
// A run opens the database once at a time; a few at once are allowed for.
const int kSlots = 16;
Slot slots[kSlots];
unsigned long long nextCopy = 0;
pthread_mutex_t slotsMutex = PTHREAD_MUTEX_INITIALIZER;

struct SlotsLock {
    SlotsLock() { pthread_mutex_lock(&slotsMutex); }
    ~SlotsLock() { pthread_mutex_unlock(&slotsMutex); }
    SlotsLock(const SlotsLock&) = delete;
    SlotsLock& operator=(const SlotsLock&) = delete;
};

// The slot and role `name` stands for; false for a name of no copy. Under slotsMutex.
bool findFile(const char* name, Slot*& slot, Role& role) {
    if (name == nullptr) return false;
    for (Slot& candidate : slots) {
        if (!candidate.used) continue;
        const size_t length = std::strlen(candidate.name);
        if (std::strncmp(name, candidate.name, length) != 0) continue;
        for (int r = 0; r < kRoles; ++r) {
            if (std::strcmp(name + length, kSuffixes[r]) == 0) {
                slot = &candidate;
                role = static_cast<Role>(r);
                return true;
            }
        }
    }
    return false;
}

struct File {
    sqlite3_file base;
    Buffer* buffer;
};

Buffer* bufferOf(sqlite3_file* file) { return reinterpret_cast<File*>(file)->buffer; }

int closeFile(sqlite3_file* file) {
    SlotsLock lock;
    unref(bufferOf(file));
    reinterpret_cast<File*>(file)->buffer = nullptr;
    return SQLITE_OK;
}

int readFile(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    const Buffer* buffer = bufferOf(file);
    sqlite3_int64 available = buffer->size > offset ? buffer->size - offset : 0;
    if (available > amount) available = amount;
    if (available > 0) std::memcpy(out, buffer->data + offset, static_cast<size_t>(available));
    if (available == amount) return SQLITE_OK;
    std::memset(static_cast<char*>(out) + available, 0, static_cast<size_t>(amount - available));
    return SQLITE_IOERR_SHORT_READ;
}

int writeFile(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
    Buffer* buffer = bufferOf(file);
    const sqlite3_int64 end = offset + amount;
    if (end > buffer->capacity) {
        sqlite3_int64 capacity = buffer->capacity > 0 ? buffer->capacity : 4096;
        while (capacity < end) capacity *= 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(buffer->data, static_cast<size_t>(capacity)));
        if (grown == nullptr) return SQLITE_IOERR_NOMEM;
        buffer->data = grown;
        buffer->capacity = capacity;
    }
    if (offset > buffer->size) std::memset(buffer->data + buffer->size, 0, static_cast<size_t>(offset - buffer->size));
    std::memcpy(buffer->data + offset, bytes, static_cast<size_t>(amount));
    if (end > buffer->size) buffer->size = end;
    return SQLITE_OK;
}

int truncateFile(sqlite3_file* file, sqlite3_int64 size) {
    Buffer* buffer = bufferOf(file);
    if (size < buffer->size) buffer->size = size;
    return SQLITE_OK;
}

int syncFile(sqlite3_file*, int) { return SQLITE_OK; }

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    *size = bufferOf(file)->size;
    return SQLITE_OK;
}

// Nobody but this connection can reach a copy: every lock is granted, and nobody else ever
// holds one, so a journal left in the copy is one that no writer is still filling.
int lockFile(sqlite3_file*, int) { return SQLITE_OK; }

int checkReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}

int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }

int sectorSize(sqlite3_file*) { return 4096; }

int deviceCharacteristics(sqlite3_file*) { return 0; }

// Version 1: no shared memory, which is why a copy's connection locks exclusively (SQLite then
// keeps a WAL's index in its own memory).
const sqlite3_io_methods kMethods = {
    1,        closeFile,         readFile,    writeFile,  truncateFile,          syncFile, fileSize, lockFile,
    lockFile, checkReservedLock, fileControl, sectorSize, deviceCharacteristics, nullptr,  nullptr,  nullptr,
    nullptr,  nullptr,           nullptr,  // no shared memory, no mapping
};

sqlite3_vfs* systemVfs = nullptr;

int openFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    Buffer* buffer = nullptr;
    if (name == nullptr) {
        // A temporary file of SQLite's own: memory of its own, gone with its close.
        buffer = newBuffer(nullptr, 0);
        if (buffer == nullptr) return SQLITE_NOMEM;
    } else {
        SlotsLock lock;
        Slot* slot = nullptr;
        Role role = kMain;
        if (!findFile(name, slot, role)) return SQLITE_CANTOPEN;
        if (slot->files[role] == nullptr) {
            if ((flags & SQLITE_OPEN_CREATE) == 0) return SQLITE_CANTOPEN;
            slot->files[role] = newBuffer(nullptr, 0);
            if (slot->files[role] == nullptr) return SQLITE_NOMEM;
        }
        buffer = slot->files[role];
        ++buffer->refs;
    }
    reinterpret_cast<File*>(file)->buffer = buffer;
    file->pMethods = &kMethods;
    if (outFlags != nullptr) *outFlags = flags;
    return SQLITE_OK;
}

int deleteFile(sqlite3_vfs*, const char* name, int) {
    SlotsLock lock;
    Slot* slot = nullptr;
    Role role = kMain;
    if (findFile(name, slot, role)) {
        unref(slot->files[role]);
        slot->files[role] = nullptr;
    }
    return SQLITE_OK;
}

// As the system's layer answers: an empty file counts as none.
int accessFile(sqlite3_vfs*, const char* name, int flags, int* result) {
    SlotsLock lock;
    Slot* slot = nullptr;
    Role role = kMain;
    const Buffer* buffer = findFile(name, slot, role) ? slot->files[role] : nullptr;
    *result = buffer != nullptr && (flags != SQLITE_ACCESS_EXISTS || buffer->size > 0);
    return SQLITE_OK;
}

int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    if (std::snprintf(out, static_cast<size_t>(size), "%s", name) >= size) return SQLITE_CANTOPEN;
    return SQLITE_OK;
}

// Randomness, sleep and time are the system layer's.
int randomness(sqlite3_vfs*, int size, char* out) { return systemVfs->xRandomness(systemVfs, size, out); }
int sleepFor(sqlite3_vfs*, int microseconds) { return systemVfs->xSleep(systemVfs, microseconds); }
int currentTime(sqlite3_vfs*, double* now) { return systemVfs->xCurrentTime(systemVfs, now); }
int lastError(sqlite3_vfs*, int size, char* out) {
    return systemVfs->xGetLastError ? systemVfs->xGetLastError(systemVfs, size, out) : 0;
}

sqlite3_vfs vfs = {
    1,           static_cast<int>(sizeof(File)),
    512,         nullptr,
    kVfsName,    nullptr,
    openFile,    deleteFile,
    accessFile,  fullPathname,
    nullptr,     nullptr,
    nullptr,     nullptr,
    randomness,  sleepFor,
    currentTime, lastError,
    nullptr,     nullptr,
    nullptr,     nullptr,
};

pthread_mutex_t registerMutex = PTHREAD_MUTEX_INITIALIZER;
bool registered = false;

int registerOnce() {
    pthread_mutex_lock(&registerMutex);
    int rc = SQLITE_OK;
    if (!registered) {
        rc = sqlite3_initialize();
        if (rc == SQLITE_OK) {
            systemVfs = sqlite3_vfs_find(nullptr);
            rc = systemVfs == nullptr ? SQLITE_ERROR : sqlite3_vfs_register(&vfs, 0);
        }
        registered = rc == SQLITE_OK;
    }
    pthread_mutex_unlock(&registerMutex);
    return rc;
}

}  // namespace

PrivateCopy::~PrivateCopy() { release(); }

int PrivateCopy::open(const PrivateCopyFiles& files, sqlite3** db) {
    *db = nullptr;
    release();
    const int registeredResult = registerOnce();
    if (registeredResult != SQLITE_OK) return registeredResult;
    char name[sizeof(Slot::name)];
    {
        SlotsLock lock;
        int free = -1;
        for (int i = 0; i < kSlots && free < 0; ++i)
            if (!slots[i].used) free = i;
        if (free < 0) return SQLITE_FULL;
        Slot& slot = slots[free];
        slot.files[kMain] = newBuffer(files.database.data(), files.database.size());
        slot.files[kJournal] = files.hasJournal ? newBuffer(files.journal.data(), files.journal.size()) : nullptr;
        slot.files[kWal] = files.hasWal ? newBuffer(files.wal.data(), files.wal.size()) : nullptr;
        if (slot.files[kMain] == nullptr || (files.hasJournal && slot.files[kJournal] == nullptr) ||
            (files.hasWal && slot.files[kWal] == nullptr)) {
            for (Buffer*& buffer : slot.files) {
                unref(buffer);
                buffer = nullptr;
            }
            return SQLITE_NOMEM;
        }
        std::snprintf(slot.name, sizeof slot.name, "/private-copy-%llu", nextCopy++);
        std::memcpy(name, slot.name, sizeof name);
        slot.used = true;
        slot_ = free;
    }
    int rc = sqlite3_open_v2(name, db, SQLITE_OPEN_READWRITE, kVfsName);
    if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    return rc;
}

void PrivateCopy::release() {
    if (slot_ < 0) return;
    SlotsLock lock;
    Slot& slot = slots[slot_];
    for (Buffer*& buffer : slot.files) {
        unref(buffer);
        buffer = nullptr;
    }
    slot.used = false;
    slot_ = -1;
}

}  // namespace pimdb
