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

    // A product's stored launch path ("AppLaunch") as first read through this handle.
    struct LaunchPathRead {
        bool held = false;
        std::string sapCode;
        std::string version;
        PIMProcessorFamily family = 3;
        PIMStatus status = 0;
        char* value = nullptr;  // one of this handle's caller strings
    };
    // From now on the first answer (found or not) to a read of a product's launch path is kept
    // and given again to the later reads of the same product: for a handle that describes one
    // product, whose install-folder checks and launch path each read that value. No other
    // read is ever kept.
    void keepLaunchPathReads() { keepsLaunchPathReads = true; }
    // The kept read, or null when this handle does not keep it.
    LaunchPathRead* launchPathRead() { return keepsLaunchPathReads ? &launchPath : nullptr; }

    // The place behind the last kPIMUnreadableFile answered through this handle, and its errno.
    void noteUnreadable(const std::string& path, int error) {
        unreadablePath_ = path;
        unreadableError_ = error;
    }
    const std::string& unreadablePath() const { return unreadablePath_; }
    int unreadableError() const { return unreadableError_; }

private:
    std::unique_ptr<PIMWrapper::PIMDBCommunicator> communicator;
    std::vector<std::unique_ptr<char[]>> callerStrings;
    bool keepsLaunchPathReads = false;
    LaunchPathRead launchPath;
    std::string unreadablePath_;
    int unreadableError_ = 0;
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
