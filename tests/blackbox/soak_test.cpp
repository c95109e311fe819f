// Many instances of the tool started at once against one machine: exactly one runs its
// uninstall while the others are turned away with exit code 5, and once every instance has
// ended no single-instance semaphore set is left in the system.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const int kInstanceLockProjectId = 0x4c06a4;
const int kInstances = 32;
const int kRounds = 3;
const std::string kEngines = "/tmp/engines.log";
const std::string kGate = "/tmp/engine.gate";
const std::string kOutFolder = "/tmp/soak";

std::string exitLine(int code) {
    return "\nOmbixUninstaller exiting with Return Code (" + std::to_string(code) + ")\n";
}

const std::string kRefused = "Another instance of OmbixUninstaller is already running.\n" + exitLine(5);
const std::string kRemoved = "Uninstalling (ZPHO/25.0/macuniversal)\n" + std::string(50, '*') +
                             "\nRemoved Products:\n        (ZPHO/25.0/macuniversal)\n" + exitLine(0);

bool instanceLockSetExists() { return semget(ftok("/tmp", kInstanceLockProjectId), 0, 0) != -1; }

// The installer engine: records its run, then waits until the gate opens.
void makeGatedEngine() { fixture::makeFakeEngine(fixture::kQZBoxSetup, 0, kEngines, 0755, kGate); }

struct Instance {
    pid_t pid = -1;
    std::string outPath;
    int exitCode = -1;
};

// Forks `count` children that wait together on one pipe, then execs them all at once; returns
// when they have been let go.
std::vector<Instance> startTogether(int count, const std::vector<std::string>& args) {
    fixture::makeDirs(kOutFolder);
    int start[2];
    if (pipe(start) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{fixture::toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> rawArgv;
    for (std::string& a : argv) rawArgv.push_back(&a[0]);
    rawArgv.push_back(nullptr);

    std::vector<Instance> instances(count);
    fflush(nullptr);
    for (int i = 0; i < count; ++i) {
        instances[i].outPath = kOutFolder + "/out." + std::to_string(i);
        const int out = open(instances[i].outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) throw std::runtime_error("cannot open " + instances[i].outPath);
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            close(start[1]);
            char c;
            while (read(start[0], &c, 1) < 0 && errno == EINTR) {}
            close(start[0]);
            dup2(out, 1);
            dup2(out, 2);
            const int devNull = open("/dev/null", O_RDONLY);
            if (devNull >= 0) dup2(devNull, 0);
            execv(rawArgv[0], rawArgv.data());
            _exit(127);
        }
        close(out);
        instances[i].pid = pid;
    }
    close(start[0]);
    close(start[1]);  // every child reads end-of-file now and execs
    return instances;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Waits for `count` of the instances to end, recording each exit code.
void waitForEnds(std::vector<Instance>& instances, int count) {
    for (int ended = 0; ended < count;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
        }
        for (Instance& instance : instances) {
            if (instance.pid == pid) {
                instance.exitCode = exitCodeOf(status);
                ++ended;
            }
        }
    }
}

TEST(SoakTest, ManyInstancesAtOnceRunExactlyOneAndLeaveNoLockSet) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fixture::buildFixtureMachine("", kEngines);
        makeGatedEngine();
        ASSERT_FALSE(instanceLockSetExists());

        std::vector<Instance> instances;
        {
            fixture::EngineGate gate(kGate);
            instances = startTogether(kInstances, {"--products=ZPHO"});
            // The one that runs is held in its engine, so every other instance overlaps it and
            // ends first.
            waitForEnds(instances, kInstances - 1);
            gate.open();
            waitForEnds(instances, 1);
        }

        std::map<int, int> codes;
        for (const Instance& instance : instances) {
            ++codes[instance.exitCode];
            const std::string out = fixture::readFile(instance.outPath);
            if (instance.exitCode == 0) {
                EXPECT_EQ(out, kRemoved);
            } else {
                EXPECT_EQ(out, kRefused) << "exit code " << instance.exitCode;
            }
        }
        EXPECT_EQ(codes[0], 1);
        EXPECT_EQ(codes[5], kInstances - 1);
        EXPECT_EQ(fixture::readEngineRuns(kEngines).size(), 1u);
        EXPECT_FALSE(instanceLockSetExists());
        fixture::removeTree(kEngines);
    }
}

}  // namespace
