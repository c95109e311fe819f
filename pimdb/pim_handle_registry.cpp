#include "pimdb/pim_handle_registry.h"

#include <cstring>

#include "pimdb/pim_api.h"
#include "utils/string_utils.h"

PIMHandleContext::PIMHandleContext() : communicator(new PIMWrapper::PIMDBCommunicator()) {}

PIMHandleContext::~PIMHandleContext() {
    communicator->close();
    communicator.reset();
    callerStrings.clear();
}

PIMStatus PIMHandleContext::openDatabase(int create) { return communicator->initialize(create); }

void PIMHandleContext::copyOutString(const std::string& text, char** out) {
    char* copy = nullptr;
    copyToNewCString(text, &copy);
    // Owned from the moment it is made: the list may need memory to take it.
    std::unique_ptr<char[]> owned(copy);
    callerStrings.push_back(std::move(owned));
    if (out) *out = copy;
}

PIMHandleRegistry& PIMHandleRegistry::getInstance() {
    static PIMHandleRegistry registry;
    return registry;
}

PIMStatus PIMHandleRegistry::createHandle(int create, char** handle) {
    std::string guid;
    StringUtils::createGUID(guid);
    Entry entry;
    entry.text.reset(new char[guid.size() + 1]);
    memcpy(entry.text.get(), guid.c_str(), guid.size() + 1);
    entry.context.reset(new PIMHandleContext());
    // On failure the entry's destructor closes the connection, which also removes a file
    // that this open created.
    PIMStatus status = entry.context->openDatabase(create);
    if (status != kPIMSuccess) return status;
    char* key = entry.text.get();
    entries.emplace(key, std::move(entry));
    if (handle) *handle = key;
    return kPIMSuccess;
}

PIMHandleContext* PIMHandleRegistry::find(const char* handle) const {
    auto it = entries.find(handle);
    return it == entries.end() ? nullptr : it->second.context.get();
}

bool PIMHandleRegistry::contains(const char* handle) const { return entries.count(handle) != 0; }

void PIMHandleRegistry::remove(const char* handle) {
    auto it = entries.find(handle);
    if (it == entries.end()) return;
    // Close and free the context before the text that keys it.
    it->second.context.reset();
    entries.erase(it);
}
