// What stands behind a database handle string: the process-wide registry of handles and the
// per-handle context that owns the communicator and the strings copied out for callers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pimdb/pim_db_communicator.h"
#include "pimdb/pim_types.h"

class PIMHandleContext {
public:
    PIMHandleContext();
    // Closes the communicator's connection, destroys it, then frees the caller strings.
    ~PIMHandleContext();
    PIMHandleContext(const PIMHandleContext&) = delete;
    PIMHandleContext& operator=(const PIMHandleContext&) = delete;

    // Returns the communicator's initialize status.
    PIMStatus openDatabase(int create);
    PIMWrapper::PIMDBCommunicator* getCommunicator() { return communicator.get(); }
    std::vector<std::unique_ptr<char[]>>& getStringList() { return callerStrings; }

    // Copies `text` into a new array owned by this handle and stores it in `out`.
    void copyOutString(const std::string& text, char** out);

private:
    std::unique_ptr<PIMWrapper::PIMDBCommunicator> communicator;
    std::vector<std::unique_ptr<char[]>> callerStrings;
};

// Handles are told apart by the address of their text, never by the text itself.
class PIMHandleRegistry {
public:
    static PIMHandleRegistry& getInstance();

    // Opens the database behind a new handle; on 0 stores the handle in `handle`, else
    // returns the open's status, registers nothing and leaves `handle` untouched.
    PIMStatus createHandle(int create, char** handle);
    // Returns the handle's context, or null for an unknown handle.
    PIMHandleContext* find(const char* handle) const;
    bool contains(const char* handle) const;
    // Closes and frees everything of the handle; an unknown handle is ignored.
    void remove(const char* handle);

private:
    struct Entry {
        std::unique_ptr<char[]> text;
        std::unique_ptr<PIMHandleContext> context;
    };
    PIMHandleRegistry() = default;

    std::map<const char*, Entry> entries;
};
