#include "uninstaller/table_formatter.h"

#include <algorithm>

#include "uninstaller/log_hook.h"

namespace {
// Room after the longest cell of a column, so columns never touch.
const std::size_t kColumnGap = 6;
// Columns are padded to at most this (plus the gap): one stored name of megabytes must not
// pad every row of the table to its width.
const std::size_t kMaxPaddedCell = 1024;
}  // namespace

bool TableFormatter::setHeader(int count, const std::vector<std::string>& titles) {
    // A table without columns cannot be rendered, so it is refused like a mismatched header.
    if (count <= 0 || titles.size() != static_cast<std::size_t>(count)) return false;
    columnCount = count;
    header = titles;
    rows.push_back(titles);
    return true;
}

bool TableFormatter::addRow(const std::vector<std::string>& row) {
    if (columnCount <= 0 || row.size() != static_cast<std::size_t>(columnCount)) {
        appLogAs("TABLEFORMATTER", kLogError, "",
                 "Writing row has failed as it does not have same number of columns for the table header");
        return false;
    }
    rows.push_back(row);
    return true;
}

std::string TableFormatter::makePadding(const std::string& cell, std::size_t width) {
    return cell.size() >= width ? std::string() : std::string(width - cell.size(), ' ');
}

void TableFormatter::format(std::string& out) const {
    out = "\n";
    if (rows.empty()) return;
    std::vector<std::size_t> widths(columnCount, 0);
    for (const auto& row : rows) {
        for (int c = 0; c < columnCount; ++c) {
            const std::size_t width = std::min(row[c].size(), kMaxPaddedCell) + kColumnGap;
            if (width > widths[c]) widths[c] = width;
        }
    }
    // A cell takes its column's width, or, when wider than its column, keeps the gap after it.
    auto cellWidth = [&](const std::string& cell, int c) {
        return cell.size() + kColumnGap > widths[c] ? cell.size() + kColumnGap : widths[c];
    };
    auto lineWidth = [&](const std::vector<std::string>& row) {
        std::size_t width = row[columnCount - 1].size();
        for (int c = 0; c + 1 < columnCount; ++c) width += cellWidth(row[c], c);
        return width;
    };
    // The whole text is allocated once at its size: a listing of thousands of products is
    // large, and growing it would hold the old and the new copy at once.
    std::size_t size = out.size();
    for (const auto& row : rows) size += lineWidth(row) + 1;
    size += lineWidth(rows.front()) + 4;  // the rule and its line break
    std::string text;
    text.reserve(size);
    text = out;
    auto writeLine = [&](const std::vector<std::string>& row) {
        for (int c = 0; c + 1 < columnCount; ++c) {
            text += row[c];
            text.append(cellWidth(row[c], c) - row[c].size(), ' ');
        }
        text += row[columnCount - 1];
    };
    writeLine(rows.front());
    text += "\n";
    // The rule is as long as everything above it plus one: three longer than the header line.
    text.append(text.size() + 1, '-');
    text += "\n";
    for (std::size_t r = 1; r < rows.size(); ++r) {
        writeLine(rows[r]);
        text += "\n";
    }
    out.swap(text);
}
