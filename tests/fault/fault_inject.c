/* A library preloaded into the built tool (LD_PRELOAD) that makes one chosen call of a C-library
 * function fail, so that the tests see what the tool does when the disk, the system or memory
 * fails it in the middle of a run.
 *
 *   OMBIX_FAULT="name:N[:ERR][,name:N[:ERR]...]"
 *       fail the Nth call (counted from 1) of `name`; "N+" fails the Nth and every later call.
 *       ERR is an errno name (EIO, EACCES, EMFILE, ENOMEM, ENOSPC, EPERM, ECHILD, EINVAL,
 *       ENOENT, EINTR) or number; EIO by default. A failed call returns what the function
 *       returns on failure (-1, NULL) with errno set; a failed readdir returns NULL with errno.
 *   OMBIX_FAULT_LOG=path
 *       appended to when the process ends: one line "count NAME CALLS" for every function
 *       called, and one line "fault NAME N ERR" as each fault is injected. A test learns from it
 *       how many calls a run makes (to sweep them) and whether its fault was reached. A fault
 *       injected while the tool is inside a C library known to crash when memory runs out
 *       carries where: "fault NAME N ERR in:getpw" (glibc's user look-up, getpwuid_r and
 *       getpwnam_r), so that a test can tell such a crash from one of the tool's own by
 *       where the fault happened.
 *
 * Functions: stat lstat fstat fstatat open openat opendir fdopendir readdir read pread write
 * mkdirat unlinkat rename renameat seteuid setegid setgroups waitpid posix_spawn
 * posix_spawn_file_actions_addchdir_np getpwuid_r getpwnam_r (which answer the error itself,
 * with no entry), fcntl (only the commands that set a lock are counted and failed: F_SETLK,
 * F_SETLKW and their open-file forms), and, in the allocation variant of this library (built
 * with OMBIX_FAULT_ALLOC),
 * malloc calloc realloc.
 *
 * Only the process that loaded the library counts and fails calls: it takes itself out of
 * LD_PRELOAD at start-up, so that the programs the tool starts run unhindered.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum {
    F_STAT,
    F_LSTAT,
    F_FSTAT,
    F_FSTATAT,
    F_OPEN,
    F_OPENAT,
    F_OPENDIR,
    F_FDOPENDIR,
    F_READDIR,
    F_READ,
    F_PREAD,
    F_WRITE,
    F_MKDIRAT,
    F_UNLINKAT,
    F_RENAME,
    F_RENAMEAT,
    F_SETEUID,
    F_SETEGID,
    F_SETGROUPS,
    F_WAITPID,
    F_POSIX_SPAWN,
    F_SPAWN_ADDCHDIR,
    F_GETPWUID_R,
    F_GETPWNAM_R,
    F_FCNTL,
    F_MALLOC,
    F_CALLOC,
    F_REALLOC,
    F_COUNT
};

static const char* const kNames[F_COUNT] = {
    "stat",       "lstat",      "fstat",   "fstatat", "open",    "openat",      "opendir",
    "fdopendir",  "readdir",    "read",    "pread",   "write",   "mkdirat",     "unlinkat",
    "rename",     "renameat",   "seteuid", "setegid", "setgroups", "waitpid", "posix_spawn",
    "posix_spawn_file_actions_addchdir_np", "getpwuid_r", "getpwnam_r", "fcntl", "malloc", "calloc", "realloc",
};

#define MAX_RULES 16
struct Rule {
    int fn;
    unsigned long nth;
    int orLater;
    int err;
};

static struct Rule rules[MAX_RULES];
static int ruleCount;
static unsigned long calls[F_COUNT];
static int active;
static char logPath[4096];
static __thread int busy;
/* Set while the tool is inside one of the libraries named in the header; nesting counted. */
static __thread int inUserLookup;

static const struct {
    const char* name;
    int value;
} kErrnos[] = {
    {"EIO", EIO},       {"EACCES", EACCES}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
    {"ENOMEM", ENOMEM}, {"ENOSPC", ENOSPC}, {"EPERM", EPERM},   {"ECHILD", ECHILD},
    {"EINVAL", EINVAL}, {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"ENOTDIR", ENOTDIR},
    {"EAGAIN", EAGAIN}, {"EROFS", EROFS},   {"ELOOP", ELOOP},   {"EDQUOT", EDQUOT},
    {"ENOLCK", ENOLCK},
};

static const char* errnoName(int err) {
    for (size_t i = 0; i < sizeof kErrnos / sizeof kErrnos[0]; ++i)
        if (kErrnos[i].value == err) return kErrnos[i].name;
    return "E?";
}

/* Appends one line to the log with raw system calls, so that logging never counts or fails. */
static void logLine(const char* line) {
    if (!logPath[0]) return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    syscall(SYS_write, fd, line, strlen(line));
    syscall(SYS_close, fd);
}

