#pragma once
// Prepares SQL into a statement the caller made unprepared (Database::CreateStatement) and
// rewinds it, or throws, so query code can unwind to one catch:
//
//   auto statement = CreateStatement();
//   PrepareStatementOrThrow(statement.get(), sql);  // DatabaseException "Failed to prepare sql."

#include <string_view>

#include "database/SqliteStatement.h"

namespace Vorn::Module::FullDb {

// Throws DatabaseException("Failed to prepare sql.") when `statement` is null or `sql` does
// not prepare to a statement; otherwise the statement is reset and its next bind index is 1.
void PrepareStatementOrThrow(SqliteStatement* statement, std::string_view sql);

}  // namespace Vorn::Module::FullDb

namespace Vorn::Module::Timeline::TraceSql {

// The shared trace queries name the same function so.
inline constexpr auto& PrepareOrThrow = FullDb::PrepareStatementOrThrow;

}  // namespace Vorn::Module::Timeline::TraceSql
