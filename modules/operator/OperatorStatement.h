#pragma once
// One prepared statement of the operator databases with its running bind index, so that a
// query binds its values in the order of its placeholders:
//   OperatorStatement statement(std::move(handle));
//   statement.BindInt64(device); statement.BindText(core);
//   while (statement.Step()) { rows.push_back(statement.Text(0)); }
// The statement is finalized when the object goes.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "common/TraceTimeManager.h"
#include "database/SqliteHandle.h"

namespace Vorn::Module::Summary {

// The OFFSET of page `current` (from 1) of `pageSize` rows; a page past the 64-bit range
// gives the largest offset, which reads no rows.
inline int64_t PageOffset(int64_t current, int64_t pageSize)
{
    int64_t offset = 0;
    if (current < 1 || pageSize < 1) {
        return 0;
    }
    return __builtin_mul_overflow(current - 1, pageSize, &offset) ? INT64_MAX : offset;
}

// The minimum timestamp of all imported data as a bound value (capped to the 64-bit range).
inline int64_t MinTimestampBound()
{
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    return static_cast<int64_t>(std::min<uint64_t>(minimum, std::numeric_limits<int64_t>::max()));
}

// The start text a detail row shows, "CASE WHEN <raw> == 0 THEN 'NA' ELSE ROUND(<ms>, 2) END",
// with one conversion to text in place of ROUND's and the text's own: ROUND's two decimals are
// the text wherever they have at most fifteen digits, but for "-0.0", which ROUND shows as "0.0"
// (the reader reads it so).
inline std::string StartTextSql(const std::string& raw, const std::string& ms)
{
    return "CASE WHEN " + raw + " == 0 THEN 'NA' WHEN " + raw + " IS NULL THEN NULL WHEN abs(" + ms +
           ") < 1e13 THEN printf('%!.2f', " + ms + ") ELSE ROUND(" + ms + ", 2) END";
}

// A start text of StartTextSql as the row shows it.
inline std::string_view StartText(std::string_view text)
{
    return text == "-0.0" ? std::string_view("0.0") : text;
}

// "%" + value + "%" for "LIKE ? ESCAPE '\'": the value's own "%", "_" and "\" match
// themselves, so a search for "a_b" does not find "axb".
inline std::string LikeContainsPattern(std::string_view value)
{
    std::string pattern = "%";
    for (const char c : value) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "%";
}

class OperatorStatement {
public:
    explicit OperatorStatement(SqliteStatementHandle handle) : statement(std::move(handle)) {}

    void BindText(std::string_view text)
    {
        sqlite3_bind_text(statement.get(), next++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void BindInt64(int64_t value) { sqlite3_bind_int64(statement.get(), next++, value); }
    void BindDouble(double value) { sqlite3_bind_double(statement.get(), next++, value); }
    void BindNull() { sqlite3_bind_null(statement.get(), next++); }
    void BindValue(const sqlite3_value* value) { sqlite3_bind_value(statement.get(), next++, value); }

    // Ready to run again with new values.
    void Reset()
    {
        sqlite3_reset(statement.get());
        sqlite3_clear_bindings(statement.get());
        next = 1;
        code = SQLITE_OK;
    }

    // True while a row is there. False at the end of the rows or at an error: Failed() tells.
    bool Step()
    {
        code = sqlite3_step(statement.get());
        return code == SQLITE_ROW;
    }
    // The last step ended in an error (an unreadable or changed file), not in a row or the end.
    bool Failed() const { return code != SQLITE_ROW && code != SQLITE_DONE; }
    int Code() const { return code; }

    // The column's bytes; "" for NULL.
    std::string Text(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
        return text == nullptr ? std::string()
                               : std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement.get(), column)));
    }
    double Double(int column) const { return sqlite3_column_double(statement.get(), column); }
    int64_t Int64(int column) const { return sqlite3_column_int64(statement.get(), column); }
    int32_t Int32(int column) const { return sqlite3_column_int(statement.get(), column); }
    sqlite3_stmt* Raw() const { return statement.get(); }

private:
    SqliteStatementHandle statement;
    int next = 1;
    int code = SQLITE_OK;
};

}  // namespace Vorn::Module::Summary