/* True when this call of `fn` is to fail; `err` is then the errno to give. */
static int shouldFail(int fn, int* err) {
    if (!active || busy) return 0;
    unsigned long n = ++calls[fn];
    for (int i = 0; i < ruleCount; ++i) {
        if (rules[i].fn != fn) continue;
        if (n == rules[i].nth || (rules[i].orLater && n > rules[i].nth)) {
            *err = rules[i].err;
            char line[128];
            snprintf(line, sizeof line, "fault %s %lu %s%s\n", kNames[fn], n, errnoName(*err),
                     inUserLookup ? " in:getpw" : "");
            busy = 1;
            logLine(line);
            busy = 0;
            return 1;
        }
    }
    return 0;
}

static void parseRules(const char* spec) {
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", spec);
    char* save = NULL;
    for (char* item = strtok_r(buf, ",", &save); item && ruleCount < MAX_RULES; item = strtok_r(NULL, ",", &save)) {
        char* name = item;
        char* nth = strchr(name, ':');
        if (!nth) continue;
        *nth++ = '\0';
        char* errText = strchr(nth, ':');
        if (errText) *errText++ = '\0';
        int fn = -1;
        for (int i = 0; i < F_COUNT; ++i)
            if (strcmp(kNames[i], name) == 0) fn = i;
        if (fn < 0) continue;
        struct Rule r = {fn, strtoul(nth, NULL, 10), strchr(nth, '+') != NULL, fn >= F_MALLOC ? ENOMEM : EIO};
        if (errText && *errText) {
            r.err = atoi(errText);
            for (size_t i = 0; i < sizeof kErrnos / sizeof kErrnos[0]; ++i)
                if (strcmp(kErrnos[i].name, errText) == 0) r.err = kErrnos[i].value;
        }
        rules[ruleCount++] = r;
    }
}

/* Removes this library from LD_PRELOAD so that the programs the tool starts do not load it. */
static void leavePreload(void) {
    const char* preload = getenv("LD_PRELOAD");
    if (!preload) return;
    char kept[4096] = "";
    char buf[4096];
    snprintf(buf, sizeof buf, "%s", preload);
    char* save = NULL;
    for (char* item = strtok_r(buf, ": ", &save); item; item = strtok_r(NULL, ": ", &save)) {
        if (strstr(item, "ombix_fault")) continue;
        if (kept[0]) strncat(kept, ":", sizeof kept - strlen(kept) - 1);
        strncat(kept, item, sizeof kept - strlen(kept) - 1);
    }
    if (kept[0])
        setenv("LD_PRELOAD", kept, 1);
    else
        unsetenv("LD_PRELOAD");
}

/* A forked child is not the process under test. */
static void faultForked(void) { active = 0; }

__attribute__((constructor)) static void faultStart(void) {
    busy = 1;
    pthread_atfork(NULL, NULL, faultForked);
    const char* log = getenv("OMBIX_FAULT_LOG");
    if (log) snprintf(logPath, sizeof logPath, "%s", log);
    const char* spec = getenv("OMBIX_FAULT");
    if (spec) parseRules(spec);
    leavePreload();
    busy = 0;
    active = 1;
}

__attribute__((destructor)) static void faultEnd(void) {
    if (!active) return;
    active = 0;
    for (int i = 0; i < F_COUNT; ++i) {
        if (!calls[i]) continue;
        char line[128];
        snprintf(line, sizeof line, "count %s %lu\n", kNames[i], calls[i]);
        logLine(line);
    }
}

