/*
 * Prepares SQL, binds values and steps the result, with the methods of the class passing SQLite's
 * codes through Store. The usual order is Prepare, the binds, then Execute or ExecuteQuery; a
 * statement that was stepped needs Reset before new binds, which SQLite otherwise refuses. Only
 * the latest code is kept, so the outcome of one particular bind is known from its own return
 * value.
 */
#include "database/SqliteStatement.h"

#include <limits>

#include "framework/ServerLog.h"

namespace Vorn::Module {

SqliteStatementHandle PrepareStatement(sqlite3* connection, std::string_view sql, int* code)
{
    sqlite3_stmt* raw = nullptr;
    // A null connection is answered here without calling SQLite, so the raw pointer stays null.
    const int result = connection == nullptr
                           ? SQLITE_MISUSE
                           : sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    SqliteStatementHandle statement(raw);
    if (code != nullptr) {
        *code = result;
    }
    if (result != SQLITE_OK) {
        statement.reset();
    }
    return statement;
}

bool RunStatements(sqlite3* connection, const std::string& sql, std::string_view what)
{
    char* error = nullptr;
    // Execution stops at the first failing statement; those before it keep their effect unless a
    // transaction around them is rolled back.
    const int code = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        Server::ServerLog::Warn(std::string(what), " failed: ", error == nullptr ? sqlite3_errstr(code) : error);
    }
    sqlite3_free(error);
    return code == SQLITE_OK;
}

int32_t SqliteStatement::Store(int code)
{
    lastResultCode = code;
    return code;
}

bool SqliteStatement::Prepare(std::string_view sql)
{
    // This gives up only our share: a result set still holding the old statement keeps it alive
    // until that set is gone.
    stmt.reset();
    int code = SQLITE_OK;
    stmt = PrepareStatement(db, sql, &code);
    // SQL holding only blanks or comments yields SQLITE_OK but no statement; Execute then stores
    // SQLITE_MISUSE and ExecuteQuery returns null.
    return Store(code) == SQLITE_OK;
}

std::string SqliteStatement::GetErrorMessage() const
{
    if (db == nullptr) {
        return {};
    }
    const char* message = sqlite3_errmsg(db);
    return message == nullptr ? std::string() : std::string(message);
}

int32_t SqliteStatement::BindText(int32_t index, std::string_view text)
{
    return Store(sqlite3_bind_text(stmt.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

int32_t SqliteStatement::BindTextStatic(int32_t index, std::string_view text)
{
    // A null data pointer would bind NULL; an empty view still means the empty text.
    const char* bytes = text.data() == nullptr ? "" : text.data();
    return Store(sqlite3_bind_text(stmt.get(), index, bytes, static_cast<int>(text.size()), SQLITE_STATIC));
}

int32_t SqliteStatement::BindNull(int32_t index)
{
    return Store(sqlite3_bind_null(stmt.get(), index));
}

int32_t SqliteStatement::BindInt(int32_t index, int32_t value)
{
    return Store(sqlite3_bind_int(stmt.get(), index, value));
}

int32_t SqliteStatement::BindInt64(int32_t index, int64_t value)
{
    return Store(sqlite3_bind_int64(stmt.get(), index, value));
}

int32_t SqliteStatement::BindUint32(int32_t index, uint32_t value)
{
    // Widened to 64 bits because 4294967295 passed as a signed 32-bit value would be stored as -1.
    return Store(sqlite3_bind_int64(stmt.get(), index, static_cast<sqlite3_int64>(value)));
}

int32_t SqliteStatement::BindUint64(int32_t index, uint64_t value)
{
    constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // 9223372036854775808 is bound as 9223372036854775807; a plain cast would turn it negative.
    const auto bound = static_cast<sqlite3_int64>(value > largest ? largest : value);
    return Store(sqlite3_bind_int64(stmt.get(), index, bound));
}

int32_t SqliteStatement::BindDouble(int32_t index, double value)
{
    return Store(sqlite3_bind_double(stmt.get(), index, value));
}

int32_t SqliteStatement::Reset()
{
    nextParamIndex = 1;
    // sqlite3_reset repeats the error of a failed last step, so the stored code can be an error
    // although the statement is rewound.
    return Store(sqlite3_reset(stmt.get()));
}

int32_t SqliteStatement::ClearBindings()
{
    return Store(sqlite3_clear_bindings(stmt.get()));
}

bool SqliteStatement::Execute()
{
    if (!stmt) {
        Store(SQLITE_MISUSE);
        return false;
    }
    return Store(sqlite3_step(stmt.get())) == SQLITE_DONE;
}

std::unique_ptr<SqliteResultSet> SqliteStatement::ExecuteQuery()
{
    // After a completed Execute the last code is SQLITE_DONE, so this returns null until a call
    // such as Reset stores SQLITE_OK.
    if (lastResultCode != SQLITE_OK || !stmt) {
        return nullptr;
    }
    return std::make_unique<SqliteResultSet>(stmt);
}

}  // namespace Vorn::Module
