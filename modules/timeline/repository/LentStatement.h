#pragma once
// A statement prepared on a trace-database connection borrowed from its pool. The handle
// keeps the connection lent for as long as the statement lives, so no other request can use
// that connection meanwhile and no reset can close it under the statement:
//
//   LentStatement statement = PrepareOnTraceDatabase(database, sql);
//   if (statement) { statement->BindText(statement->TakeNextParamIndex(), id); ... }
//   // the statement is finalised first, then the connection goes back to its pool

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/SqliteStatement.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/repository/RepositoryText.h"

namespace Vorn::Module::Timeline {

class LentStatement {
public:
    LentStatement() = default;
    LentStatement(std::shared_ptr<VirtualTraceDatabase> connection, std::unique_ptr<SqliteStatement> prepared);

    explicit operator bool() const { return statement != nullptr; }
    SqliteStatement* operator->() const { return statement.get(); }
    SqliteStatement& operator*() const { return *statement; }
    // The path of the database the statement runs on; empty without a connection.
    std::string GetDbPath() const;

private:
    // Declared first, so it is released after the statement.
    std::shared_ptr<VirtualTraceDatabase> database;
    std::unique_ptr<SqliteStatement> statement;
};

// The trace database of a query: the one registered under `dbPath` (no alias resolution)
// when that is not empty and `honourDbPath` is set, else the one of `fileId`. Empty when none.
std::shared_ptr<VirtualTraceDatabase> BorrowQueryDatabase(const SliceQuery& query, bool honourDbPath = true);

// The key under which a query's file is looked up by the mapped tables: the file its slice
// came from (`dbPath`) when given, else its rank's.
inline const std::string& DatabaseKeyOf(const SliceQuery& query)
{
    return query.dbPath.Empty() ? query.rankId.Text() : query.dbPath.Text();
}

// `sql` prepared on the connection; an empty handle (the connection released) when it does
// not prepare or there is no connection.
LentStatement PrepareOnTraceDatabase(std::shared_ptr<VirtualTraceDatabase> database, const std::string& sql);

}  // namespace Vorn::Module::Timeline
