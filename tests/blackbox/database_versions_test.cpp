// The built tool on installation databases whose schema version rows are missing: tables that
// already have the current shape are read as they are, and keep every product.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::kStandardTable;

// The tool only reads the database: the version rows are made in its private copy, and the file
// stays byte for byte as it was.
TEST(MissingVersionRowsTest, CurrentTablesWithoutPimMetaAreListedOnEveryRun) {
    fixture::buildFixtureMachine();
    fixture::execSql(fixture::pimDatabasePath(), "DROP TABLE pim_meta");
    const std::string before = fixture::readFile(fixture::pimDatabasePath());

    for (int run = 0; run < 2; ++run) {
        fixture::RunResult listing = fixture::runTool({"--list"});
        EXPECT_EQ(listing.out, expectedConsole("", kStandardTable, 0)) << "run " << run;
        EXPECT_EQ(listing.exitCode, 0) << "run " << run;
    }
    EXPECT_TRUE(fixture::readFile(fixture::pimDatabasePath()) == before) << "the database changed";
    EXPECT_EQ(
        fixture::querySql(fixture::pimDatabasePath(), "SELECT count(*) FROM sqlite_master WHERE name == 'pim_meta'"),
        std::vector<std::string>{"0"});
}

}  // namespace
