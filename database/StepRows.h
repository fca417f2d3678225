#pragma once
// Reading every row of a prepared statement. Stepping can end in an SQLite error part of the
// way through (a locked or damaged file); the rows read until then must not pass for the whole.

#include <sqlite3.h>

namespace Vorn::Module {

// Hands every row of `statement` to `readRow`; false when stepping ended in an error rather
// than SQLITE_DONE.
template <typename ReadRow>
bool StepAllRows(sqlite3_stmt* statement, ReadRow&& readRow)
{
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        readRow(statement);
    }
    return code == SQLITE_DONE;
}

}  // namespace Vorn::Module
