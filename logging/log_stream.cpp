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
    // Read access is only for the roll-over's copy; a file this process may only write is
    // still written (its roll-over copy then fails and the file is kept as it is). A new file
    // is made for its owner alone: the target gives it its owner and mode once it is made.
    auto openAt = [dirFd, &name](int flags) {
        platform::UniqueFd fd =
            platform::openFileAt(dirFd, name, O_RDWR | O_APPEND | flags, 0600, 0, platform::HardLinks::kSingle);
        if (!fd && errno == EACCES)
            fd = platform::openFileAt(dirFd, name, O_WRONLY | O_APPEND | flags, 0600, 0, platform::HardLinks::kSingle);
        return fd;
    };
    // Two rounds: the file may vanish between the exclusive create and the plain open.
    for (int round = 0; round < 2; ++round) {
        platform::UniqueFd fd = openAt(O_CREAT | O_EXCL);
        if (fd) {
            created = true;
        } else if (errno == EEXIST) {
            fd = openAt(0);
            if (!fd && errno == ENOENT) continue;
        }
        if (!fd) {
            // A file of another kind or one with a second name is refused alike.
            if (errno == EINVAL || errno == EMLINK) errno = EPERM;
            return false;
        }
        fd_ = fd.release();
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
