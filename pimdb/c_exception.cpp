#include "pimdb/c_exception.h"

CException::CException(const std::string& message, int code) : code(code), message(message) {}

CException::CException(int code) : code(code) {}

CException::~CException() = default;
