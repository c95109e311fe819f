// Shared pieces of the fuzz targets: report sinks that format and drop every record, an
// in-memory file for readers that only take a path, and argv made from fuzz bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/log_sinks.h"

namespace fuzzsupport {

// Formats the record as a real sink would, so a format string built from input shows up.
inline int formatAndDrop(int, const char*, const char*, const char*, const char*, const char* format, ...) {
    if (format == nullptr) return 0;
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return 0;
}

// Sends the utilities' reports through formatAndDrop; call once per process.
inline void installUtilitySinks() { setLogSinks(&formatAndDrop, nullptr); }

// A file that lives in memory only, reachable by a path: the fuzzer never writes to a disk.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("fuzz-input", 0)) {
        if (fd_ < 0) {
            perror("memfd_create");
            abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the content with the bytes; returns the path that reads them.
    const std::string& hold(const uint8_t* data, size_t size) {
        if (ftruncate(fd_, 0) != 0 || (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))) {
            perror("memory file");
            abort();
        }
        return path_;
    }

    int fd() const { return fd_; }

private:
    int fd_;
    std::string path_;
};

// The bytes cut at NUL into arguments, after a fixed argv[0]: what a shell could hand over.
inline std::vector<std::string> argumentsOf(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"OmbixUninstaller"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) args.push_back(current);
    return args;
}

}  // namespace fuzzsupport
