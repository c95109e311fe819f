// The tables of the installation database at schema version 2 and the statements that
// upgrade a version-1 file; PIMSqlite's schema operations run them.
#pragma once

#include <string>
#include <vector>

namespace PIMSchema {

// The eight CREATE TABLE statements, in creation order (pim_meta last).
const std::vector<std::string>& tableStatements();
// The statements of the one upgrade step, from version 1 to 2, in order.
const std::vector<std::string>& upgradeStatementsFromVersion1();

const int kCurrentVersion = 2;
const int kCompatibilityVersion = 1;

}  // namespace PIMSchema
