/*
 * Pins the text layout TableFormatter produces. format replaces its output string with a blank
 * line, the header, a rule of dashes three longer than the header line, and one line per row.
 * Every column but the last is padded to six more than its longest cell; for widths the longest
 * cell counts as at most 1024 bytes, and a cell past the width is still followed by a six-space
 * gap. setHeader and addRow return false, and change nothing, when the cell count does not match
 * the column count; a refused row is also logged. makePadding is checked on its own.
 */
#include "uninstaller/table_formatter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/hook_capture.h"

namespace {

// getline drops each newline, so a trailing "\n" adds no empty last line: "\nA\n" gives {"", "A"}.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(TableFormatterTest, HeaderOnlyIsBlankLineHeaderAndRule) {
    TableFormatter table;
    ASSERT_TRUE(table.setHeader(2, {"Name", "Id"}));
    // The string starts non-empty to show that format replaces the text rather than appending to
    // it.
    std::string out = "earlier";
    table.format(out);
    // "Name" is 4 bytes, so its column is 10 wide; the rule is 3 longer than the header line.
    EXPECT_EQ(out, "\nName      Id\n" + std::string(15, '-') + "\n");
}

// Widths are 22+6=28, 7+6=13 and 11+6=17, and the last column is left unpadded, so the header line
// is 28+13+17+7=65 and the rule is 68.
TEST(TableFormatterTest, EachColumnIsSixWiderThanItsLongestCellAndTheLastIsNotPadded) {
    TableFormatter table;
    ASSERT_TRUE(table.setHeader(4, {"Name", "SapCode", "BaseVersion", "Version"}));
    ASSERT_TRUE(table.addRow({"Quillon Document Cloud", "QPRO", "24.1", "24.1.20"}));
    // Empty cells are still padded to full width, but the empty last cell adds nothing; the line
    // ends after the padding of BaseVersion.
    ASSERT_TRUE(table.addRow({"", "ZNBD", "", ""}));
    std::string out;
    table.format(out);
    const std::string expected = "\nName                        SapCode      BaseVersion      Version\n" +
                                 std::string(68, '-') +
                                 "\n"
                                 "Quillon Document Cloud      QPRO         24.1             24.1.20\n"
                                 "                            ZNBD                          \n";
    EXPECT_EQ(out, expected);
    const std::vector<std::string> lines = linesOf(out);
    // The five lines are: blank, header, rule, and the two rows.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2].size(), lines[1].size() + 3);
}

// A cell of megabytes pads no other row to its width: columns are padded for at most 1024
// bytes, and the long cell keeps the gap after it.
TEST(TableFormatterTest, AHugeCellWidensItsColumnOnlyUpToTheLimit) {
    TableFormatter table;
    ASSERT_TRUE(table.setHeader(2, {"Name", "Id"}));
    const std::string huge(3000000, 'N');
    ASSERT_TRUE(table.addRow({huge, "ZILL"}));
    ASSERT_TRUE(table.addRow({"Short", "ZPHO"}));
    std::string out;
    table.format(out);
    // The cap gives a column width of 1024+6=1030: "Name" is 4 bytes followed by 1026 spaces, and
    // "Short" gets 1025 spaces.
    const std::string header = "Name" + std::string(1026, ' ') + "Id";
    EXPECT_EQ(out, "\n" + header + "\n" + std::string(header.size() + 3, '-') + "\n" + huge + std::string(6, ' ') +
                       "ZILL\nShort" + std::string(1025, ' ') + "ZPHO\n");
}

struct PaddingCase {
    std::string cell;
    std::size_t width;
    std::size_t spaces;
};

// gtest prints a case this way in failure messages, instead of dumping the struct's bytes.
void PrintTo(const PaddingCase& c, std::ostream* os) { *os << "\"" << c.cell << "\" in " << c.width; }

class TableFormatterPaddingTest : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(TableFormatterPaddingTest, FillsUpToTheWidth) {
    const PaddingCase& c = GetParam();
    EXPECT_EQ(TableFormatter::makePadding(c.cell, c.width), std::string(c.spaces, ' '));
}

// A shorter cell is filled up to the width. An equal or longer cell gets no padding, and the
// result never goes negative.
INSTANTIATE_TEST_SUITE_P(Cases, TableFormatterPaddingTest,
                         ::testing::Values(PaddingCase{"", 10, 10}, PaddingCase{"abcd", 10, 6},
                                           PaddingCase{"abcdefghij", 10, 0}, PaddingCase{"abcdefghijkl", 10, 0}));

// Both a short and a long row are refused. The output keeps only the blank line, header and rule,
// and the record is filed under component "TABLEFORMATTER" with an empty tag.
TEST(TableFormatterTest, RowWithWrongCellCountIsRefusedLoggedAndLeftOut) {
    fixture::HookCapture capture;
    TableFormatter table;
    ASSERT_TRUE(table.setHeader(4, {"Name", "SapCode", "BaseVersion", "Version"}));
    EXPECT_FALSE(table.addRow({"a", "b", "c"}));
    EXPECT_FALSE(table.addRow({"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(capture.has(50,
                            "Writing row has failed as it does not have same number of columns for the table "
                            "header"))
        << capture.dump();
    ASSERT_FALSE(capture.records().empty());
    EXPECT_EQ(capture.records().front().component, "TABLEFORMATTER");
    EXPECT_EQ(capture.records().front().tag, "");
    std::string out;
    table.format(out);
    EXPECT_EQ(linesOf(out).size(), 3u);
}

// With no header accepted, columnCount stays 0, and format still replaces the text, here with a
// lone newline.
TEST(TableFormatterTest, HeaderOfWrongSizeOrNoColumnsIsRefusedWithNothingChanged) {
    TableFormatter table;
    EXPECT_FALSE(table.setHeader(4, {"Name", "SapCode"}));
    EXPECT_FALSE(table.setHeader(0, {}));
    EXPECT_EQ(table.columnCount, 0);
    EXPECT_TRUE(table.rows.empty());
    std::string out = "x";
    table.format(out);
    EXPECT_EQ(out, "\n");
}

// A single column is the last column, so it gets no padding; the rule is 4+3=7 dashes.
TEST(TableFormatterTest, OneColumnPrintsEachCellAlone) {
    TableFormatter table;
    ASSERT_TRUE(table.setHeader(1, {"Name"}));
    ASSERT_TRUE(table.addRow({"Quillon"}));
    std::string out;
    table.format(out);
    EXPECT_EQ(out, "\nName\n-------\nQuillon\n");
}

}  // namespace
