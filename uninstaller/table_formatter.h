// Lays out text rows as a plain table: left-aligned columns, a header line and a rule of dashes.
#pragma once

#include <string>
#include <vector>

class TableFormatter {
public:
    // Stores the header as the first row. False, with nothing changed, when `header` does not
    // have exactly `columnCount` cells or the count is not positive.
    bool setHeader(int columnCount, const std::vector<std::string>& header);
    // Appends a data row. False (logged, row left out) when its cell count is not the header's.
    bool addRow(const std::vector<std::string>& row);
    // Replaces `out` with the rendered table: a line break, the header line, the rule, one line
    // per row. Every column is 6 wider than its longest cell (counted as at most 1024 bytes: a
    // longer cell is followed by the 6 spaces alone); the last column is not padded.
    void format(std::string& out) const;
    // The spaces that fill `cell` up to `width` (none when it is already as wide).
    static std::string makePadding(const std::string& cell, std::size_t width);

    std::vector<std::string> header;
    int columnCount = 0;
    // The header row first, then the data rows in the order they were added.
    std::vector<std::vector<std::string>> rows;
};
