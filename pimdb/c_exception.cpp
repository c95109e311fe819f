#include "pimdb/c_exception.h"

#include <cerrno>
#include <cstring>
#include <new>

CException::CException(const std::string& message, int code) : code(code), message(message) {}

CException::CException(int code) : code(code) {}

CException::~CException() = default;

CException unreadableFile(const std::string& path, int error) {
    // A look that failed for want of memory says nothing about the place looked at.
    if (error == ENOMEM) throw std::bad_alloc();
    return CException(path + " cannot be read: " + std::strerror(error), CException::kUnreadableFile);
}
