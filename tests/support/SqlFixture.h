#pragma once
// Writes a fixture database from SQL text, with SQLite alone (no product code in between),
// so a fixture never depends on the classes it is meant to test.

#include <string>

namespace Vorn::Test {

// Creates the database file at `path` and runs `sql` (any number of statements) in one
// transaction. Throws std::runtime_error with SQLite's message when a statement fails; the
// file is then left as it was before the transaction.
void WriteSqlDatabase(const std::string& path, const std::string& sql);

}  // namespace Vorn::Test
