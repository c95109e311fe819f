// The built tool on a database in which one product holds an odd stored value: a control byte
// or bytes that are not UTF-8 in its name, a value longer than the XML reader takes in one
// element, a "modules" value of millions of tiny items, or stored configurations that carry one
// xml:id in two products. That product is listed with what can be shown and every other product
// as always; nothing says the database cannot be read.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"
#include "tests/fixtures/tool_console.h"

namespace {

using fixture::expectedConsole;
using fixture::kStandardTable;

const std::string kIllumoRow = "Ombix Illumo         ZILL";
// U+FFFD in UTF-8; the name keeps its column, padded by bytes like every cell.
const std::string kReplacedIllumoRow = "Ombix\xEF\xBF\xBDIllumo       ZILL";

std::string standardTableWith(const std::string& from, const std::string& to) {
    std::string table = kStandardTable;
    table.replace(table.find(from), from.size(), to);
    return table;
}

struct OddValueCase {
    const char* name;
    // SQL run on the standard machine's database.
    std::string sql;
    std::string table;
};

void PrintTo(const OddValueCase& c, std::ostream* os) { *os << c.name; }

std::string setIllumoValue(const std::string& key, const std::string& valueSql) {
    return "UPDATE product_installation_meta_info SET Value = " + valueSql + " WHERE SAPCode = 'ZILL' AND Key = '" +
           key + "'";
}

std::string setPhozoValue(const std::string& key, const std::string& value) {
    return "UPDATE product_installation_meta_info SET Value = '" + value + "' WHERE SAPCode = 'ZPHO' AND Key = '" +
           key + "'";
}

std::string insertStoredValue(const std::string& code, const std::string& version, const std::string& key,
                              const std::string& value) {
    return "INSERT INTO product_installation_meta_info (SAPCode, ProductVersion, ProcessorFamily, Key, Value) "
           "VALUES ('" +
           code + "', '" + version + "', '64Bit', '" + key + "', '" + value + "')";
}

class OddStoredValueTest : public ::testing::TestWithParam<OddValueCase> {};

TEST_P(OddStoredValueTest, ListsEveryProduct) {
    fixture::buildFixtureMachine();
    fixture::execSql(fixture::pimDatabasePath(), GetParam().sql);
    const fixture::RunResult result = fixture::runTool({"--list"});
    EXPECT_EQ(result.out, expectedConsole("", GetParam().table, 0));
    EXPECT_EQ(result.exitCode, 0);
}

const OddValueCase kOddValues[] = {
    {"ControlByteInName", setIllumoValue("Name", "'Ombix' || char(1) || 'Illumo'"),
     standardTableWith(kIllumoRow, kReplacedIllumoRow)},
    {"NotUtf8Name", setIllumoValue("Name", "CAST(x'4F6D626978FF496C6C756D6F' AS TEXT)"),
     standardTableWith(kIllumoRow, kReplacedIllumoRow)},
    // Each product's stored configuration parses alone and is embedded whole, so two that carry
    // one xml:id give the products document that ID twice: a validity finding, which never
    // keeps the tool from reading back what it wrote.
    {"OneXmlIdInTwoProductsFerroxConfigs",
     insertStoredValue("ZILL", "28.0", "FerroxConfig",
                       "<FerroxConfig xml:id=\"cfg\"><HostID>ILLU</HostID></FerroxConfig>") +
         "; " + setPhozoValue("FerroxConfig", "<FerroxConfig xml:id=\"cfg\"><HostID>PHZO</HostID></FerroxConfig>"),
     kStandardTable},
    {"OneXmlIdInAFerroxConfigAndAZypPluginConfig",
     insertStoredValue("ZILL", "28.0", "ZypPluginConfig", "<ZypPluginConfig xml:id=\"cfg\"/>") + "; " +
         setPhozoValue("FerroxConfig", "<FerroxConfig xml:id=\"cfg\"><HostID>PHZO</HostID></FerroxConfig>"),
     kStandardTable},
    {"OneXmlIdInBothConfigsOfEachOfTwoProducts",
     insertStoredValue("ZILL", "28.0", "FerroxConfig", "<FerroxConfig xml:id=\"cfg\"/>") + "; " +
         insertStoredValue("ZILL", "28.0", "ZypPluginConfig", "<ZypPluginConfig xml:id=\"cfg\"/>") + "; " +
         setPhozoValue("FerroxConfig", "<FerroxConfig xml:id=\"cfg\"/>") + "; " +
         insertStoredValue("ZPHO", "25.1.0.12", "ZypPluginConfig", "<ZypPluginConfig xml:id=\"cfg\"/>"),
     kStandardTable},
    // 10,000,002 bytes: one more than the XML reader takes in one element, and then some.
    {"ValueOverTheReadersLimit",
     "INSERT INTO product_installation_meta_info (SAPCode, ProductVersion, ProcessorFamily, Key, Value) "
     "VALUES ('ZILL', '28.0', '64Bit', 'BuildGuid', replace(hex(zeroblob(5000001)), '0', 'G'))",
     kStandardTable},
};

INSTANTIATE_TEST_SUITE_P(Cases, OddStoredValueTest, ::testing::ValuesIn(kOddValues),
                         [](const ::testing::TestParamInfo<OddValueCase>& info) { return info.param.name; });

// A stored configuration that parses alone but would lie too deep once embedded in the
// products document is left out of it, as one that does not parse is: the document written
// from the database is read back, and every product is listed.
TEST(TooDeepStoredConfigurationTest, IsLeftOutAndEveryProductIsListed) {
    fixture::buildFixtureMachine();
    std::string nested;
    for (int i = 0; i < 255; ++i) nested += "<D>";
    for (int i = 0; i < 255; ++i) nested += "</D>";
    fixture::execSql(fixture::pimDatabasePath(),
                     setPhozoValue("FerroxConfig", "<FerroxConfig>" + nested + "</FerroxConfig>"));
    const fixture::RunResult result = fixture::runTool({"--list"});
    EXPECT_EQ(result.out, expectedConsole("", kStandardTable, 0));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.find("products document"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("database"), std::string::npos) << result.out;
}

struct CostCase {
    const char* name;
    // SQL that gives ZPHO one stored value of about 8 MB.
    std::string sql;
};

void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class StoredValueCostTest : public ::testing::TestWithParam<CostCase> {};

// A value of 8 MB made of tiny pieces must cost a small multiple of its size, not gigabytes of
// elements; the listing is the standard one.
TEST_P(StoredValueCostTest, CostsASmallMultipleOfItsSize) {
    fixture::buildFixtureMachine();
    fixture::execSql(fixture::pimDatabasePath(), GetParam().sql);
    const fixture::RunResult result = fixture::runTool({"--list"});
    EXPECT_EQ(result.out, expectedConsole("", kStandardTable, 0));
    EXPECT_EQ(result.exitCode, 0);

#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and quarantine say nothing about the tool's own cost.
    return;
#endif
    // The tool is the only child this test has waited for.
    struct rusage usage;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    const long peakKilobytes = usage.ru_maxrss;
    EXPECT_LT(peakKilobytes, 20 * 8000) << "peak resident size of the listing in KB";
}

const CostCase kCostCases[] = {
    // Four million one-letter modules.
    {"TinyModules",
     "UPDATE product_installation_meta_info SET Value = replace(hex(zeroblob(4000000)), '00', 'm,') "
     "WHERE SAPCode = 'ZPHO' AND Key = 'modules'"},
    // Two million empty elements in a stored configuration.
    {"TinyConfigElements",
     "UPDATE product_installation_meta_info SET Value = '<r>' || replace(hex(zeroblob(2000000)), '00', '<a/>') "
     "|| '</r>' WHERE SAPCode = 'ZPHO' AND Key = 'FerroxConfig'"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoredValueCostTest, ::testing::ValuesIn(kCostCases),
                         [](const ::testing::TestParamInfo<CostCase>& info) { return info.param.name; });

}  // namespace
