#pragma once
// The non-template pieces of the table query template (database/Table.h): the value of one
// "?" placeholder, the text of the IN / NOT IN conditions, binding, and the borrow of a
// file's trace database.
//
// IN over a short list binds its values; over a long list it writes them into the text in
// chunks, so no statement ever carries more than 900 placeholders from one call:
//   In("id", {})            ->  " AND 1 = 0 "
//   In("id", {7, 8})        ->  " AND id IN ( ?, ? ) "                 binds 7, 8
//   In("id", {1 ... 901})   ->  " AND ( id IN ( 1, ..., 900 )  OR id IN ( 901 )  ) "
//   In over more than 64 chunks: " AND ( ( first half ) OR ( second half ) ) ", halved again
//   until each group holds at most 64 chunks, so any length prepares
//   NotIn(..., {"a'b", ...901 texts})  ->  " AND ( name NOT IN ( 'a''b', ... )  AND ... ) "

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "database/Database.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"

namespace Vorn::Module::Timeline {

// The value of one placeholder: an unsigned 32-bit integer, an unsigned 64-bit integer or
// a text, bound with BindUint32, BindUint64 or BindText.
using SqlValue = std::variant<uint32_t, uint64_t, std::string>;

namespace TableQuery {

// Lists up to this length are bound; longer ones are written as literals in chunks of it.
inline constexpr size_t IN_CHUNK_SIZE = 900;
// Chunks joined flat in one group of a literal list; longer lists nest groups of halves.
inline constexpr size_t FLAT_CHUNK_GROUP = 64;

// Which set condition a fragment expresses.
enum class SetCondition {
    In,     // the column's value is one of the values
    NotIn,  // the column's value is none of them
};

// Appends the IN / NOT IN fragment of `values` on `column` to `whereText`, and the bound
// values (placeholder form only) to `boundValues`.
void AppendSetCondition(std::string& whereText, std::vector<SqlValue>& boundValues, std::string_view column,
                        const std::vector<uint64_t>& values, SetCondition condition);
void AppendSetCondition(std::string& whereText, std::vector<SqlValue>& boundValues, std::string_view column,
                        const std::vector<std::string>& values, SetCondition condition);

// A text as an SQL string literal: "it's" -> "'it''s'", "" -> "''".
void AppendTextLiteral(std::string& out, std::string_view text);

// Reads a column that some databases lack: the field keeps its value when the result has no
// column of that name; otherwise the column is read as GetUint64 reads it.
void ReadOptionalUint64(const SqliteResultSet& resultSet, std::string_view column, uint64_t& field);

// Binds every value in order, from the statement's next placeholder index on. Stops at the
// first bind that fails, so the statement keeps that failure and ExecuteQuery refuses.
void BindValues(SqliteStatement& statement, const std::vector<SqlValue>& values);

// A connection of the file's trace database, borrowed from its pool; empty when the file id
// has none (the manager logs that). Dropping the handle gives the connection back.
std::shared_ptr<Database> GetTraceDatabase(const std::string& fileId);

}  // namespace TableQuery
}  // namespace Vorn::Module::Timeline
