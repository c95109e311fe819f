/*
 * Exercises the system-fact helpers against the sandbox. osProductVersion is read from a
 * SystemVersion.plist that each test rewrites, and plistStringValue reads top-level plist strings.
 * The file also checks the GUID format and its uniqueness across a fork, and the executable and
 * main-bundle paths inside and outside an .app. Finally it checks the machine name and
 * processIdentity for the test itself, a forked child with a changed name and user, and a process
 * that has ended.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <set>

#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/plist_samples.h"

namespace {

// The fixed path that osProductVersion reads. The tests overwrite it or delete it.
const char kPlistPath[] = "/System/Library/CoreServices/SystemVersion.plist";

// Builds a minimal XML plist whose ProductVersion string is the given text verbatim, so "" yields
// an empty string element.
std::string versionPlist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>ProductName</key><string>macOS</string>\n"
           "<key>ProductVersion</key><string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

struct VersionCase {
    const char* text;
    bool ok;
    // The expected components are compared only when ok is true.
    int64_t major, minor, patch;
};

// Quotes the text so that the empty-version case is visible in failure output.
std::ostream& operator<<(std::ostream& os, const VersionCase& c) { return os << '"' << c.text << '"'; }

class OsProductVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(OsProductVersionTest, ReadsProductVersion) {
    const VersionCase& c = GetParam();
    fixture::writeFile(kPlistPath, versionPlist(c.text));
    // The -1 sentinels show that a failed read leaves the outputs alone.
    int64_t major = -1, minor = -1, patch = -1;
    EXPECT_EQ(platform::osProductVersion(major, minor, patch), c.ok);
    if (c.ok) {
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(patch, c.patch);
    } else {
        EXPECT_EQ(major, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, OsProductVersionTest,
                         ::testing::Values(VersionCase{"14.0", true, 14, 0, 0}, VersionCase{"14.5.1", true, 14, 5, 1},
                                           VersionCase{"11", true, 11, 0, 0}, VersionCase{"10.15.7.1", true, 10, 15, 7},
                                           VersionCase{"", false, 0, 0, 0}, VersionCase{"abc", false, 0, 0, 0}));

TEST(OsProductVersionFileTest, SandboxDefaultIsFourteen) {
    // This test writes no plist, so the sandbox's own file is read. The starting values 0,1,1 show
    // that all three outputs are overwritten.
    int64_t major = 0, minor = 1, patch = 1;
    ASSERT_TRUE(platform::osProductVersion(major, minor, patch));
    EXPECT_EQ(major, 14);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(patch, 0);
}

TEST(OsProductVersionFileTest, MissingOrBrokenFileFails) {
    int64_t major = -1, minor = -1, patch = -1;
    // Truncated XML with an unclosed dict must fail to parse.
    fixture::writeFile(kPlistPath, "<plist><dict><key>ProductVersion</key>");
    EXPECT_FALSE(platform::osProductVersion(major, minor, patch));
    // With the file gone, the read fails as well, and major is still -1 after both failures.
    ASSERT_EQ(unlink(kPlistPath), 0);
    EXPECT_FALSE(platform::osProductVersion(major, minor, patch));
    EXPECT_EQ(major, -1);
}

TEST(PlistStringValueTest, ReadsTopLevelStringsOnly) {
    fixture::writeFile("/tmp/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                       "<key>CFBundleShortVersionString</key><string>6.2.0</string>"
                       "<key>Count</key><integer>3</integer></dict></plist>");
    std::string out = "kept";
    EXPECT_TRUE(platform::plistStringValue("/tmp/Info.plist", "CFBundleShortVersionString", out));
    EXPECT_EQ(out, "6.2.0");
    out = "kept";
    // The key exists but holds an integer, so it is refused; only string values count.
    EXPECT_FALSE(platform::plistStringValue("/tmp/Info.plist", "Count", out));
    EXPECT_FALSE(platform::plistStringValue("/tmp/Info.plist", "Missing", out));
    EXPECT_FALSE(platform::plistStringValue("/tmp/none.plist", "CFBundleShortVersionString", out));
    // Three failed lookups in a row leave the output untouched.
    EXPECT_EQ(out, "kept");
}

TEST(PlistStringValueTest, StringHoldingNulIsRefusedNotFatal) {
    // One string holds a NUL byte. That key is refused, but another key in the same file still
    // reads, so the refusal does not end the parse.
    fixture::writeFile("/tmp/Info.plist", fixture::kBinaryPlistWithNulInString);
    std::string out = "kept";
    EXPECT_FALSE(platform::plistStringValue("/tmp/Info.plist", "CFBundleIdentifier", out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(platform::plistStringValue("/tmp/Info.plist", "CFBundleName", out));
    EXPECT_EQ(out, "Reader");
}

// Enough GUIDs to draw the random bytes from the system several times over.
TEST(UuidTest, UpperCaseRandomVersionFourEightFourFourFourTwelve) {
    std::set<std::string> seen;
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        std::string id = platform::newUuidString();
        // 36 characters: 32 hex digits plus hyphens at offsets 8, 13, 18 and 23.
        ASSERT_EQ(id.size(), 36u);
        for (size_t j = 0; j < id.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                EXPECT_EQ(id[j], '-');
            } else {
                EXPECT_TRUE(isxdigit(static_cast<unsigned char>(id[j])) && !islower(static_cast<unsigned char>(id[j])))
                    << id;
            }
        }
        // Offset 14 is the version digit and offset 19 the variant digit. 8, 9, A or B means the
        // top two bits are 10.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    // Any repeat among the 2000 GUIDs would shrink the set below count.
    EXPECT_EQ(seen.size(), static_cast<size_t>(count));
}

// A forked child draws fresh bytes rather than the parent's next ones.
TEST(UuidTest, ForkedChildDoesNotRepeatTheParentsGuids) {
    platform::newUuidString();  // the parent holds bytes not yet handed out
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // The child draws one GUID, sends it through the pipe and leaves by _exit, so gtest's teardown
    // does not run in the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = platform::newUuidString();
        const ssize_t written = write(pipeEnds[1], id.data(), id.size());
        _exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
    }
    // The parent closes its write end so that read sees end-of-file if the child dies without
    // writing.
    close(pipeEnds[1]);
    char text[64] = {};
    const ssize_t n = read(pipeEnds[0], text, sizeof text - 1);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(n, 36);
    // If the child had reused the parent's buffered bytes, its GUID would equal the parent's next
    // one.
    EXPECT_NE(std::string(text, static_cast<size_t>(n)), platform::newUuidString());
}

TEST(RunningProgramTest, ExecutableAndItsFolderOutsideABundle) {
    std::string exe, bundle;
    ASSERT_TRUE(platform::executablePath(exe));
    EXPECT_NE(exe.find("platform_tests"), std::string::npos);
    ASSERT_TRUE(platform::mainBundlePath(bundle));
    // Outside a bundle, the main bundle path is the folder that holds the executable.
    EXPECT_EQ(bundle, exe.substr(0, exe.find_last_of('/')));
}

TEST(RunningProgramTest, MainBundleOfAnExecutableInsideAnApp) {
    std::string exe;
    ASSERT_TRUE(platform::executablePath(exe));
    // Builds a Probe.app layout, copies the test binary into Contents/MacOS and makes it
    // executable. It then reruns the copy with only PrintMainBundle selected and the variable that
    // enables it.
    fixture::makeDirs("/Applications/Probe.app/Contents/MacOS");
    std::filesystem::copy_file(exe, "/Applications/Probe.app/Contents/MacOS/probe");
    chmod("/Applications/Probe.app/Contents/MacOS/probe", 0755);
    auto r = fixture::run(
        {"/Applications/Probe.app/Contents/MacOS/probe", "--gtest_filter=RunningProgramTest.PrintMainBundle"}, -1, -1,
        {"PRINT_MAIN_BUNDLE=1"});
    // From inside the app, the main bundle is the .app folder three levels above the executable.
    EXPECT_NE(r.out.find("bundle=/Applications/Probe.app\n"), std::string::npos) << r.out;
}

// Helper for the test above, run inside the copied bundle.
TEST(RunningProgramTest, PrintMainBundle) {
    // Skipped in normal runs. It does work only when started by the test above.
    if (getenv("PRINT_MAIN_BUNDLE") == nullptr) GTEST_SKIP();
    std::string bundle;
    ASSERT_TRUE(platform::mainBundlePath(bundle));
    printf("bundle=%s\n", bundle.c_str());
}

TEST(MachineNameTest, UnameGivesAName) {
    std::string name;
    ASSERT_TRUE(platform::machineName(name));
    EXPECT_FALSE(name.empty());
}

// A process as the system knows it: the name it bears (cut to the kept length) and both its
// users, as a set-uid program a user starts has them; one that ended (reaped or not) runs no more.
TEST(ProcessIdentityTest, TellsWhoAProcessIsAndWhenNoneRuns) {
    platform::ProcessIdentity self;
    ASSERT_TRUE(platform::processIdentity(getpid(), self));
    // The test binary runs as root, so both of its users are 0.
    EXPECT_EQ(self.realUser, 0u);
    EXPECT_EQ(self.effectiveUser, 0u);
    EXPECT_EQ(self.name, "platform_tests");
    EXPECT_TRUE(self.isNamed("platform_tests"));
    // isNamed needs the whole name: a shorter prefix or an empty name does not match.
    EXPECT_FALSE(self.isNamed("platform_test"));
    EXPECT_FALSE(self.isNamed(""));

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Flushes buffered output before the fork so the child cannot write it a second time.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child sets a name longer than the kept length, then makes its real user 501 while
        // its effective user stays 0. It reports success through the pipe and waits in pause until
        // killed.
        const bool named = prctl(PR_SET_NAME, "AProgramWithALongName") == 0;
        char c = named && setresuid(501, 0, 0) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    platform::ProcessIdentity other;
    EXPECT_TRUE(platform::processIdentity(child, other));
    EXPECT_EQ(other.realUser, 501u);
    EXPECT_EQ(other.effectiveUser, 0u);
    // Only the first kProcessNameLength characters are kept. isNamed still accepts the full long
    // name but not the short prefix.
    EXPECT_EQ(other.name, std::string("AProgramWithALongName").substr(0, platform::kProcessNameLength));
    EXPECT_TRUE(other.isNamed("AProgramWithALongName"));
    EXPECT_FALSE(other.isNamed("AProgram"));
    kill(child, SIGKILL);
    siginfo_t info;
    // WNOWAIT leaves the killed child unreaped, so processIdentity must already report ESRCH for a
    // process that has ended but not been reaped.
    ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    errno = 0;
    EXPECT_FALSE(platform::processIdentity(child, other)) << "ended, not yet reaped";
    EXPECT_EQ(errno, ESRCH);
    // Reaps the child, after which the same lookup must still fail with ESRCH.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);

    errno = 0;
    EXPECT_FALSE(platform::processIdentity(child, other)) << "ended";
    EXPECT_EQ(errno, ESRCH);
    // Pid 0 is refused as well.
    EXPECT_FALSE(platform::processIdentity(0, other));
}

}  // namespace
