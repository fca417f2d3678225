#pragma once
// Writes a fixture database from SQL text, with SQLite alone (no product code in between),
// so a fixture never depends on the classes it is meant to test.

#include <filesystem>
#include <string>
#include <vector>

namespace Vorn::Test {

// Creates the database file at `path` and runs `sql` (any number of statements) in one
// transaction. Throws std::runtime_error with SQLite's message when a statement fails; the
// file is then left as it was before the transaction.
void WriteSqlDatabase(const std::string& path, const std::string& sql);

// Every row of a query on a database file (opened read-only), columns joined by '|' ("NULL"
// for NULL). Throws std::runtime_error when the file does not open or the query fails.
std::vector<std::string> ReadSqlRows(const std::filesystem::path& path, const std::string& sql);
// The first column of every row, as ReadSqlRows reads it.
std::vector<std::string> ReadSqlColumn(const std::filesystem::path& path, const std::string& sql);

}  // namespace Vorn::Test
