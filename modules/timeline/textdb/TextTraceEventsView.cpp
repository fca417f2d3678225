// The events view of TextTraceDatabase: the shared imported-trace statement on a statement
// of this connection.
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/sql/TraceSqlEventsViewText.h"

namespace Vorn::Module::Timeline {

bool TextTraceDatabase::QueryEventsViewData(const Protocol::EventsViewParams& params,
                                            Protocol::EventsViewResponse& body, uint64_t minTimestamp)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement) {
        return false;
    }
    return TraceSql::QueryEventsViewText(statement.get(), params, body, minTimestamp);
}

}  // namespace Vorn::Module::Timeline
