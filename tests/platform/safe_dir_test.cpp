/*
 * Tests cover the platform walks openDir, openDirAt, openParent and openFile under the rule sets
 * noLinks, asNamed, rootsLinks and judgedForRoot. They check the descriptor, errno and the
 * WalkResult each walk fills in. They also cover writeNewFileAt's all-or-nothing placement,
 * makeDirExclusiveAt, listFolder, nextDataRun, path splitting and joining, UniqueFd and the errno
 * classifiers. Each SafeDirTest rebuilds a fresh tree under /tmp/safedir, and some tests build
 * their own trees elsewhere. Tests that chdir return to "/", and tests that install a walk step
 * hook clear it after the call.
 */
#include "platform/safe_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "platform/path_split.h"
#include "tests/fixtures/failing_new.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

// Every SafeDirTest removes and rebuilds everything below this path, so the tests share nothing
// inside it.
const std::string kBase = "/tmp/safedir";

class SafeDirTest : public ::testing::Test {
protected:
    // Each test starts with real/inner, an empty elsewhere, and "link" pointing at elsewhere. The
    // tests that go through "link" rely on its target being a folder.
    void SetUp() override {
        fixture::removeTree(kBase);
        fixture::makeDirs(kBase + "/real/inner");
        fixture::makeDirs(kBase + "/elsewhere");
        ASSERT_EQ(0, symlink((kBase + "/elsewhere").c_str(), (kBase + "/link").c_str()));
    }
};

TEST_F(SafeDirTest, OpensAFolderAndRefusesALinkOnTheWay) {
    EXPECT_TRUE(platform::openDir(kBase + "/real/inner", platform::noLinks()).valid());
    // Doubled slashes, "." and a trailing slash all collapse to the same folder. Only ".." is
    // refused, as the cases below show.
    EXPECT_TRUE(platform::openDir(kBase + "//real/./inner/", platform::noLinks()).valid());

    struct Case {
        std::string path;
        int error;
    };
    // Expected errno for each path: a link gives ELOOP whether it is the last or a middle
    // component, a missing folder gives ENOENT, and ".." or a relative path gives EINVAL under
    // plain noLinks.
    const Case cases[] = {
        {kBase + "/link", ELOOP},          {kBase + "/link/x", ELOOP}, {kBase + "/missing", ENOENT},
        {kBase + "/real/../real", EINVAL}, {"relative/path", EINVAL},
    };
    for (const Case& c : cases) {
        // errno is cleared first, so a value left by an earlier call cannot make the errno check
        // pass.
        errno = 0;
        EXPECT_FALSE(platform::openDir(c.path, platform::noLinks()).valid()) << c.path;
        EXPECT_EQ(c.error, errno) << c.path;
    }
}

