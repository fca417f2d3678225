#pragma once
// Reading every row of a platform-metric statement. A read whose rows end in an SQLite error
// (a locked or damaged file) fails instead of passing a partial result off as complete.

#include <sqlite3.h>

#include "database/SqliteResultSet.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Platform {

// Hands every row of `rows` to `readRow`. False, with one error line naming `operation` and
// SQLite's message, when stepping ends in an error; the rows read until then were handed on.
template <typename ReadRow>
bool ReadAllRows(SqliteResultSet& rows, const char* operation, ReadRow&& readRow)
{
    while (rows.Next()) {
        readRow(rows);
    }
    if (rows.GetResultCode() != SQLITE_DONE) {
        Server::ServerLog::Error(operation, " - reading rows failed: ", rows.GetErrorMessage());
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::Platform
