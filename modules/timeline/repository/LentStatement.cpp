/*
 * Chooses the trace database of a query and prepares SQL on it, handing out connection and
 * statement as one handle. A missing connection and SQL that does not prepare both give an empty
 * handle, so a single test covers them.
 */
#include "modules/timeline/repository/LentStatement.h"

#include <utility>

#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

LentStatement::LentStatement(std::shared_ptr<VirtualTraceDatabase> connection,
                             std::unique_ptr<SqliteStatement> prepared)
    : database(std::move(connection)), statement(std::move(prepared))
{
}

std::string LentStatement::GetDbPath() const
{
    return database ? database->GetDbPath() : std::string();
}

std::shared_ptr<VirtualTraceDatabase> BorrowQueryDatabase(const SliceQuery& query, bool honourDbPath)
{
    if (honourDbPath && !query.dbPath.Empty()) {
        return GetTraceDatabase(query.dbPath);
    }
    return GetTraceDatabase(query.rankId);
}

LentStatement PrepareOnTraceDatabase(std::shared_ptr<VirtualTraceDatabase> database, const std::string& sql)
{
    if (!database) {
        return {};
    }
    std::unique_ptr<SqliteStatement> statement = database->CreatePreparedStatement(sql);
    if (!statement) {
        return {};
    }
    // Moving the connection in leaves the handle as the holder of this reference.
    return LentStatement(std::move(database), std::move(statement));
}

}  // namespace Vorn::Module::Timeline
