/*
 * Holds a SELECT result as one flat, row-after-row list of string cells under column names fixed
 * at construction: addRow grows the list by one row of empty cells, and the set and get methods
 * reach a cell by row and column after checking both against the counts. With three columns, cell
 * (2, 1) sits at index 2 * 3 + 1 = 7.
 */
#include "pimdb/pim_record_set.h"

#include <utility>

PIMRecordSet::PIMRecordSet(const std::vector<std::string>& names)
    : rowCount(0), columnCount(static_cast<int>(names.size())), columnNames(names) {}

PIMRecordSet::PIMRecordSet(std::vector<std::string>&& names)
    : rowCount(0), columnCount(static_cast<int>(names.size())), columnNames(std::move(names)) {}

// A linear scan, so with duplicate names the lowest index wins and the later columns are never
// reached by name.
int PIMRecordSet::getColumnIndex(const std::string& name) const {
    for (int i = 0; i < columnCount; ++i) {
        if (columnNames[i] == name) return i;
    }
    return -1;
}

bool PIMRecordSet::getColumnNames(std::vector<std::string>& out) const {
    out = columnNames;
    return true;
}

bool PIMRecordSet::getValue(int row, int column, std::string& out) const {
    if (row < 0 || row >= rowCount || column < 0 || column >= columnCount) return false;
    out = cells[cellIndex(row, column)];
    return true;
}

bool PIMRecordSet::setValue(int row, int column, const std::string& value) {
    if (row < 0 || row >= rowCount || column < 0 || column >= columnCount) return false;
    cells[cellIndex(row, column)] = value;
    return true;
}

bool PIMRecordSet::setValueForColumn(int row, const std::string& columnName, const std::string& value) {
    if (row < 0 || row >= rowCount) return false;
    int column = getColumnIndex(columnName);
    if (column < 0) return false;
    return setValue(row, column, value);
}

bool PIMRecordSet::setValueForColumn(int row, const char* columnName, const char* value) {
    if (row < 0 || row >= rowCount || columnName == nullptr || value == nullptr) return false;
    // The name is compared as given, so a column the set does not have is not added; the call just
    // returns false.
    for (int i = 0; i < columnCount; ++i) {
        if (columnNames[i] == columnName) {
            cells[cellIndex(row, i)].assign(value);
            return true;
        }
    }
    return false;
}

bool PIMRecordSet::addRow(int& row) {
    // A set with no columns still counts rows but adds no cells for them.
    cells.resize(cells.size() + static_cast<std::size_t>(columnCount));
    row = rowCount;
    ++rowCount;
    return true;
}
