// A small table of strings with named columns that SELECT results are collected into.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class PIMRecordSet {
public:
    explicit PIMRecordSet(const std::vector<std::string>& columnNames);
    // The same, taking the names over (a list written at the call is not copied).
    explicit PIMRecordSet(std::vector<std::string>&& columnNames);

    // Returns the index of the first column with exactly this name, or -1.
    int getColumnIndex(const std::string& name) const;
    // Copies the column names into `out`; always true.
    bool getColumnNames(std::vector<std::string>& out) const;
    const std::vector<std::string>& columnNamesView() const { return columnNames; }
    int getRowCount() const { return rowCount; }

    // Returns false (out untouched) when the row or column is out of range.
    bool getValue(int row, int column, std::string& out) const;
    // Returns false when the row or column is out of range.
    bool setValue(int row, int column, const std::string& value);
    // Returns false when the row is out of range or no column has that name.
    bool setValueForColumn(int row, const std::string& columnName, const std::string& value);
    // The same for a row as SQLite hands it over, without a string made for either; false too
    // when either is null.
    bool setValueForColumn(int row, const char* columnName, const char* value);
    // Appends a row of empty cells and writes its index to `row`; always true.
    bool addRow(int& row);

private:
    int rowCount = 0;
    int columnCount = 0;
    std::vector<std::string> columnNames;
    // The cells row after row, so that a result of one row is one block, not two.
    std::vector<std::string> cells;
    std::size_t cellIndex(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columnCount) + static_cast<std::size_t>(column);
    }
};
