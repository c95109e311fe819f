#include "platform/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <new>

extern char** environ;

namespace platform {

namespace {

// Has every descriptor above standard error closed in the child: the tool runs as root with
// its log files and database open, and an engine gets none of them. Adds what it needs to the
// file actions or to the attribute `flags`; returns 0 or an errno.
int closeAboveStandardStreams(posix_spawn_file_actions_t* actions, short& flags) {
#if defined(__APPLE__)
    // The Mac closes at spawn every descriptor the file actions do not name. Standard output
    // and error have their own actions; standard input is named to be kept, when there is one.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    if (fcntl(STDIN_FILENO, F_GETFD) == -1) return 0;
    return posix_spawn_file_actions_addinherit_np(actions, STDIN_FILENO);
#else
    // Linux stand-in: glibc (2.34 on) closes every descriptor from the given one up in the
    // child, and leaves standard input as it is.
    (void)flags;
    return posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
#endif
}

// Owner of the spawn's file actions and attributes, so every return path releases them.
class SpawnSetup {
public:
    SpawnSetup() {
        actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
        attrOk_ = posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (actionsOk_) posix_spawn_file_actions_destroy(&actions_);
        if (attrOk_) posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns 0 or the errno of the first step that failed.
    int prepare() {
        if (!actionsOk_ || !attrOk_) return ENOMEM;
        int rc = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (rc == 0) rc = closeAboveStandardStreams(&actions_, flags);
        if (rc != 0) return rc;

        // The child starts with a clean signal state whatever the tool blocked or ignored.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        rc = posix_spawnattr_setsigmask(&attr_, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
        if (rc == 0) rc = posix_spawnattr_setflags(&attr_, flags);
        return rc;
    }

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attr() { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool actionsOk_ = false;
    bool attrOk_ = false;
};

// Kills and reaps the child `pid` whose wait failed. Only a child not yet reaped is signalled:
// once something else has reaped it, it has ended, and its number may already name an
// unrelated process.
void stopUnwaitedChild(pid_t pid) {
    siginfo_t info;
    int rc;
    do {
        rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

#if defined(__APPLE__)
// Before macOS 10.15 a spawn cannot change folder. A forked child enters the folder and then
// becomes the program through the same file actions and attributes (POSIX_SPAWN_SETEXEC), so
// descriptors and signals are handled as in every other launch. Why it could not do so comes
// back through a pipe, which a successful start closes unwritten.
int forkEnterAndSpawn(pid_t& pid, const char* path, SpawnSetup& setup, const char* workingDir, char* const argv[]) {
    short flags = 0;
    int rc = posix_spawnattr_getflags(setup.attr(), &flags);
    if (rc == 0) rc = posix_spawnattr_setflags(setup.attr(), static_cast<short>(flags | POSIX_SPAWN_SETEXEC));
    if (rc != 0) return rc;
    int report[2];
    if (pipe(report) != 0) return errno;
    if (fcntl(report[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(report[1], F_SETFD, FD_CLOEXEC) != 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }

    const pid_t child = fork();
    if (child == 0) {
        // Between fork and exec: no allocation, no lock, nothing but system calls.
        int error =
            chdir(workingDir) == 0 ? posix_spawn(nullptr, path, setup.actions(), setup.attr(), argv, environ) : errno;
        if (error == 0) error = ECHILD;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return forkError;
    }

    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    const int readError = errno;
    close(report[0]);
    if (n == 0) {
        pid = child;
        return 0;
    }
    // The child did not become the program, or how it went cannot be learnt: it is stopped
    // and reaped here, and the launch fails.
    stopUnwaitedChild(child);
    if (n < 0) return readError;
    return n == sizeof error && error != 0 ? error : EIO;
}
#endif

// Starts the prepared program in `workingDir` (the current folder when empty). Returns 0 with
// the child in `pid`, or the errno of a start that failed (an exec or a change of folder
// included), leaving no child behind.
int spawnIn(pid_t& pid, const char* path, SpawnSetup& setup, const std::string& workingDir, char* const argv[]) {
    if (workingDir.empty()) return posix_spawn(&pid, path, setup.actions(), setup.attr(), argv, environ);
#if defined(__APPLE__)
    // The Mac changes folder as a file action from macOS 10.15 on.
    if (__builtin_available(macOS 10.15, *)) {
        const int rc = posix_spawn_file_actions_addchdir_np(setup.actions(), workingDir.c_str());
        if (rc == ENOMEM) throw std::bad_alloc();  // the action list is this process's memory
        return rc != 0 ? rc : posix_spawn(&pid, path, setup.actions(), setup.attr(), argv, environ);
    }
    return forkEnterAndSpawn(pid, path, setup, workingDir.c_str(), argv);
#else
    // Linux stand-in: glibc (2.29 on) changes folder as a file action, the last before exec.
    const int rc = posix_spawn_file_actions_addchdir_np(setup.actions(), workingDir.c_str());
    // The action list is this process's memory (the folder's name is copied into it): the
    // program is not to blame.
    if (rc == ENOMEM) throw std::bad_alloc();
    return rc != 0 ? rc : posix_spawn(&pid, path, setup.actions(), setup.attr(), argv, environ);
#endif
}

}  // namespace

LaunchResult launch(const std::string& path, const std::vector<std::string>& args, const std::string& workingDir) {
    LaunchResult result;
    if (path.empty()) {
        result.errorNumber = ENOENT;
        return result;
    }

    SpawnSetup setup;
    int rc = setup.prepare();
    // The spawn's own lists are this process's memory: the program is not to blame.
    if (rc == ENOMEM) throw std::bad_alloc();
    if (rc != 0) {
        result.errorNumber = rc;
        return result;
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Text the tool has buffered must reach its output before, and only once.
    std::cout.flush();
    std::fflush(nullptr);

    pid_t pid = -1;
    rc = spawnIn(pid, path.c_str(), setup, workingDir, argv.data());
    if (rc != 0) {
        result.errorNumber = rc;
        return result;
    }

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        // The child was started but its end cannot be learnt: it counts as not run to its end,
        // and is stopped rather than left running beside the next engine.
        result.errorNumber = errno;
        result.waitFailed = true;
        stopUnwaitedChild(pid);
        return result;
    }

    result.started = true;
    if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.status = WTERMSIG(status);
    } else {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace platform
