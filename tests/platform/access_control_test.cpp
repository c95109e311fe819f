// Who besides root may change a file: the groups each check trusts, and the access lists that
// let users write where the mode bits say they cannot.
#include "platform/access_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/safe_dir.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const std::string kBase = "/Library/AccessLists";

TEST(TrustedGroupsTest, EachCheckTrustsOnlyTheGroupsItNames) {
    const platform::TrustedGroups lockFolder = platform::kTrustWheel | platform::kTrustDaemon;
    struct Case {
        gid_t gid;
        bool byTheWalk;
        bool byTheLockFolder;
    };
    const Case cases[] = {
        {0, true, true},     // wheel
        {1, false, true},    // daemon: "/var/run"
        {80, true, false},   // admin: "/Applications"
        {20, false, false},  // staff: every user
        {501, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.byTheWalk, platform::isTrustedGroup(c.gid, platform::kJudgedWalkGroups)) << c.gid;
        EXPECT_EQ(c.byTheLockFolder, platform::isTrustedGroup(c.gid, lockFolder)) << c.gid;
    }
}

// A file and a folder of root's, each given one access list, judged through a descriptor.
TEST(AccessListTest, NamesWhoeverTheListLetsWriteBesidesRootAndTheTrustedGroups) {
    struct Case {
        const char* name;
        std::vector<fixture::AclGrant> grants;
        unsigned mask;
        std::string writer;  // what writerOtherThanRoot says
    };
    const std::string listed = " through its access control list";
    const Case cases[] = {
        {"none", {}, 0, ""},
        {"userWrites", {{false, 501, 7}}, 7, "can be changed by user 501" + listed},
        {"userWritesOnly", {{false, 502, 2}}, 7, "can be changed by user 502" + listed},
        {"userReads", {{false, 501, 5}}, 7, ""},
        {"userMaskedAway", {{false, 501, 7}}, 5, ""},
        {"rootAsANamedUser", {{false, 0, 7}}, 7, ""},
        {"staffWrites", {{true, 20, 7}}, 7, "can be changed by group 20" + listed},
        {"daemonWrites", {{true, 1, 7}}, 7, "can be changed by group 1" + listed},
        {"wheelAndAdminWrite", {{true, 0, 7}, {true, 80, 7}}, 7, ""},
        {"oneAmongMany",
         {{false, 0, 7}, {false, 502, 5}, {true, 80, 7}, {false, 503, 6}},
         7,
         "can be changed by user 503" + listed},
    };
    for (bool folder : {false, true}) {
        fixture::removeTree(kBase);
        fixture::makeDirs(kBase);
        for (const Case& c : cases) {
            const std::string path = kBase + "/" + c.name;
            if (folder)
                fixture::makeDirs(path, 0755);
            else
                fixture::writeFile(path, "#!/bin/sh\n", 0755);
            if (!c.grants.empty()) fixture::setAccessList(path, c.grants, c.mask);
            platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(fd.valid()) << path;
            EXPECT_EQ(c.writer, platform::writerOtherThanRoot(fd.get())) << path;
        }
    }
    // The lock folder's groups: daemon may write there, admin may not.
    const std::string path = kBase + "/groups";
    fixture::makeDirs(path, 0755);
    fixture::setAccessList(path, {{true, 1, 7}, {true, 80, 7}});
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    std::string changer;
    ASSERT_TRUE(platform::aclChangerOtherThanRoot(fd.get(), platform::kTrustWheel | platform::kTrustDaemon, changer));
    EXPECT_EQ("group 80", changer);
    fixture::removeTree(kBase);
}

// The sandbox's "/tmp" is a tmpfs: with or without access lists there, a file without one is
// nobody else's to change.
TEST(AccessListTest, AFileWithoutAListOnAnyFileSystemIsNobodysToChange) {
    for (const std::string& folder : {std::string("/private/tmp"), kBase}) {
        fixture::makeDirs(folder + "/plain", 0755);
        platform::UniqueFd fd(open((folder + "/plain").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        std::string changer = "left over";
        EXPECT_TRUE(platform::aclChangerOtherThanRoot(fd.get(), platform::kJudgedWalkGroups, changer)) << folder;
        EXPECT_EQ("", changer) << folder;
        fixture::removeTree(folder + "/plain");
    }
}

}  // namespace
