// A folder swapped for a link between any two steps of a walk: the walk's step hook lets the
// test make the swap at exactly one step, for every step in turn. The walk must then fail
// and nothing may appear where the link points.
#include "platform/safe_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/tool_console.h"

namespace {

const std::string kBase = "/tmp/swap";
const std::string kElsewhere = kBase + "/elsewhere";

// Which step of the walk to swap, counted over the components the test owns.
int stepToSwap = -1;
int stepsSeen = 0;
const std::set<std::string> kOwnComponents = {"real", "a", "b", "c"};

// Moves the entry aside (when there is one) and puts a link to kElsewhere in its place.
void swapForLink(int dirFd, const std::string& name, bool) {
    if (kOwnComponents.count(name) == 0) return;
    if (stepsSeen++ != stepToSwap) return;
    renameat(dirFd, name.c_str(), dirFd, (name + ".moved").c_str());
    ASSERT_EQ(0, symlinkat(kElsewhere.c_str(), dirFd, name.c_str()));
}

struct Walk {
    const char* name;
    // The walk under test, run on the folders below kBase.
    std::function<platform::UniqueFd()> run;
};

void PrintTo(const Walk& w, std::ostream* os) { *os << w.name; }

class WalkSwapTest : public ::testing::TestWithParam<Walk> {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { platform::setWalkStepHook(nullptr); }
    static void reset() {
        platform::setWalkStepHook(nullptr);
        fixture::removeTree(kBase);
        fixture::makeDirs(kBase + "/real/a");
        fixture::makeDirs(kElsewhere);
    }
};

TEST_P(WalkSwapTest, ASwapAtAnyStepIsRefusedAndNothingIsMadeThroughTheLink) {
    // A clean walk first: it succeeds, and tells how many steps there are to swap at.
    stepToSwap = -1;
    stepsSeen = 0;
    platform::setWalkStepHook(swapForLink);
    ASSERT_TRUE(GetParam().run().valid());
    const int steps = stepsSeen;
    ASSERT_GE(steps, 3);

    for (int step = 0; step < steps; ++step) {
        reset();
        stepToSwap = step;
        stepsSeen = 0;
        platform::setWalkStepHook(swapForLink);
        errno = 0;
        EXPECT_FALSE(GetParam().run().valid()) << "swap at step " << step;
        EXPECT_EQ(ELOOP, errno) << "swap at step " << step;
        EXPECT_TRUE(fixture::folderEntries(kElsewhere).empty()) << "swap at step " << step;
    }
}

const Walk kWalks[] = {
    {"FromTheRootMaking", [] { return platform::openDir(kBase + "/real/a/b/c", platform::noLinks().making(0755)); }},
    {"FromTheRootOpening",
     [] {
         fixture::makeDirs(kBase + "/real/a/b/c");
         return platform::openDir(kBase + "/real/a/b/c", platform::noLinks());
     }},
    {"FromAFolderMaking",
     [] {
         platform::UniqueFd base = platform::openDir(kBase, platform::noLinks());
         return platform::openDirAt(base.get(), "real/a/b/c", platform::noLinks().making(0755));
     }},
    {"FromAFolderOpening",
     [] {
         fixture::makeDirs(kBase + "/real/a/b/c");
         platform::UniqueFd base = platform::openDir(kBase, platform::noLinks());
         return platform::openDirAt(base.get(), "real/a/b/c");
     }},
};

INSTANTIATE_TEST_SUITE_P(Walks, WalkSwapTest, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<Walk>& info) { return std::string(info.param.name); });

TEST(WalkAtTest, MakesBelowTheGivenFolderOnlyAndTellsWhatItMade) {
    fixture::removeTree(kBase);
    fixture::makeDirs(kBase + "/real");
    platform::UniqueFd base = platform::openDir(kBase + "/real", platform::noLinks());
    ASSERT_TRUE(base.valid());
    const platform::WalkRules making = platform::noLinks().making(0700);
    platform::WalkResult walked;
    platform::UniqueFd made = platform::openDirAt(base.get(), "x/y", making, &walked);
    ASSERT_TRUE(made.valid());
    EXPECT_TRUE(walked.madeLast);
    struct stat st;
    ASSERT_EQ(0, stat((kBase + "/real/x/y").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_TRUE(platform::openDirAt(base.get(), "x/y", making, &walked).valid());
    EXPECT_FALSE(walked.madeLast);
    // An empty path is the folder itself; ".." never leaves it.
    EXPECT_TRUE(platform::openDirAt(base.get(), "").valid());
    errno = 0;
    EXPECT_FALSE(platform::openDirAt(base.get(), "x/../..").valid());
    EXPECT_EQ(EINVAL, errno);
}

// A folder made in a user's home becomes theirs only while it is the empty folder just made.
// Between the make and the open the user can rename anything in their folder: a root-owned
// folder of theirs swapped in then stays root's, with whatever it holds.
const std::string kHome = "/Users/tester";
const uid_t kTester = 501;
const gid_t kStaff = 20;

void swapInRootsFolder(int dirFd, const std::string& name, bool made) {
    if (!made || name != "Logs") return;
    ASSERT_EQ(0, renameat(dirFd, "Logs", dirFd, "Logs.made"));
    ASSERT_EQ(0, renameat(dirFd, "RootsFolder", dirFd, "Logs"));
}

class InheritingOwnerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fixture::removeTree(kHome + "/Library");
        for (const std::string& folder : {kHome, kHome + "/Library"}) {
            fixture::makeDirs(folder, 0755);
            ASSERT_EQ(0, chown(folder.c_str(), kTester, kStaff));
        }
    }
    void TearDown() override { platform::setWalkStepHook(nullptr); }
};