TEST_F(SafeDirTest, MakesMissingFoldersButNeverThroughALink) {
    // making(0700) lets the walk create missing folders. madeLast reports whether this call
    // created the final folder.
    const platform::WalkRules making = platform::noLinks().making(0700);
    platform::WalkResult made;
    platform::UniqueFd fd = platform::openDir(kBase + "/real/a/b", making, &made);
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(made.madeLast);
    struct stat st;
    ASSERT_EQ(0, fstat(fd.get(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // The path already exists on this second call, so madeLast goes false. Only the flag is
    // checked; the returned descriptor is dropped.
    platform::openDir(kBase + "/real/a/b", making, &made);
    EXPECT_FALSE(made.madeLast);

    // The "link" component stops the walk before anything is made, so nothing appears in elsewhere
    // even with making on.
    EXPECT_FALSE(platform::openDir(kBase + "/link/made", making).valid());
    EXPECT_FALSE(fixture::exists(kBase + "/elsewhere/made"));
}

TEST_F(SafeDirTest, ParentAndLeaf) {
    std::string leaf;
    // openParent returns the folder that holds the last component and stores that component in
    // leaf. A trailing slash is ignored ("inner/" gives "inner"). A ".." leaf, a link on the way
    // and "/" (which has no leaf) are all refused.
    EXPECT_TRUE(platform::openParent(kBase + "/real/file.txt", leaf, platform::noLinks()).valid());
    EXPECT_EQ("file.txt", leaf);
    EXPECT_TRUE(platform::openParent(kBase + "/real/inner/", leaf, platform::noLinks()).valid());
    EXPECT_EQ("inner", leaf);
    EXPECT_FALSE(platform::openParent(kBase + "/link/file.txt", leaf, platform::noLinks()).valid());
    EXPECT_FALSE(platform::openParent(kBase + "/real/..", leaf, platform::noLinks()).valid());
    EXPECT_FALSE(platform::openParent("/", leaf, platform::noLinks()).valid());
}

// A file path handed over relative or absolute: its folder walked without links, or, named by
// the one who runs the program, with them.
TEST_F(SafeDirTest, GivenAndNamedParents) {
    struct stat real, opened;
    ASSERT_EQ(0, stat((kBase + "/real").c_str(), &real));
    std::string leaf;
    platform::UniqueFd dir =
        platform::openParent(kBase + "/real/file.txt", leaf, platform::noLinks().acceptingRelative());
    ASSERT_TRUE(dir.valid());
    EXPECT_EQ("file.txt", leaf);
    ASSERT_EQ(0, chdir(kBase.c_str()));
    dir = platform::openParent("real/file.txt", leaf, platform::noLinks().acceptingRelative());
    ASSERT_TRUE(dir.valid());
    ASSERT_EQ(0, fstat(dir.get(), &opened));
    EXPECT_TRUE(platform::sameFile(real, opened));
    // A bare name's parent is the working folder itself, and the whole name becomes the leaf.
    dir = platform::openParent("bare.txt", leaf, platform::noLinks().acceptingRelative());
    EXPECT_TRUE(dir.valid());
    EXPECT_EQ("bare.txt", leaf);
    errno = 0;
    EXPECT_FALSE(platform::openParent("link/file.txt", leaf, platform::noLinks().acceptingRelative()).valid());
    EXPECT_EQ(ELOOP, errno);
    EXPECT_FALSE(platform::openParent("real/..", leaf, platform::noLinks().acceptingRelative()).valid());
    EXPECT_TRUE(platform::openParent("link/file.txt", leaf, platform::asNamed()).valid());
    EXPECT_TRUE(platform::openParent(kBase + "/link/file.txt", leaf, platform::asNamed()).valid());
    EXPECT_FALSE(platform::openParent(kBase + "/real/..", leaf, platform::asNamed()).valid());
    // Returning to "/" keeps later tests from resolving relative paths inside a tree that the next
    // SetUp deletes.
    ASSERT_EQ(0, chdir("/"));
}

// The unguarded copy's destination: made exclusively when missing, else opened as it is.
TEST_F(SafeDirTest, NamedFileForWritingMakesOrOpensWithoutTruncating) {
    bool created = false;
    // The named path goes through "link", so the file is made in elsewhere. created is set because
    // this call made the file, and O_NONBLOCK is clear on the returned descriptor.
    platform::UniqueFd out = platform::openNamedFileForWriting(kBase + "/link/new", 0600, created);
    ASSERT_TRUE(out.valid());
    EXPECT_TRUE(created);
    EXPECT_EQ(0, fcntl(out.get(), F_GETFL) & O_NONBLOCK);
    ASSERT_TRUE(platform::writeAll(out.get(), "kept"));
    // The same file is reopened by its real path: created is false and "kept" survives, so an
    // existing file is not truncated.
    out = platform::openNamedFileForWriting(kBase + "/elsewhere/new", 0600, created);
    ASSERT_TRUE(out.valid());
    EXPECT_FALSE(created);
    EXPECT_EQ("kept", fixture::readFile(kBase + "/elsewhere/new"));
    ASSERT_EQ(0, mkfifo((kBase + "/real/fifo").c_str(), 0600));
    errno = 0;
    // A FIFO with no reader is refused with ENXIO instead of waiting for one. A folder is refused
    // with EISDIR.
    EXPECT_FALSE(platform::openNamedFileForWriting(kBase + "/real/fifo", 0600, created).valid());  // no hang
    EXPECT_EQ(ENXIO, errno);
    EXPECT_FALSE(platform::openNamedFileForWriting(kBase + "/real", 0600, created).valid());
    EXPECT_EQ(EISDIR, errno);
}

// A file of data, a hole, and data again, read run by run.
TEST_F(SafeDirTest, DataRunsSkipAHoleOrCountAllAsData) {
    platform::UniqueFd fd(open((kBase + "/real/sparse").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    // 4 << 20 is 4194304. Data lies at [0, 4096) and at [4194304, 4198400), so size is 4198400,
    // with a hole in between.
    const off_t kHoleEnd = 4 << 20;
    ASSERT_EQ(4096, pwrite(fd.get(), std::string(4096, 'a').data(), 4096, 0));
    ASSERT_EQ(4096, pwrite(fd.get(), std::string(4096, 'b').data(), 4096, kHoleEnd));
    const uint64_t size = static_cast<uint64_t>(kHoleEnd) + 4096;
    uint64_t begin = 0, end = 0;
    // nextDataRun(fd, from, size, begin, end) stores the next run of data at or after from. The
    // first run begins at 0 and ends between 4096 and kHoleEnd, since a file system may round a
    // hole. If end equals size, no hole was kept and the test skips.
    platform::nextDataRun(fd.get(), 0, size, begin, end);
    EXPECT_EQ(0u, begin);
    if (end == size) GTEST_SKIP() << "this file system keeps no holes";
    EXPECT_GE(end, 4096u);
    EXPECT_LE(end, static_cast<uint64_t>(kHoleEnd));
    // Starting from the first run's end, the next run begins inside the hole or at its end and
    // runs to size.
    platform::nextDataRun(fd.get(), end, size, begin, end);
    EXPECT_LE(begin, static_cast<uint64_t>(kHoleEnd));
    EXPECT_GT(begin, 0u);
    EXPECT_EQ(size, end);
    // Asked from size itself, begin comes back as size: no data is left.
    platform::nextDataRun(fd.get(), size, size, begin, end);
    EXPECT_EQ(size, begin);
}

TEST_F(SafeDirTest, OpensOnlyRegularFilesAndNeverFollowsTheLastLink) {
    platform::UniqueFd dir = platform::openDir(kBase + "/real", platform::noLinks());
    ASSERT_TRUE(dir.valid());
    fixture::writeFile(kBase + "/elsewhere/target", "secret");
    ASSERT_EQ(0, symlink((kBase + "/elsewhere/target").c_str(), (kBase + "/real/ln").c_str()));
    ASSERT_EQ(0, mkfifo((kBase + "/real/fifo").c_str(), 0600));

    // The leaf must be a regular file reached without a link. A link to a regular file, a FIFO
    // (refused without hanging), a folder and a name containing a slash are all refused.
    EXPECT_FALSE(platform::openFileAt(dir.get(), "ln", O_RDONLY).valid());
    EXPECT_FALSE(platform::openFileAt(dir.get(), "fifo", O_RDONLY).valid());  // no hang
    EXPECT_FALSE(platform::openFileAt(dir.get(), "inner", O_RDONLY).valid());
    EXPECT_FALSE(platform::openFileAt(dir.get(), "a/b", O_RDONLY).valid());

    // The flags and mode pass through, so O_CREAT|O_EXCL makes a new file. The descriptor comes
    // back blocking, ready for writeAll.
    platform::UniqueFd file = platform::openFileAt(dir.get(), "new", O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(0, fcntl(file.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(platform::writeAll(file.get(), std::string("hello")));
    EXPECT_EQ("hello", fixture::readFile(kBase + "/real/new"));
}

TEST_F(SafeDirTest, SingleLinkRefusesAFileWithAnotherName) {
    platform::UniqueFd dir = platform::openDir(kBase + "/real", platform::noLinks());
    ASSERT_TRUE(dir.valid());
    fixture::writeFile(kBase + "/real/one", "x");
    fixture::writeFile(kBase + "/real/two", "y");
    // "two" gets a second name in elsewhere, so its link count is 2 while "one" keeps a count of
    // 1.
    ASSERT_EQ(0, link((kBase + "/real/two").c_str(), (kBase + "/elsewhere/second").c_str()));
    EXPECT_TRUE(platform::openFileAt(dir.get(), "one", O_RDONLY, 0, 0, platform::HardLinks::kSingle).valid());
    EXPECT_TRUE(platform::openFileAt(dir.get(), "two", O_RDONLY).valid());
    errno = 0;
    // With HardLinks::kSingle a file that has another name fails with EMLINK. The default accepts
    // the same file. isRefusedShape classes EMLINK as a refusal of the file's shape.
    EXPECT_FALSE(platform::openFileAt(dir.get(), "two", O_RDONLY, 0, 0, platform::HardLinks::kSingle).valid());
    EXPECT_EQ(EMLINK, errno);
    EXPECT_TRUE(platform::isRefusedShape(EMLINK));
}

// A path the program was handed is opened as named, links and all, with the same checks.
TEST_F(SafeDirTest, NamedFileFollowsLinksButOpensOnlyARegularFile) {
    fixture::writeFile(kBase + "/elsewhere/target", "named");
    ASSERT_EQ(0, mkfifo((kBase + "/real/fifo").c_str(), 0600));
    // asNamed follows "link" on the way and returns a blocking descriptor for elsewhere/target.
    platform::UniqueFd file = platform::openFile(kBase + "/link/target", platform::asNamed());
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(0, fcntl(file.get(), F_GETFL) & O_NONBLOCK);
    std::string text;
    ASSERT_TRUE(platform::readAll(file.get(), text, 100));
    EXPECT_EQ("named", text);
    struct Case {
        std::string path;
        int error;
    };
    // Under asNamed a FIFO gives EINVAL, unlike openNamedFileForWriting's ENXIO above. A folder
    // gives EISDIR and a missing name gives ENOENT.
    const Case cases[] = {{kBase + "/real/fifo", EINVAL}, {kBase + "/real", EISDIR}, {kBase + "/missing", ENOENT}};
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_FALSE(platform::openFile(c.path, platform::asNamed()).valid()) << c.path;  // no hang on the FIFO
        EXPECT_EQ(c.error, errno) << c.path;
    }
}

// Each test holds an open descriptor of real in dir. at() builds the same entry's absolute path,
// used for checks by name.
class NewFileTest : public SafeDirTest {
protected:
    void SetUp() override {
        SafeDirTest::SetUp();
        dir = platform::openDir(kBase + "/real", platform::noLinks());
        ASSERT_TRUE(dir.valid());
    }
    std::string at(const std::string& name) const { return kBase + "/real/" + name; }
    // What the folder holds besides "inner": no working file may be left in it.
    std::vector<std::string> entries() const {
        std::vector<std::string> names = fixture::folderEntries(kBase + "/real");
        // "inner" is dropped so that only what writeNewFileAt left behind remains. Sorting makes
        // the comparison independent of directory order.
        names.erase(std::remove(names.begin(), names.end(), "inner"), names.end());
        std::sort(names.begin(), names.end());
        return names;
    }
    platform::UniqueFd dir;
};

TEST_F(NewFileTest, PutsTheWholeFileInPlaceOrLeavesTheNameAsItWas) {
    using platform::Placement;
    // existing, fillFails, ok, error and after describe the starting state, the fill's outcome and
    // what the call and the name must show afterwards.
    struct Case {
        const char* name;
        Placement placement;
        bool existing;  // "old" holds the name before
        bool fillFails;
        bool ok;
        int error;
        const char* after;  // what the name holds afterwards; nullptr when missing
    };
    // kReplace overwrites an existing name and leaves the old content when the fill fails.
    // kLinkNew and kInPlace refuse a taken name with EEXIST. After every failure, no working file
    // remains, and the name holds what it held before or nothing.
    const Case cases[] = {
        {"replace new", Placement::kReplace, false, false, true, 0, "new"},
        {"replace existing", Placement::kReplace, true, false, true, 0, "new"},
        {"replace, fill fails", Placement::kReplace, true, true, false, EIO, "old"},
        {"replace missing, fill fails", Placement::kReplace, false, true, false, EIO, nullptr},
        {"link new", Placement::kLinkNew, false, false, true, 0, "new"},
        {"link onto a taken name", Placement::kLinkNew, true, false, false, EEXIST, "old"},
        {"link, fill fails", Placement::kLinkNew, false, true, false, EIO, nullptr},
        {"in place", Placement::kInPlace, false, false, true, 0, "new"},
        {"in place onto a taken name", Placement::kInPlace, true, false, false, EEXIST, "old"},
        {"in place, fill fails", Placement::kInPlace, false, true, false, EIO, nullptr},
    };
    for (const Case& c : cases) {
        // All cases share one folder, so the name is reset each time.
        fixture::removeTree(at("file"));
        if (c.existing) fixture::writeFile(at("file"), "old");
        platform::NewFile how;
        how.placement = c.placement;
        // The fill writes "new" and sets errno to EIO before returning. A failing case therefore
        // expects writeNewFileAt to hand EIO back to the caller.
        bool ok = platform::writeNewFileAt(dir.get(), "file", how, [&c](int fd) {
            if (!platform::writeAll(fd, std::string("new"))) return false;
            errno = EIO;
            return !c.fillFails;
        });
        // errno is kept at once, since the EXPECT macros below may change it.
        const int error = errno;
        EXPECT_EQ(c.ok, ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(c.error, error) << c.name;
        }
        if (c.after == nullptr) {
            EXPECT_FALSE(fixture::exists(at("file"))) << c.name;
            EXPECT_TRUE(entries().empty()) << c.name;
        } else {
            EXPECT_EQ(c.after, fixture::readFile(at("file"))) << c.name;
            // A single entry named "file" shows that no working file was left beside the result.
            EXPECT_EQ(std::vector<std::string>{"file"}, entries()) << c.name;
        }
    }
}

TEST_F(NewFileTest, ReplacesALinkAtTheNameAndSetsTheModeAskedFor) {
    fixture::writeFile(kBase + "/elsewhere/target", "precious");
    // A link already stands at the target name and points at a file that must not change.
    ASSERT_EQ(0, symlink((kBase + "/elsewhere/target").c_str(), at("file").c_str()));
    platform::NewFile how;
    how.mode = 0644;
    how.exactMode = true;
    // Under umask 077, exactMode must still give exactly 0644. The old mask is restored right
    // after the call so it does not reach later tests.
    const mode_t old = umask(077);
    const bool ok = platform::writeNewFileAt(dir.get(), "file", how, std::string("new"));
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(0, lstat(at("file").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    // The link was replaced by a regular file, not written through, so the target keeps
    // "precious".
    EXPECT_EQ("precious", fixture::readFile(kBase + "/elsewhere/target"));

    // A link in place of the working name is never written through.
    how.placement = platform::Placement::kLinkNew;
    // With kLinkNew and the working name ".working", a link already at the working name makes the
    // call fail. Nothing is written through it and "other" is never made.
    how.workingName = ".working";
    ASSERT_EQ(0, symlink((kBase + "/elsewhere/target").c_str(), at(".working").c_str()));
    EXPECT_FALSE(platform::writeNewFileAt(dir.get(), "other", how, std::string("new")));
    EXPECT_EQ("precious", fixture::readFile(kBase + "/elsewhere/target"));
    EXPECT_FALSE(fixture::exists(at("other")));
}

// A failure removes the working file only while it is the one this call made: a file put in
// its place meanwhile stays.
TEST_F(NewFileTest, UndoesOnlyItsOwnWorkingFile) {
    platform::NewFile how;
    how.placement = platform::Placement::kLinkNew;
    how.workingName = ".working";
    const std::string working = at(".working");
    // The fill deletes the working file, puts another file at the same name and then fails.
    // writeNewFileAt must see that this file is not its own and leave it.
    EXPECT_FALSE(platform::writeNewFileAt(dir.get(), "file", how, [&working](int) {
        unlink(working.c_str());
        fixture::writeFile(working, "someone else's");
        errno = EIO;
        return false;
    }));
    EXPECT_EQ("someone else's", fixture::readFile(working));
    EXPECT_FALSE(fixture::exists(at("file")));
}

TEST_F(SafeDirTest, MakesAFolderExclusivelyWithTheModeAskedFor) {
    platform::UniqueFd dir = platform::openDir(kBase + "/real", platform::noLinks());
    ASSERT_TRUE(dir.valid());
    const mode_t old = umask(077);
    // makeDirExclusiveAt creates and opens one folder. The mode is exactly 0755 despite umask 077,
    // and the folder is owned by the effective user. sameFile confirms that the descriptor is the
    // folder found at the name.
    platform::UniqueFd made = platform::makeDirExclusiveAt(dir.get(), "made", 0755);
    umask(old);
    ASSERT_TRUE(made.valid());
    struct stat st;
    ASSERT_EQ(0, fstat(made.get(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);
    struct stat byName;
    ASSERT_EQ(0, lstat((kBase + "/real/made").c_str(), &byName));
    EXPECT_TRUE(platform::sameFile(st, byName));

    // Never one that was there already, whatever it is.
    fixture::writeFile(kBase + "/real/file", "x");
    ASSERT_EQ(0, symlink((kBase + "/elsewhere").c_str(), (kBase + "/real/ln").c_str()));
    // Any entry already at the name fails with EEXIST: the folder just made, an older folder, a
    // file or a link. A name with a slash is refused too.
    for (const char* name : {"made", "inner", "file", "ln"}) {
        errno = 0;
        EXPECT_FALSE(platform::makeDirExclusiveAt(dir.get(), name, 0700).valid()) << name;
        EXPECT_EQ(EEXIST, errno) << name;
    }
    EXPECT_FALSE(platform::makeDirExclusiveAt(dir.get(), "a/b", 0700).valid());
}

// The walk calls this hook at each step, and made is true when that step created the entry. Here
// the fresh folder is removed and a link to elsewhere takes its place before it is opened.
void swapMadeFolderForALink(int dirFd, const std::string& name, bool made) {
    if (!made) return;
    ASSERT_EQ(0, unlinkat(dirFd, name.c_str(), AT_REMOVEDIR));
    ASSERT_EQ(0, symlinkat((kBase + "/elsewhere").c_str(), dirFd, name.c_str()));
}

TEST_F(SafeDirTest, AFolderSwappedForALinkRightAfterItWasMadeIsRefused) {
    platform::UniqueFd dir = platform::openDir(kBase + "/real", platform::noLinks());
    ASSERT_TRUE(dir.valid());
    platform::setWalkStepHook(swapMadeFolderForALink);
    errno = 0;
    platform::UniqueFd made = platform::makeDirExclusiveAt(dir.get(), "made", 0700);
    // errno is saved before setWalkStepHook runs. The hook is cleared right after the call so it
    // cannot reach other tests.
    const int error = errno;
    platform::setWalkStepHook(nullptr);
    EXPECT_FALSE(made.valid());
    // The swap is caught with ELOOP and the link is left as it was found.
    EXPECT_EQ(ELOOP, error);
    struct stat st;
    ASSERT_EQ(0, lstat((kBase + "/real/made").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // left as found
}

// isSystemPrivateLink(dirFd, name) accepts only a root-owned link that is one of the system's
// links into private. var and tmp pass, with relative or absolute text. A user-owned etc fails, as
// do root's Library link and usr pointing at private/elsewhere. The links are root's unless lchown
// gives them to 501.
TEST_F(SafeDirTest, TrustsOnlyRootsLinksIntoPrivate) {
    const std::string root = kBase + "/fakeroot";
    fixture::makeDirs(root + "/private/var");
    struct Case {
        const char* name;
        const char* target;
        bool rootOwned;
        bool trusted;
    };
    const Case cases[] = {
        {"var", "private/var", true, true},
        {"tmp", "/private/tmp", true, true},
        {"etc", "private/etc", false, false},         // made by a user
        {"Library", "private/Library", true, false},  // not one of the system's links
    };
    for (const Case& c : cases) {
        std::string path = root + "/" + c.name;
        ASSERT_EQ(0, symlink(c.target, path.c_str()));
        if (!c.rootOwned) {
            ASSERT_EQ(0, lchown(path.c_str(), 501, 20));
        }
    }
    ASSERT_EQ(0, symlink("private/elsewhere", (root + "/usr").c_str()));
    platform::UniqueFd fd = platform::openDir(root, platform::noLinks());
    ASSERT_TRUE(fd.valid());
    for (const Case& c : cases) EXPECT_EQ(c.trusted, platform::isSystemPrivateLink(fd.get(), c.name)) << c.name;
    EXPECT_FALSE(platform::isSystemPrivateLink(fd.get(), "usr"));
}

// The judged walk: every folder from "/" must be root's alone, and only root's links are
// followed, each target judged from "/" again.
TEST(JudgedWalkTest, JudgesEveryFolderAndFollowsOnlyRootsLinks) {
    const std::string base = "/Library/Judged";
    fixture::removeTree(base);
    fixture::makeDirs(base + "/real");
    fixture::writeFile(base + "/real/file", "x", 0755);
    fixture::makeDirs(base + "/mine");
    ASSERT_EQ(0, chown((base + "/mine").c_str(), 501, 20));
    // Fixtures: "up" climbs out and back in, "leaf" names a file, "loop" names itself, and "users"
    // is a link owned by user 501.
    ASSERT_EQ(0, symlink("../Judged/real", (base + "/up").c_str()));
    ASSERT_EQ(0, symlink("real/file", (base + "/leaf").c_str()));
    ASSERT_EQ(0, symlink("loop", (base + "/loop").c_str()));
    ASSERT_EQ(0, symlink("real", (base + "/users").c_str()));
    ASSERT_EQ(0, lchown((base + "/users").c_str(), 501, 20));
    // ".." in a link's text goes up from the folder the walk reached, as the kernel's does:
    // "climb" leads to other/file, not to the "file" beside it, and "throughUsers" passes
    // through the user's link before it climbs back.
    fixture::makeDirs(base + "/other/inner");
    fixture::writeFile(base + "/other/file", "x", 0755);
    ASSERT_EQ(0, symlink("other/inner", (base + "/deep").c_str()));
    ASSERT_EQ(0, symlink("deep/../file", (base + "/climb").c_str()));
    ASSERT_EQ(0, symlink("users/../real/file", (base + "/throughUsers").c_str()));
    ASSERT_EQ(0, symlink("real/..", (base + "/dots").c_str()));
    // ".." at "/" stays at "/", so aboveRoot still reaches real/file, as the case table expects.
    ASSERT_EQ(0, symlink("/../../Library/Judged/real/file", (base + "/aboveRoot").c_str()));
    // Folders whose access lists let others than root and the trusted groups write.
    fixture::makeDirs(base + "/listed/user");
    // The expected refusals show that an entry with false names a user and one with true names a
    // group. The masked folder's extra argument turns user 501's entry into one that no longer
    // causes a refusal.
    fixture::setAccessList(base + "/listed/user", {{false, 501, 7}});
    fixture::makeDirs(base + "/listed/staff");
    fixture::setAccessList(base + "/listed/staff", {{true, 20, 3}});
    fixture::makeDirs(base + "/listed/trusted");
    fixture::setAccessList(base + "/listed/trusted", {{false, 0, 7}, {true, 0, 7}, {true, 80, 7}, {false, 502, 5}});
    fixture::makeDirs(base + "/listed/masked");
    fixture::setAccessList(base + "/listed/masked", {{false, 501, 7}}, 5);

    struct Case {
        std::string path;
        std::string folderPath;  // "" when refused
        std::string leaf;
        std::string refusal;
    };
    // The refusal column must match walked.refusal exactly. On success, reachedPath is the
    // resolved folder: "/etc/passwd" reaches "/private/etc" through root's link. "dots" resolves
    // real/.. to base, so its folder is "/Library" and its leaf "Judged". A loop is refused after
    // 16 links.
    const Case cases[] = {
        {base + "/real/file", base + "/real", "file", ""},
        {base + "//real/./file", base + "/real", "file", ""},
        {"/etc/passwd", "/private/etc", "passwd", ""},
        {base + "/up/file", base + "/real", "file", ""},
        {base + "/leaf", base + "/real", "file", ""},
        {base + "/real/missing", base + "/real", "missing", ""},
        {"/tmp/file", "", "", "the folder /private/tmp can be written by every user"},
        {base + "/mine/file", "", "", "the folder " + base + "/mine is owned by user 501"},
        {base + "/users/file", "", "", "the link " + base + "/users is owned by user 501"},
        {base + "/loop/file", "", "", "more than 16 links on its way"},
        {base + "/real/file/x", "", "", "a folder on its way (" + base + "/real/file) is no folder"},
        {base + "/none/file", "", "", "No such file or directory"},
        {base + "/real/../real/file", "", "", "Invalid argument"},
        {"/", "", "", "it names no file"},
        {base + "/climb", base + "/other", "file", ""},
        {base + "/throughUsers", "", "", "the link " + base + "/users is owned by user 501"},
        {base + "/dots", "/Library", "Judged", ""},
        {base + "/aboveRoot", base + "/real", "file", ""},
        {base + "/listed/user/file", "", "",
         "the folder " + base + "/listed/user can be changed by user 501 through its access control list"},
        {base + "/listed/staff/file", "", "",
         "the folder " + base + "/listed/staff can be changed by group 20 through its access control list"},
        {base + "/listed/trusted/file", base + "/listed/trusted", "file", ""},
        {base + "/listed/masked/file", base + "/listed/masked", "file", ""},
    };
    for (const Case& c : cases) {
        std::string leaf;
        platform::WalkResult walked;
        platform::UniqueFd folder = platform::openParent(c.path, leaf, platform::judgedForRoot(), &walked);
        // The descriptor must be valid exactly when no refusal is given. Only then are reachedPath
        // and leaf compared.
        EXPECT_EQ(c.refusal, walked.refusal) << c.path;
        EXPECT_EQ(c.refusal.empty(), folder.valid()) << c.path;
        if (!c.refusal.empty()) continue;
        EXPECT_EQ(c.folderPath, walked.reachedPath) << c.path;
        EXPECT_EQ(c.leaf, leaf) << c.path;
    }
    fixture::removeTree(base);
}

TEST_F(SafeDirTest, ListsAFolderThroughItsDescriptorWithoutDotEntries) {
    fixture::makeDirs("/tmp/list/sub");
    fixture::writeFile("/tmp/list/a file", "a");
    ASSERT_EQ(symlink("/Library", "/tmp/list/link"), 0);
    platform::UniqueFd dir = platform::openDir("/tmp/list", platform::noLinks());
    ASSERT_TRUE(dir);
    // "left over" shows that listFolder clears names first. "." and ".." are not listed, and the
    // link is listed by name, not followed.
    std::vector<std::string> names{"left over"};
    ASSERT_TRUE(platform::listFolder(dir.get(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a file", "link", "sub"}));
    // The caller's descriptor stays open and lists the same again.
    ASSERT_TRUE(platform::listFolder(dir.get(), names));
    EXPECT_EQ(names.size(), 3u);

    platform::UniqueFd file(open("/tmp/list/a file", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    // On a descriptor that is not a folder, listFolder fails with ENOTDIR and leaves names empty.
    EXPECT_FALSE(platform::listFolder(file.get(), names));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(names.empty());
}

// The descriptors this process has open.
int openDescriptors() {
    int count = 0;
    // The count probes only descriptors 0 through 4095 with F_GETFD. It is compared before and
    // after, so any leak in that range shows.
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

// Memory running out while the names are copied, at each allocation in turn: the listing's
// own descriptor (and its directory stream) is closed on that way out as on every other.
TEST(ListFolderTest, MemoryRunningOutMidwayLeavesNoDescriptorOpen) {
    fixture::removeTree("/tmp/many");
    // Names too long to be kept inside a string, so that each one asks for memory.
    for (int i = 0; i < 40; ++i)
        fixture::writeFile("/tmp/many/a name long enough to need memory " + std::to_string(i), "");
    platform::UniqueFd dir = platform::openDir("/tmp/many", platform::noLinks());
    ASSERT_TRUE(dir);
    const int before = openDescriptors();
    bool failedOnce = false;
    for (long n = 0; n < 60; ++n) {
        std::vector<std::string> names;
        gNewFailed = false;
        // Allocation n is made to fail. The value is set back to -1 before the checks, so the
        // failure lands only inside listFolder's allocations.
        gNewFailsAfter = n;
        bool threw = false;
        try {
            platform::listFolder(dir.get(), names);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        gNewFailsAfter = -1;
        failedOnce = failedOnce || threw;
        EXPECT_EQ(openDescriptors(), before) << "allocation " << n;
    }
    // At least one n must actually have thrown; otherwise the descriptor counts would prove
    // nothing about the failure path.
    EXPECT_TRUE(failedOnce);
}

TEST(SplitPathTest, FolderAndLeafOfEveryShape) {
    const struct {
        const char* path;
        const char* folder;
        const char* leaf;
    } cases[] = {
        {"/a/b", "/a", "b"}, {"/a/b/", "/a", "b"}, {"/a", "/", "a"}, {"/a//", "/", "a"}, {"a/b", "a", "b"},
        {"b", "", "b"},      {"/", "/", ""},       {"", "", ""},     {"//", "/", ""},    {"/a b/c d", "/a b", "c d"},
    };
    // splitPath drops trailing slashes before splitting: "/a//" gives "/" and "a". "/" and "" have
    // an empty leaf, and a bare name has folder "".
    for (const auto& c : cases) {
        platform::PathSplit parts = platform::splitPath(c.path);
        EXPECT_EQ(parts.folder, c.folder) << c.path;
        EXPECT_EQ(parts.leaf, c.leaf) << c.path;
    }
}

TEST(SplitPathTest, ComponentsAndJoins) {
    using Parts = std::vector<std::string>;
    const struct {
        const char* path;
        Parts parts;
    } cases[] = {
        {"/a//./b/../c/", {"a", "b", "..", "c"}}, {"a/b", {"a", "b"}}, {"/", {}}, {"", {}}, {"./.", {}}, {"..", {".."}},
    };
    // pathComponents drops empty and "." parts but keeps "..", which is left for the walks to
    // refuse.
    for (const auto& c : cases) EXPECT_EQ(platform::pathComponents(c.path), c.parts) << c.path;

    // The bool says whether the result is absolute, and an empty list gives "/" or "".
    EXPECT_EQ(platform::joinComponents({"a", "b c"}, true), "/a/b c");
    EXPECT_EQ(platform::joinComponents({"a", "b c"}, false), "a/b c");
    EXPECT_EQ(platform::joinComponents({}, true), "/");
    EXPECT_EQ(platform::joinComponents({}, false), "");

    EXPECT_EQ(platform::joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(platform::joinPath("/", "b"), "/b");
    EXPECT_EQ(platform::joinPath("a", "b"), "a/b");
    EXPECT_EQ(platform::joinPath("", "b"), "b");
    // What splitPath takes apart, joinPath puts back together.
    for (const char* path : {"/a/b", "/a", "a/b", "b"}) {
        platform::PathSplit parts = platform::splitPath(path);
        EXPECT_EQ(platform::joinPath(parts.folder, parts.leaf), path);
    }
}

// A folder path the program was handed may be relative: it is walked from the working folder
// with the same refusal of links.
TEST_F(SafeDirTest, GivenRelativeFolderIsWalkedFromTheWorkingFolderWithoutLinks) {
    // Relative paths start from kBase. "linked" points at "real", so a walk that followed it would
    // reach real.
    ASSERT_EQ(0, chdir(kBase.c_str()));
    ASSERT_EQ(0, symlink("real", (kBase + "/linked").c_str()));
    EXPECT_TRUE(platform::openDir("real/inner", platform::noLinks().acceptingRelative()).valid());
    EXPECT_TRUE(platform::openDir(kBase + "/real", platform::noLinks().acceptingRelative()).valid());
    EXPECT_FALSE(platform::openDir("linked/inner", platform::noLinks().acceptingRelative()).valid());
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(platform::openDir("real/made/here", platform::noLinks().acceptingRelative().making(0755)).valid());
    EXPECT_TRUE(fixture::exists(kBase + "/real/made/here"));
    // No real/other afterwards shows that nothing was made through the refused link.
    EXPECT_FALSE(platform::openDir("linked/other", platform::noLinks().acceptingRelative().making(0755)).valid());
    EXPECT_FALSE(fixture::exists(kBase + "/real/other"));
    ASSERT_EQ(0, chdir("/"));
}

TEST(UniqueFdTest, ClosesOnResetAndMove) {
    int raw = open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    platform::UniqueFd a(raw);
    // Moving leaves the source invalid and the target holding the same descriptor number.
    platform::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(raw, b.get());
    // reset closes the descriptor, so F_GETFD on the raw number now fails.
    b.reset();
    EXPECT_EQ(-1, fcntl(raw, F_GETFD));
}

// What describes the thing at a path means nothing usable is there; what describes the look
// itself is a failure the caller must report.
TEST(LookErrorTest, ShapesMeanNothingUsableAndFailedLooksDoNot) {
    // Only ENOENT and ENOTDIR count as absence. The refused shapes also count as no usable file
    // but never as absence. Errors from a failed look are neither.
    for (int error : {ENOENT, ENOTDIR}) EXPECT_TRUE(platform::isAbsence(error)) << error;
    for (int error : {ELOOP, ENAMETOOLONG, ENXIO, ENODEV, EOPNOTSUPP, EINVAL, EISDIR, EFBIG, EMLINK, EILSEQ}) {
        EXPECT_TRUE(platform::isRefusedShape(error)) << error;
        EXPECT_TRUE(platform::isNoUsableFile(error)) << error;
        EXPECT_FALSE(platform::isAbsence(error)) << error;
    }
    for (int error : {EIO, ENOMEM, EMFILE, ENFILE, EACCES, EPERM, EINTR, EAGAIN, EOVERFLOW, ESTALE}) {
        EXPECT_FALSE(platform::isNoUsableFile(error)) << error;
        EXPECT_FALSE(platform::isRefusedShape(error)) << error;
    }
}

// A reader reaches what a program root runs would: through root's own links lying in folders
// nobody but root can change (judged again from "/"), never through a user's, nor through
// root's link in a folder someone else can change (its owner could exchange it or move it
// there), nor through root's link with a second name; the folders walked may be anyone's.
TEST(ReadWalkTest, FollowsExactlyRootsOwnLinks) {
    // base is reached through /tmp, itself root's link, which is why reachedPath below starts with
    // /private/tmp.
    const std::string base = "/tmp/readwalk";
    fixture::removeTree(base);
    fixture::makeDirs(base + "/store/inner");
    fixture::writeFile(base + "/store/file", "stored");
    fixture::makeDirs(base + "/user");
    ASSERT_EQ(0, chown((base + "/user").c_str(), 501, 20));
    // roots is root's and 0755. staff is group 20 and group-writable, and listed gives user 501
    // write through its access list. Root's links in these last two are therefore refused.
    fixture::makeDirs(base + "/roots", 0755);
    fixture::makeDirs(base + "/staff", 0775);
    ASSERT_EQ(0, chown((base + "/staff").c_str(), 0, 20));
    fixture::makeDirs(base + "/listed", 0755);
    fixture::setAccessList(base + "/listed", {{false, 501, 7}});
    const std::string user = base + "/user/";
    const std::string roots = base + "/roots/";
    for (const std::string& folder : {user, roots, base + "/staff/", base + "/listed/"}) {
        // Each folder gets the same two root links: an absolute one to the file and a relative
        // "../store".
        ASSERT_EQ(0, symlink((base + "/store/file").c_str(), (folder + "rootsFile").c_str()));
        ASSERT_EQ(0, symlink("../store", (folder + "rootsFolder").c_str()));
    }
    ASSERT_EQ(0, symlink((base + "/store").c_str(), (user + "usersFolder").c_str()));
    ASSERT_EQ(0, lchown((user + "usersFolder").c_str(), 501, 20));
    ASSERT_EQ(0, symlink((base + "/store/file").c_str(), (user + "usersFile").c_str()));
    ASSERT_EQ(0, lchown((user + "usersFile").c_str(), 501, 20));
    ASSERT_EQ(0, symlink((base + "/store/file").c_str(), (base + "/store/rootsElsewhere").c_str()));
    // The two secondName entries are further names of root's rootsElsewhere. Both are refused with
    // ELOOP, even the one in roots.
    ASSERT_EQ(0, link((base + "/store/rootsElsewhere").c_str(), (user + "secondName").c_str()));
    ASSERT_EQ(0, link((base + "/store/rootsElsewhere").c_str(), (roots + "secondName").c_str()));
    // loopA and loopB point at each other, so any walk through them ends in ELOOP.
    ASSERT_EQ(0, symlink("loopB", (roots + "loopA").c_str()));
    ASSERT_EQ(0, symlink("loopA", (roots + "loopB").c_str()));
    ASSERT_EQ(0, mkfifo((user + "fifo").c_str(), 0644));

    struct Case {
        std::string path;
        int error;  // 0: reads "stored"
    };
    // An error of 0 means the open succeeds and reads "stored". A 300-byte single component gives
    // ENAMETOOLONG, since it is longer than one name may be.
    const Case cases[] = {
        {roots + "rootsFile", 0},
        {roots + "rootsFolder/file", 0},
        {"/tmp/readwalk/roots/rootsFolder/file", 0},  // "/tmp" is root's link too
        {user + "rootsFile", ELOOP},
        {user + "rootsFolder/file", ELOOP},
        {base + "/staff/rootsFile", ELOOP},
        {base + "/listed/rootsFolder/file", ELOOP},
        {user + "usersFile", ELOOP},
        {user + "usersFolder/file", ELOOP},
        {user + "secondName", ELOOP},
        {roots + "secondName", ELOOP},
        {roots + "loopA", ELOOP},
        {roots + "loopA/file", ELOOP},
        {user + "missing", ENOENT},
        {roots + "rootsFile/file", ENOTDIR},
        {user + "fifo", EINVAL},
        {user + std::string(300, 'x'), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        platform::UniqueFd file = platform::openFile(c.path, platform::rootsLinks());
        if (c.error != 0) {
            EXPECT_FALSE(file.valid());
            EXPECT_EQ(c.error, errno);
            continue;
        }
        ASSERT_TRUE(file.valid());
        std::string bytes;
        EXPECT_TRUE(platform::readAll(file.get(), bytes, 100));
        EXPECT_EQ("stored", bytes);
    }

    std::string leaf;
    platform::WalkResult walked;
    // openParent follows both /tmp and rootsFolder under the same rules, so reachedPath is the
    // fully resolved store folder.
    platform::UniqueFd parent = platform::openParent(roots + "rootsFolder/file", leaf, platform::rootsLinks(), &walked);
    ASSERT_TRUE(parent.valid());
    EXPECT_EQ("file", leaf);
    EXPECT_EQ("/private/tmp/readwalk/store", walked.reachedPath);
    EXPECT_TRUE(platform::openDir(roots + "rootsFolder/inner", platform::rootsLinks()).valid());
    // openDir refuses a user's link and root's link in a user's folder alike, with ELOOP.
    for (const std::string& refused : {user + "usersFolder", user + "rootsFolder/inner"}) {
        errno = 0;
        EXPECT_FALSE(platform::openDir(refused, platform::rootsLinks()).valid()) << refused;
        EXPECT_EQ(ELOOP, errno) << refused;
    }
    struct stat st;
    // statPath keeps the same link rules as openFile: root's link in roots is followed, and the
    // same link in user's folder is refused with ELOOP.
    EXPECT_TRUE(platform::statPath(roots + "rootsFile", platform::rootsLinks(), st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    for (const std::string& refused : {user + "usersFolder/file", user + "rootsFile"}) {
        errno = 0;
        EXPECT_FALSE(platform::statPath(refused, platform::rootsLinks(), st)) << refused;
        EXPECT_EQ(ELOOP, errno) << refused;
    }
}

}  // namespace
