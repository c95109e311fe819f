#include "logging/log_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/safe_dir.h"

namespace orlo {

LogStream::~LogStream() { close(); }

bool LogStream::openAppendAt(int dirFd, const std::string& name, bool& created) {
    close();
    created = false;
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const char* leaf = name.c_str();
    // Read access is only for the roll-over's copy; a file this process may only write is
    // still written (its roll-over copy then fails and the file is kept as it is).
    auto openAt = [dirFd, leaf](int flags, mode_t mode) {
        int fd = ::openat(dirFd, leaf, O_RDWR | flags, mode);
        if (fd < 0 && errno == EACCES) fd = ::openat(dirFd, leaf, O_WRONLY | flags, mode);
        return fd;
    };
    // Two rounds: the file may vanish between the exclusive create and the plain open.
    for (int round = 0; round < 2; ++round) {
        int fd = openAt(O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            // O_NONBLOCK keeps a planted FIFO from hanging us; the type check below refuses it.
            fd = openAt(O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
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
            if (created) unlinkat(dirFd, leaf, 0);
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
    return platform::writeAll(fd_, text);
}

void LogStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace orlo
