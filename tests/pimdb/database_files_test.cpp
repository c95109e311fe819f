/*
 * Tests pimdb::sideFileRefusal, which compares a side file's stat with the database's and returns
 * null when the file can be the database's own, or else a reason written into the caller's buffer.
 */
#include "pimdb/database_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

// Who could have written a file found beside root's database: it is the database's only when
// SQLite could have made it for that database, which gives its side files its own mode.
struct SideCase {
    const char* name;
    mode_t sideMode;
    uid_t sideOwner;
    gid_t sideGroup;
    nlink_t sideLinks;
    bool onlyRead;  // another name allowed
    mode_t databaseMode;
    const char* refusal;  // null when the file is the database's
};

// Builds a stat holding only file type and mode, owner, group and link count, with every other
// field zero.
struct stat statOf(mode_t mode, uid_t owner, gid_t group, nlink_t links) {
    struct stat st = {};
    st.st_mode = mode;
    st.st_uid = owner;
    st.st_gid = group;
    st.st_nlink = links;
    return st;
}

TEST(SideFileRefusalTest, OnlyWhatSQLiteCouldHaveMadeForTheDatabaseIsItsOwn) {
    // A 0664 file in group 20 is refused beside a 0644 database, and beside a 0664 database in
    // group 0. With group 0 and the database at 0664 it is accepted, since the group may already
    // write the database.
    const SideCase cases[] = {
        {"AsSQLiteMakesIt", S_IFREG | 0644, 0, 0, 1, false, 0644, nullptr},
        {"StricterThanTheDatabase", S_IFREG | 0600, 0, 0, 1, false, 0644, nullptr},
        {"WritableByAll", S_IFREG | 0666, 0, 0, 1, false, 0644,
         "every user may write it, which the database does not let them"},
        {"WritableByItsGroup", S_IFREG | 0664, 0, 20, 1, false, 0644,
         "group 20 may write it, which the database does not let it"},
        {"WritableByAnotherGroupThanTheDatabases", S_IFREG | 0664, 0, 20, 1, false, 0664,
         "group 20 may write it, which the database does not let it"},
        {"WritableByTheDatabasesGroup", S_IFREG | 0664, 0, 0, 1, false, 0664, nullptr},
        {"AnotherOwners", S_IFREG | 0644, 501, 20, 1, false, 0644,
         "it is owned by user 501, not by the database's owner"},
        {"WithASecondName", S_IFREG | 0644, 0, 0, 2, false, 0644, "it has another name"},
        {"WithASecondNameOnlyRead", S_IFREG | 0644, 0, 0, 2, true, 0644, nullptr},
        {"AnotherOwnersOnlyRead", S_IFREG | 0644, 501, 20, 2, true, 0644,
         "it is owned by user 501, not by the database's owner"},
        {"AFolder", S_IFDIR | 0755, 0, 0, 2, false, 0644, "it is a folder"},
        {"ALink", S_IFLNK | 0777, 0, 0, 1, false, 0644, "it is a symbolic link"},
        {"AFifo", S_IFIFO | 0644, 0, 0, 1, false, 0644, "it is a FIFO"},
    };
    // SCOPED_TRACE tags each failure with the case name.
    for (const SideCase& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[128];
        // The database is always a regular file of user 0, group 0 and one link; only its mode
        // varies between cases.
        const char* why =
            pimdb::sideFileRefusal(statOf(c.sideMode, c.sideOwner, c.sideGroup, c.sideLinks),
                                   statOf(S_IFREG | c.databaseMode, 0, 0, 1), c.onlyRead, buffer, sizeof buffer);
        if (c.refusal == nullptr) {
            // The unexpected reason is printed if one comes back.
            EXPECT_EQ(why, nullptr) << why;
        } else {
            ASSERT_NE(why, nullptr);
            EXPECT_EQ(std::string(why), c.refusal);
        }
    }
}

}  // namespace
