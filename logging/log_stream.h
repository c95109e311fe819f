// The open log file of a target: an append-only descriptor that is never opened through a
// link and is checked on the descriptor itself.
#pragma once

#include <string>

namespace orlo {

class LogStream {
public:
    LogStream() = default;
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // Opens the file `name` in the folder `dirFd` for appending (and reading, so that the
    // roll-over copies the very file the target writes), creating it when missing. Refuses
    // (false, errno set) a symbolic link at the name and anything but a regular file with
    // one link. `created` tells whether this call made the file, with mode 0600: its owner and
    // mode are the caller's to give.
    bool openAppendAt(int dirFd, const std::string& name, bool& created);
    // Appends `text` in one write; false when not open or the write fails.
    bool write(const std::string& text);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace orlo
