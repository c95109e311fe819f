// The built tool on an installation database that opens but cannot be read through: one table's
// page overwritten (the usual kind of damage, header and schema intact), or a lock taken by
// another process while the products are being described. A read that fails is never taken for
// a product that is not there: nothing is listed or removed, and the run says why.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;

const std::string kEngines = "/tmp/engines.log";
const std::string kUnreadableDatabase =
    "The installation database /Library/Application Support/Ombix/caps/qzpim.db cannot be read: it is damaged or "
    "is not a database. Nothing was listed or removed.\n";
// A lock another process holds is no damage: the run says it is locked.
const std::string kLockedDatabase =
    "The installed products cannot be found: /Library/Application Support/Ombix/caps/qzpim.db cannot be read: it is "
    "locked by another process. Nothing was listed or removed.\n";

// Overwrites the root pages of `table` and of its indexes (a query may read either) with bytes
// that are no b-tree page; the file header and the schema page stay as they were, so the
// database still opens. Returns the new bytes of the file, "" when the table is not there.
std::string damageTablePages(const std::string& path, const std::string& table) {
    const std::vector<std::string> roots =
        fixture::querySql(path, "SELECT rootpage FROM sqlite_master WHERE tbl_name = '" + table + "'");
    const std::vector<std::string> pageSize = fixture::querySql(path, "PRAGMA page_size");
    if (roots.empty() || pageSize.size() != 1) return "";
    const size_t size = std::stoul(pageSize[0]);
    std::string bytes = fixture::readFile(path);
    for (const std::string& root : roots) {
        const size_t offset = (std::stoul(root) - 1) * size;
        if (offset == 0 || offset + size > bytes.size()) return "";
        bytes.replace(offset, size, std::string(size, '\xA5'));
    }
    fixture::writeFile(path, bytes);
    return bytes;
}

struct TableCase {
    const char* table;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.table; }

class DamagedTableTest : public ::testing::TestWithParam<TableCase> {};

// Each table the listing reads: damaged, it ends every command with the message and exit 1,
// runs no removal engine and leaves the file as it was.
TEST_P(DamagedTableTest, EndsEveryCommandAsUnreadable) {
    fixture::buildFixtureMachine("", kEngines);
    const std::string path = fixture::pimDatabasePath();
    const std::string damaged = damageTablePages(path, GetParam().table);
    ASSERT_FALSE(damaged.empty());

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--list"}, {"--list", "--format=XML"}, {"--all"}, {"--products=ZPHO"}, {"--products=QPRO"}}) {
        const fixture::RunResult result = fixture::runTool(args);
        EXPECT_EQ(result.out, expectedConsole(kUnreadableDatabase, "", 1)) << args[0];
        EXPECT_EQ(result.exitCode, 1) << args[0];
    }
    EXPECT_TRUE(fixture::readEngineRuns(kEngines).empty());
    EXPECT_EQ(fixture::readFile(path), damaged);
}

const TableCase kTables[] = {
    {"product_installation_info"},
    {"product_installation_meta_info"},
    {"product_reference_info"},
    {"package_installation_info"},
};

INSTANTIATE_TEST_SUITE_P(Tables, DamagedTableTest, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.table; });

// ---------------------------------------------------------------------------------------------
// A lock taken by another process while the products are described

// The NUL-terminated text at `address` in process `pid`, at most 4096 bytes; "" when it cannot
// be read (the system call argument was no address).
std::string textAt(pid_t pid, uint64_t address) {
    std::string text;
    char chunk[256];
    while (address != 0 && text.size() < 4096) {
        struct iovec local = {chunk, sizeof chunk};
        struct iovec remote = {reinterpret_cast<void*>(address), sizeof chunk};
        const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) break;
        const char* end = std::find(chunk, chunk + n, '\0');
        text.append(chunk, static_cast<size_t>(end - chunk));
        if (end != chunk + n) return text;
        address += static_cast<uint64_t>(n);
    }
    return "";
}

// Runs the built tool with `args` under ptrace, stopping it at its first system call that names
// one of `paths`; `atStop` runs then, while the tool stands still. Standard output and the exit
// code come back; `stopped` tells whether the stop was reached.
fixture::RunResult runToolStoppingAt(const std::vector<std::string>& args, const std::vector<std::string>& paths,
                                     const std::function<void()>& atStop, bool& stopped) {
    stopped = false;
    const std::string outPath = "/tmp/traced-tool.out";
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDWR);
        if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0 || dup2(in, 2) < 0) _exit(126);
        // LeakSanitizer cannot stop the world of a traced process; a sanitized build still
        // looks for leaks in every untraced run of the tool.
        if (const char* options = getenv("ASAN_OPTIONS")) {
            setenv("ASAN_OPTIONS", (std::string(options) + ":detect_leaks=0").c_str(), 1);
        }
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        raise(SIGSTOP);
        std::vector<char*> argv{const_cast<char*>(OMBIX_TOOL_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
    int signal = 0;
    for (;;) {
        if (ptrace(stopped ? PTRACE_CONT : PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(signal)) != 0) break;
        signal = 0;
        if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // Exec and other ptrace events are ours; every real signal goes on to the tool.
            if (WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != SIGSTOP) signal = WSTOPSIG(status);
            continue;
        }
        struct __ptrace_syscall_info info = {};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY)
            continue;
        for (int a = 0; a < 2 && !stopped; ++a) {
            const std::string named = textAt(pid, info.entry.args[a]);
            if (std::find(paths.begin(), paths.end(), named) == paths.end()) continue;
            stopped = true;
            atStop();
        }
    }
    while (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        if (waitpid(pid, &status, 0) < 0) break;
    }
    fixture::RunResult result;
    result.out = fixture::readFile(outPath);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

// An exclusive lock on the database, held from `take` until the object goes.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::string& path) : path_(path) {}
    ~ExclusiveLock() {
        if (db_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
        }
    }
    bool take() {
        return sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
               sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

// The lock is taken when the tool first looks at a product's install folder: the product list
// has been read, and the product's own reads, and those of the products after it, are still to
// come. They fail once the busy retries are spent, and the run ends as unreadable rather than
// listing (or removing) the products it happened to read before.
TEST(LockTakenDuringTheRunTest, EndsTheRunAsUnreadable) {
    const std::vector<std::string> installFolders = {"/Applications/Ombix Phozo 2025",
                                                     "/Applications/Ombix Illumo 2024", "/Applications/Ombix Legacy"};
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--list"}, {"--all"}}) {
        fixture::buildFixtureMachine("", kEngines);
        const std::string path = fixture::pimDatabasePath();
        const std::string original = fixture::readFile(path);
        bool stopped = false;
        bool taken = false;
        {
            ExclusiveLock lock(path);
            const fixture::RunResult result = runToolStoppingAt(
                args, installFolders, [&] { taken = lock.take(); }, stopped);
            ASSERT_TRUE(stopped) << args[0];
            ASSERT_TRUE(taken) << args[0];
            EXPECT_EQ(result.out, expectedConsole(kLockedDatabase, "", 1)) << args[0];
            EXPECT_EQ(result.exitCode, 1) << args[0];
        }
        EXPECT_TRUE(fixture::readEngineRuns(kEngines).empty()) << args[0];
        EXPECT_EQ(fixture::readFile(path), original) << args[0];
        fixture::removeTree(kEngines);
    }
}

}  // namespace
