#include "pimdb/c_exception.h"

#include <cstring>

CException::CException(const std::string& message, int code) : code(code), message(message) {}

CException::CException(int code) : code(code) {}

CException::~CException() = default;

CException unreadableFile(const std::string& path, int error) {
    return CException(path + " cannot be read: " + std::strerror(error), CException::kUnreadableFile);
}
