/*
 * Repairs the process state the tool inherits: standard descriptors that are closed, SIGCHLD's
 * action, the blocked-signal mask and SIGPIPE's action.
 */
#include "uninstaller/start_up.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

void openMissingStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only a descriptor that F_GETFD reports as EBADF counts as closed; an open one, or any
        // other failure, is left as it is.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as those below it are open by now.
        int opened = open("/dev/null", O_RDWR);
        // When "/dev/null" cannot be opened, this and every later descriptor stay closed.
        if (opened < 0) return;
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void resetInheritedSignals() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);

    sigset_t none;
    sigemptyset(&none);
    // An empty set as the whole mask unblocks every signal that arrived blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void ignoreBrokenPipe() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}
