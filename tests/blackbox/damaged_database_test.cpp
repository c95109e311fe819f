// The built tool on an installation database that opens but cannot be read through: one table's
// page overwritten (the usual kind of damage, header and schema intact), or a lock taken by
// another process while the products are being described. A read that fails is never taken for
// a product that is not there: nothing is listed or removed, and the run says why.
#include <sqlite3.h>

#include <gtest/gtest.h>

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
    "The installation database /Library/Application Support/Ombix/caps/qzpim.db cannot be read: it is damaged, "
    "is not a database, or is locked by another process. Nothing was listed or removed.\n";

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

}  // namespace
