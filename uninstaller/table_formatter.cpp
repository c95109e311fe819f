#include "uninstaller/table_formatter.h"

#include "uninstaller/log_hook.h"

namespace {
// Room after the longest cell of a column, so columns never touch.
const std::size_t kColumnGap = 6;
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
        if (logHook) {
            logHook(50, logModuleName, "TABLEFORMATTER", "", "",
                    "Writing row has failed as it does not have same number of columns for the table header");
        }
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
            if (row[c].size() + kColumnGap > widths[c]) widths[c] = row[c].size() + kColumnGap;
        }
    }
    // Every line but its last cell is exactly as wide as the columns, so the whole text can be
    // allocated once at its size: a listing of thousands of products is large, and growing it
    // would hold the old and the new copy at once.
    std::size_t lineWidth = 0;
    for (int c = 0; c + 1 < columnCount; ++c) lineWidth += widths[c];
    std::size_t size = out.size();
    for (const auto& row : rows) size += lineWidth + row[columnCount - 1].size() + 1;
    const std::size_t headerLine = lineWidth + rows.front()[columnCount - 1].size();
    size += headerLine + 4;  // the rule and its line break
    std::string text;
    text.reserve(size);
    text = out;
    auto writeLine = [&](const std::vector<std::string>& row) {
        for (int c = 0; c + 1 < columnCount; ++c) {
            text += row[c];
            if (row[c].size() < widths[c]) text.append(widths[c] - row[c].size(), ' ');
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
