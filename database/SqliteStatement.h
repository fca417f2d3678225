#pragma once
// The one way a statement is prepared: PrepareStatement gives the owning handle of a statement
// on a raw connection (for code that binds and steps it itself, as an OperatorStatement or by
// the SQLite calls), and SqliteStatement, built on it, a statement with typed binds and stored
// result codes. Binds of SqliteStatement take an explicit placeholder index; callers that bind
// in order take TakeNextParamIndex() for each value:
//   statement->BindText(statement->TakeNextParamIndex(), key);     // ?1
//   statement->BindText(statement->TakeNextParamIndex(), value);   // ?2
// Every prepare, bind, reset and step stores SQLite's result code; ExecuteQuery hands out
// rows only when the last code was SQLITE_OK.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "database/SqliteHandle.h"
#include "database/SqliteResultSet.h"

namespace Vorn::Module {

// `sql` prepared whole on `connection`; null, logging nothing, when it does not prepare (or holds
// no statement). `*code`, when asked for, gets SQLite's result code, and sqlite3_errmsg of the
// connection tells why.
//   const SqliteStatementHandle count = PrepareStatement(db, "SELECT count(*) FROM TASK");
//   if (!count) { ServerLog::Error("Failed to count the tasks. ", sqlite3_errmsg(db)); }
SqliteStatementHandle PrepareStatement(sqlite3* connection, std::string_view sql, int* code = nullptr);

// Runs the statements of `sql` in turn on `connection`; at the first that fails, logs the warning
// "<what> failed: <SQLite's reason>" and returns false.
bool RunStatements(sqlite3* connection, const std::string& sql, std::string_view what);

class SqliteStatement {
public:
    // The statement belongs to `connection` and must not be used after it is closed.
    explicit SqliteStatement(sqlite3* connection) : db(connection) {}

    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Finalizes the previous statement, then prepares `sql` whole.
    bool Prepare(std::string_view sql);
    int32_t GetResultCode() const { return lastResultCode; }
    std::string GetErrorMessage() const;

    // The index for the next in-order bind; advances by one per call. Reset() goes back to 1.
    int32_t TakeNextParamIndex() { return nextParamIndex++; }
    int32_t GetNextParamIndex() const { return nextParamIndex; }

    // Text is copied by SQLite, so the caller's buffer may go at once.
    int32_t BindText(int32_t index, std::string_view text);
    // Text is not copied: the caller's bytes must stay unchanged until ClearBindings() (or a
    // rebind, or the statement's end). For batch writes whose records outlive the step.
    int32_t BindTextStatic(int32_t index, std::string_view text);
    int32_t BindNull(int32_t index);
    int32_t BindInt(int32_t index, int32_t value);
    int32_t BindInt64(int32_t index, int64_t value);
    int32_t BindUint32(int32_t index, uint32_t value);
    // Values above the largest signed 64-bit value are bound as that value.
    int32_t BindUint64(int32_t index, uint64_t value);
    int32_t BindDouble(int32_t index, double value);

    // Rewinds the statement; bound values stay bound.
    int32_t Reset();
    // Sets every parameter back to NULL, dropping any pointer a BindTextStatic left behind.
    int32_t ClearBindings();
    // One step; true only when the statement completed (a row counts as failure).
    bool Execute();
    // Rows of the statement, standing before the first one; empty unless the last code
    // was SQLITE_OK.
    std::unique_ptr<SqliteResultSet> ExecuteQuery();

    sqlite3_stmt* GetRawStatement() const { return stmt.get(); }

private:
    int32_t Store(int code);

    std::shared_ptr<sqlite3_stmt> stmt;
    int32_t nextParamIndex = 1;
    sqlite3* db = nullptr;  // not owned
    int32_t lastResultCode = 0;
};

}  // namespace Vorn::Module
