/*
 * Reads the rows of a statement that is already prepared. The constructor maps column names to
 * positions once; Next then steps the shared statement, and the getters read the row it stands on,
 * either by name through that map or directly by position. No value is cached here, so resetting
 * or stepping the same statement elsewhere moves this reader too.
 */
#include "database/SqliteResultSet.h"

#include <limits>
#include <stdexcept>

#include "database/Database.h"

namespace Vorn::Module {

SqliteResultSet::SqliteResultSet(std::shared_ptr<sqlite3_stmt> statement) : stmt(std::move(statement))
{
    // Without a statement the map stays empty, so reads by name throw before they reach SQLite,
    // and Next reports SQLITE_MISUSE.
    if (!stmt) {
        return;
    }
    const int count = sqlite3_column_count(stmt.get());
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt.get(), i);
        // emplace keeps the first (lowest) index of a repeated name.
        columnIndex.emplace(name == nullptr ? std::string() : std::string(name), i);
    }
}

bool SqliteResultSet::Next()
{
    // A false return covers both the end of the rows and an error; the stored code tells them
    // apart, SQLITE_DONE being the normal end.
    lastStepCode = stmt ? sqlite3_step(stmt.get()) : SQLITE_MISUSE;
    return lastStepCode == SQLITE_ROW;
}

std::string SqliteResultSet::GetErrorMessage() const
{
    if (!stmt) {
        return {};
    }
    // SQLite keeps this text per connection, so a later call by another statement on the same
    // connection can replace it.
    const char* message = sqlite3_errmsg(sqlite3_db_handle(stmt.get()));
    return message == nullptr ? std::string() : std::string(message);
}

int32_t SqliteResultSet::IndexOf(std::string_view column) const
{
    const auto found = columnIndex.find(column);
    if (found == columnIndex.end()) {
        throw std::out_of_range("unordered_map::at");
    }
    return found->second;
}

bool SqliteResultSet::IsNull(std::string_view column) const
{
    return sqlite3_column_type(stmt.get(), IndexOf(column)) == SQLITE_NULL;
}

int64_t SqliteResultSet::GetInt64(std::string_view column) const
{
    return sqlite3_column_int64(stmt.get(), IndexOf(column));
}

double SqliteResultSet::GetDouble(std::string_view column) const
{
    return sqlite3_column_double(stmt.get(), IndexOf(column));
}

std::string SqliteResultSet::GetStringByName(std::string_view column) const
{
    return Database::GetColumnText(stmt.get(), IndexOf(column));
}

uint32_t SqliteResultSet::GetUint32(std::string_view column) const
{
    // Read in 64 bits so values from 2^31 to 2^32 - 1 come back whole; beyond that the
    // upper bits are dropped as SQLite's own 32-bit read does.
    const int64_t value = sqlite3_column_int64(stmt.get(), IndexOf(column));
    // For example, -5 gives 0, 4294967295 stays whole and 4294967297 becomes 1.
    return value < 0 ? 0U : static_cast<uint32_t>(value);
}

uint64_t SqliteResultSet::GetUint64(std::string_view column) const
{
    return GetUint64At(IndexOf(column));
}

std::string SqliteResultSet::GetString(int32_t index) const
{
    return Database::GetColumnText(stmt.get(), index);
}

std::string_view SqliteResultSet::GetTextViewAt(int32_t index) const
{
    // The text is fetched before its length: this call may convert the value to UTF-8, and the
    // byte count must describe the converted form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), index));
    const int length = sqlite3_column_bytes(stmt.get(), index);
    if (text == nullptr || length < 1) {
        return {};
    }
    return {text, static_cast<size_t>(length)};
}

double SqliteResultSet::GetDoubleAt(int32_t index) const
{
    return sqlite3_column_double(stmt.get(), index);
}

int64_t SqliteResultSet::GetInt64At(int32_t index) const
{
    return sqlite3_column_int64(stmt.get(), index);
}

uint64_t SqliteResultSet::GetUint64At(int32_t index) const
{
    const int64_t value = sqlite3_column_int64(stmt.get(), index);
    return value < 0 ? 0U : static_cast<uint64_t>(value);
}

int32_t SqliteResultSet::FindColumn(std::string_view column) const
{
    const auto found = columnIndex.find(column);
    // Unlike IndexOf, a missing column is no exception here, so callers must test for -1 before
    // using a getter by position.
    return found == columnIndex.end() ? -1 : found->second;
}

int32_t SqliteResultSet::GetTypeAt(int32_t index) const
{
    return sqlite3_column_type(stmt.get(), index);
}

}  // namespace Vorn::Module
