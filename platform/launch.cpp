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

// Linux stand-in: glibc (2.34 on) closes every descriptor from `lowest` up in the child. The
// Mac has no such action: there the attribute flag POSIX_SPAWN_CLOEXEC_DEFAULT closes every
// descriptor the file actions do not name.
int addCloseFrom(posix_spawn_file_actions_t* actions, int lowest) {
    return posix_spawn_file_actions_addclosefrom_np(actions, lowest);
}

// Linux stand-in: the child changes to `folder` before it runs the program. The Mac has the
// same action only from macOS 10.15 on; before that the child is started with fork, chdir and
// execve instead.
int addChangeFolder(posix_spawn_file_actions_t* actions, const std::string& folder) {
    return posix_spawn_file_actions_addchdir_np(actions, folder.c_str());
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
    int prepare(const std::string& workingDir) {
        if (!actionsOk_ || !attrOk_) return ENOMEM;
        int rc = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
        // The tool runs as root with its log files and database open; an engine gets none of them.
        if (rc == 0) rc = addCloseFrom(&actions_, STDERR_FILENO + 1);
        if (rc == 0 && !workingDir.empty()) rc = addChangeFolder(&actions_, workingDir);
        if (rc != 0) return rc;

        // The child starts with a clean signal state whatever the tool blocked or ignored.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        rc = posix_spawnattr_setsigmask(&attr_, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
        if (rc == 0) rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        return rc;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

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

}  // namespace

LaunchResult launch(const std::string& path, const std::vector<std::string>& args, const std::string& workingDir) {
    LaunchResult result;
    if (path.empty()) {
        result.errorNumber = ENOENT;
        return result;
    }

    SpawnSetup setup;
    int rc = setup.prepare(workingDir);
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

    // glibc's posix_spawn reports a failed exec (or chdir) through its result: the child
    // exits at once without running any of this process's code.
    pid_t pid = -1;
    rc = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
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
