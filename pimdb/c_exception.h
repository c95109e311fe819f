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
        kUnreadableFile = 106,   // message: what could not be looked at, and why (unreadableFile)
        kNotFound = 111,
    };

    CException(const std::string& message, int code);
    explicit CException(int code);
    ~CException() override;

    // what() is deliberately std::exception's own: the detail lives in `message`.

    int code;
    std::string message;
};

// The failure to look at something the installed products are found from (a folder, a bundle's
// Info.plist or executable, an install folder): "PATH cannot be read: REASON". Only "does not
// exist" means a product is absent; this ends the building of the products document. ENOMEM is
// no fault of the place: std::bad_alloc is thrown instead.
CException unreadableFile(const std::string& path, int error);