#define NEXT(fn)                      \
    static __typeof__(fn)* next_##fn; \
    if (!next_##fn) next_##fn = (__typeof__(fn)*)dlsym(RTLD_NEXT, #fn)
#define FAIL_WITH(fn, value)       \
    do {                           \
        int e_;                    \
        if (shouldFail(fn, &e_)) { \
            errno = e_;            \
            return value;          \
        }                          \
    } while (0)

int stat(const char* path, struct stat* st) {
    NEXT(stat);
    FAIL_WITH(F_STAT, -1);
    return next_stat(path, st);
}

int lstat(const char* path, struct stat* st) {
    NEXT(lstat);
    FAIL_WITH(F_LSTAT, -1);
    return next_lstat(path, st);
}

int fstat(int fd, struct stat* st) {
    NEXT(fstat);
    FAIL_WITH(F_FSTAT, -1);
    return next_fstat(fd, st);
}

int fstatat(int dirFd, const char* path, struct stat* st, int flags) {
    NEXT(fstatat);
    FAIL_WITH(F_FSTATAT, -1);
    return next_fstatat(dirFd, path, st, flags);
}

static mode_t modeArg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    NEXT(open);
    FAIL_WITH(F_OPEN, -1);
    return next_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    NEXT(open64);
    FAIL_WITH(F_OPEN, -1);
    return next_open64(path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    NEXT(openat);
    FAIL_WITH(F_OPENAT, -1);
    return next_openat(dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    NEXT(openat64);
    FAIL_WITH(F_OPENAT, -1);
    return next_openat64(dirFd, path, flags, mode);
}

DIR* opendir(const char* path) {
    NEXT(opendir);
    FAIL_WITH(F_OPENDIR, NULL);
    return next_opendir(path);
}

DIR* fdopendir(int fd) {
    NEXT(fdopendir);
    FAIL_WITH(F_FDOPENDIR, NULL);
    return next_fdopendir(fd);
}

struct dirent* readdir(DIR* dir) {
    NEXT(readdir);
    FAIL_WITH(F_READDIR, NULL);
    return next_readdir(dir);
}

struct dirent64* readdir64(DIR* dir) {
    NEXT(readdir64);
    FAIL_WITH(F_READDIR, NULL);
    return next_readdir64(dir);
}

ssize_t read(int fd, void* buf, size_t size) {
    NEXT(read);
    FAIL_WITH(F_READ, -1);
    return next_read(fd, buf, size);
}

ssize_t pread(int fd, void* buf, size_t size, off_t offset) {
    NEXT(pread);
    FAIL_WITH(F_PREAD, -1);
    return next_pread(fd, buf, size, offset);
}

ssize_t pread64(int fd, void* buf, size_t size, off_t offset) {
    NEXT(pread64);
    FAIL_WITH(F_PREAD, -1);
    return next_pread64(fd, buf, size, offset);
}

static int setsLock(int command) {
    return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}

/* Every command of fcntl takes at most one argument, an integer or a pointer: passed on as one. */
int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    NEXT(fcntl);
    if (setsLock(command)) FAIL_WITH(F_FCNTL, -1);
    return next_fcntl(fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    NEXT(fcntl64);
    if (setsLock(command)) FAIL_WITH(F_FCNTL, -1);
    return next_fcntl64(fd, command, argument);
}

ssize_t write(int fd, const void* buf, size_t size) {
    NEXT(write);
    FAIL_WITH(F_WRITE, -1);
    return next_write(fd, buf, size);
}

int mkdirat(int dirFd, const char* path, mode_t mode) {
    NEXT(mkdirat);
    FAIL_WITH(F_MKDIRAT, -1);
    return next_mkdirat(dirFd, path, mode);
}

int unlinkat(int dirFd, const char* path, int flags) {
    NEXT(unlinkat);
    FAIL_WITH(F_UNLINKAT, -1);
    return next_unlinkat(dirFd, path, flags);
}

int rename(const char* from, const char* to) {
    NEXT(rename);
    FAIL_WITH(F_RENAME, -1);
    return next_rename(from, to);
}

int renameat(int fromFd, const char* from, int toFd, const char* to) {
    NEXT(renameat);
    FAIL_WITH(F_RENAMEAT, -1);
    return next_renameat(fromFd, from, toFd, to);
}

int seteuid(uid_t uid) {
    NEXT(seteuid);
    FAIL_WITH(F_SETEUID, -1);
    return next_seteuid(uid);
}

int setegid(gid_t gid) {
    NEXT(setegid);
    FAIL_WITH(F_SETEGID, -1);
    return next_setegid(gid);
}

int setgroups(size_t count, const gid_t* groups) {
    NEXT(setgroups);
    FAIL_WITH(F_SETGROUPS, -1);
    return next_setgroups(count, groups);
}

pid_t waitpid(pid_t pid, int* status, int options) {
    NEXT(waitpid);
    FAIL_WITH(F_WAITPID, -1);
    return next_waitpid(pid, status, options);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                char* const argv[], char* const envp[]) {
    NEXT(posix_spawn);
    int e;
    if (shouldFail(F_POSIX_SPAWN, &e)) return e; /* posix_spawn returns the error itself */
    return next_posix_spawn(pid, path, actions, attr, argv, envp);
}

int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* path) {
    NEXT(posix_spawn_file_actions_addchdir_np);
    int e;
    if (shouldFail(F_SPAWN_ADDCHDIR, &e)) return e; /* returns the error itself, as posix_spawn */
    return next_posix_spawn_file_actions_addchdir_np(actions, path);
}

/* The libraries a fault may be recorded inside (see the header). */
#include <pwd.h>

/* A failed look-up answers its error, with no entry, as the user database does when it cannot
 * be read (EIO) or memory runs out inside it (ENOMEM). */
int getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size, struct passwd** found) {
    NEXT(getpwuid_r);
    int e;
    if (shouldFail(F_GETPWUID_R, &e)) {
        *found = NULL;
        return e;
    }
    ++inUserLookup;
    int rc = next_getpwuid_r(uid, entry, buffer, size, found);
    --inUserLookup;
    return rc;
}

int getpwnam_r(const char* name, struct passwd* entry, char* buffer, size_t size, struct passwd** found) {
    NEXT(getpwnam_r);
    int e;
    if (shouldFail(F_GETPWNAM_R, &e)) {
        *found = NULL;
        return e;
    }
    ++inUserLookup;
    int rc = next_getpwnam_r(name, entry, buffer, size, found);
    --inUserLookup;
    return rc;
}

#ifdef OMBIX_FAULT_ALLOC
/* glibc's own allocator under its exported internal names: no dlsym, which itself allocates. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);

void* malloc(size_t size) {
    FAIL_WITH(F_MALLOC, NULL);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    FAIL_WITH(F_CALLOC, NULL);
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    FAIL_WITH(F_REALLOC, NULL);
    return __libc_realloc(p, size);
}
#endif