TEST_P(InheritingOwnerTest, ARootOwnedFolderSwappedInIsNeverGivenToTheUser) {
    const bool holdsFiles = GetParam();
    fixture::makeDirs(kHome + "/Library/RootsFolder", 0700);
    if (holdsFiles) fixture::writeFile(kHome + "/Library/RootsFolder/data", "root's", 0600);
    platform::UniqueFd home = platform::openDir(kHome, platform::noLinks());
    ASSERT_TRUE(home.valid());
    platform::setWalkStepHook(swapInRootsFolder);
    platform::UniqueFd logs =
        platform::openDirAt(home.get(), "Library/Logs", platform::noLinks().making(0700).inheritingOwner());
    platform::setWalkStepHook(nullptr);
    // The walk goes on in the folder it found, which is root's and stays so.
    ASSERT_TRUE(logs.valid());
    struct stat opened, st;
    ASSERT_EQ(0, fstat(logs.get(), &opened));
    ASSERT_EQ(0, lstat((kHome + "/Library/Logs").c_str(), &st));
    EXPECT_TRUE(platform::sameFile(opened, st)) << "the swap should have happened";
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0u, st.st_gid);
    EXPECT_EQ(0700u, st.st_mode & 07777);
    if (holdsFiles) {
        ASSERT_EQ(0, lstat((kHome + "/Library/Logs/data").c_str(), &st));
        EXPECT_EQ(0u, st.st_uid);
    }

    // Without the swap, the folder made is the user's.
    fixture::removeTree(kHome + "/Library/Logs");
    logs = platform::openDirAt(home.get(), "Library/Logs", platform::noLinks().making(0700).inheritingOwner());
    ASSERT_TRUE(logs.valid());
    ASSERT_EQ(0, fstat(logs.get(), &st));
    EXPECT_EQ(kTester, st.st_uid);
    EXPECT_EQ(kStaff, st.st_gid);
}

INSTANTIATE_TEST_SUITE_P(Swaps, InheritingOwnerTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "HoldingFiles" : "Empty");
});

// Root's link at a name, and beside it a user's link to what root keeps to itself. Whoever
// can rename in the folder exchanges the two entries over and over (renameat2 with
// RENAME_EXCHANGE) while root reads through the name: a read must never go through the user's
// link, however the exchanges fall between the walk's looks at the link. In a folder of the
// user's, root's link is not followed at all; in one only root can change (where the
// exchanges stand in for a change the folder's judgement cannot see), the text followed is
// the text of the link that was judged.
struct ExchangeCase {
    const char* name;
    uid_t folderOwner;
    bool rootsLinkOpens;  // whether an open that finds root's link there follows it
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class LinkExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(LinkExchangeTest, NoOpenEverReadsThroughTheUsersLink) {
    const ExchangeCase& c = GetParam();
    const std::string base = "/Library/Exchange";
    fixture::removeTree(base);
    fixture::makeDirs(base + "/store", 0755);
    fixture::writeFile(base + "/store/list", "stored", 0644);
    fixture::makeDirs(base + "/private", 0700);
    fixture::writeFile(base + "/private/list", "private", 0600);
    const std::string folder = base + "/bundle";
    fixture::makeDirs(folder, 0755);
    ASSERT_EQ(0, chown(folder.c_str(), c.folderOwner, 20));
    const std::string name = folder + "/Info.plist";
    const std::string other = folder + "/Swap";
    ASSERT_EQ(0, symlink((base + "/store/list").c_str(), name.c_str()));
    ASSERT_EQ(0, symlink((base + "/private/list").c_str(), other.c_str()));
    ASSERT_EQ(0, lchown(other.c_str(), 501, 20));

    std::atomic<bool> stop(false);
    std::atomic<long> exchanges(0);
    std::thread exchanger([&] {
        while (!stop.load()) {
            if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) ++exchanges;
        }
    });
    const int kTries = 20000;
    int throughRoots = 0, throughUsers = 0;
    for (int i = 0; i < kTries; ++i) {
        platform::UniqueFd file = platform::openFile(name, platform::rootsLinks());
        std::string bytes;
        if (!file || !platform::readAll(file.get(), bytes, 100)) continue;
        if (bytes == "private")
            ++throughUsers;
        else if (bytes == "stored")
            ++throughRoots;
    }
    stop = true;
    exchanger.join();
    EXPECT_GT(exchanges.load(), 0);
    EXPECT_EQ(0, throughUsers) << "of " << kTries << " opens, with " << exchanges.load() << " exchanges";
    if (!c.rootsLinkOpens) {
        EXPECT_EQ(0, throughRoots);
    }

    // Without the exchanges, with root's link back at the name, it opens as the case says.
    struct stat st;
    ASSERT_EQ(0, lstat(name.c_str(), &st));
    if (st.st_uid != 0) {
        ASSERT_EQ(0, renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE));
    }
    errno = 0;
    platform::UniqueFd file = platform::openFile(name, platform::rootsLinks());
    EXPECT_EQ(c.rootsLinkOpens, file.valid());
    if (!c.rootsLinkOpens) {
        EXPECT_EQ(ELOOP, errno);
    }
    fixture::removeTree(base);
}

INSTANTIATE_TEST_SUITE_P(Folders, LinkExchangeTest,
                         ::testing::Values(ExchangeCase{"InAUsersFolder", 501, false},
                                           ExchangeCase{"InAFolderOnlyRootChanges", 0, true}),
                         [](const ::testing::TestParamInfo<ExchangeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
