#pragma once
// Owning handles for raw SQLite objects. A connection is closed with sqlite3_close_v2, which
// defers the release until its last statement is finalized, so a statement that outlives
// its connection's Close stays safe to finalize.

#include <memory>

#include <sqlite3.h>

namespace Vorn::Module {

struct SqliteConnectionCloser {
    void operator()(sqlite3* connection) const noexcept { sqlite3_close_v2(connection); }
};

struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

using SqliteConnectionHandle = std::unique_ptr<sqlite3, SqliteConnectionCloser>;
using SqliteStatementHandle = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

}  // namespace Vorn::Module
