#include "logging/log_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orlo {

LogStream::~LogStream() { close(); }

bool LogStream::openAppend(const std::string& path, bool& created) {
    close();
    created = false;
    // Two rounds: the file may vanish between the exclusive create and the plain open.
    for (int round = 0; round < 2; ++round) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            // O_NONBLOCK keeps a planted FIFO from hanging us; the type check below refuses it.
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                if (errno == ENOENT) continue;
                return false;
            }
        } else {
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            ::close(fd);
            if (created) unlink(path.c_str());
            created = false;
            errno = EPERM;
            return false;
        }
        int fl = fcntl(fd, F_GETFL);
        if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        fd_ = fd;
        return true;
    }
    return false;
}

bool LogStream::write(const std::string& text) {
    if (fd_ < 0) return false;
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void LogStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace orlo
