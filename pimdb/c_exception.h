// The one exception type of the installation database's product side; it never leaves the
// subsystem: the document builder turns it back into an integer result.
#pragma once

#include <exception>
#include <string>

class CException : public std::exception {
public:
    enum : int {
        kNotThrownOtherException = 101,  // returned, not thrown, when another exception type ended the work
        kInvalidArgument = 103,
        kDatabaseFailure = 105,  // message: the PIMStatus as decimal text
        kNotFound = 111,
    };

    CException(const std::string& message, int code);
    explicit CException(int code);
    ~CException() override;

    // what() is deliberately std::exception's own: the detail lives in `message`.

    int code;
    std::string message;
};
