/*
 * Runs the events view over the slice and thread tables, for processes known only by name. The
 * kind found from the process name fixes the SELECT, the columns that may be sorted or filtered
 * on, and the shape of each row's details. QueryEventsViewText checks the sort column, builds the
 * text, prepares it, binds the values and hands the rows on to be paged into the response. Text
 * and bindings are produced by separate functions that must agree on the order and number of
 * placeholders.
 */
#include "modules/timeline/sql/TraceSqlEventsViewText.h"

#include <algorithm>
#include <array>

#include "common/StringUtil.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/sql/TraceSqlEventsView.h"
#include "modules/timeline/sql/TraceSqlEventsViewLanes.h"
#include "modules/timeline/sql/TraceSqlEventsViewTables.h"
#include "modules/timeline/sql/TraceSqlLaneKinds.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

using Protocol::EventsViewParams;
using namespace LaneKind;

constexpr const char* DEFAULT_ORDER_COLUMN = "start";

// The LEFT JOIN leaves pid null for a slice without a thread row, and the later "t.pid = ?" is
// never true for null, so such slices do not appear. The trailing space matters because WHERE is
// appended directly.
constexpr const char* THREAD_NAME_SELECT =
    "SELECT id, name, timestamp AS start, duration, thread_name AS threadName, s.track_id, tid AS threadId, pid AS "
    "processId FROM slice AS s LEFT JOIN thread AS t ON s.track_id = t.track_id ";
// Slices of "Plane..." threads find no thread row, so the pid condition drops them.
constexpr const char* COMMUNICATION_SELECT =
    "SELECT id, name, timestamp AS start, duration, thread_name AS threadName, s.track_id, tid AS threadId, pid AS "
    "processId FROM slice AS s LEFT JOIN thread AS t ON s.track_id = t.track_id AND threadName NOT LIKE 'Plane%' ";
// tid and pid are selected twice: under their own names they can be sorted and filtered on, while
// the row reader takes them as threadId and processId.
constexpr const char* HOST_SELECT =
    "SELECT id, name, timestamp AS start, duration, tid, pid, s.track_id, tid AS threadId, pid AS processId FROM "
    "slice AS s LEFT JOIN thread AS t ON s.track_id = t.track_id ";

// Must name the result columns of both device SELECTs above. A column selected there but left out
// here is refused for sorting and filtering.
constexpr std::array<std::string_view, 8> DEVICE_COLUMNS{"id",       "name",     "start",    "duration",
                                                         "threadName", "track_id", "threadId", "processId"};
constexpr std::array<std::string_view, 9> HOST_COLUMNS{"id",  "name",     "start",    "duration", "tid",
                                                       "pid", "track_id", "threadId", "processId"};

// The SELECT of a process kind; null for a kind without one.
const char* KindSelect(int32_t kind)
{
    switch (kind) {
        case ZORBEL_HARDWARE:
        case OVERLAP_ANALYSIS:
            return THREAD_NAME_SELECT;
        case TRELL:
            return COMMUNICATION_SELECT;
        case VRAX_API:
        case PYTORCH_API:
            return HOST_SELECT;
        default:
            return nullptr;
    }
}

// The result columns of a process kind's SELECT; empty for a kind without one.
SqlText::ColumnNames KindColumns(int32_t kind)
{
    // Has to come before the host test, which answers false for an unknown kind and would give it
    // the device columns.
    if (KindSelect(kind) == nullptr) {
        return {};
    }
    if (IsHostEventsKind(kind)) {
        return HOST_COLUMNS;
    }
    return DEVICE_COLUMNS;
}

bool IsOrderColumnAccepted(int32_t kind, const std::string& column)
{
    if (KindSelect(kind) == nullptr) {
        // The statement cannot run anyway; only a plain name is written.
        return StringUtil::IsValidName(column);
    }
    // The comparison is exact, so "start" passes and "Start" does not; "tid" passes for host kinds
    // only, "threadName" for device kinds only.
    const SqlText::ColumnNames columns = KindColumns(kind);
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// Fills the placeholders in the order BuildTextEventsSql writes them. With two thread ids, a
// window and one filter that is pid, tid, tid, the window's two bounds, filter. Each optional part
// is tested as it is there, or later values would land on the wrong placeholder.
void BindStatement(SqliteStatement& statement, const EventsViewParams& params, uint64_t minTimestamp)
{
    statement.BindText(statement.TakeNextParamIndex(), params.pid);
    for (const std::string& tid : params.threadIdList) {
        statement.BindText(statement.TakeNextParamIndex(), tid);
    }
    if (SqlText::HasWindow(params.startTime, params.endTime)) {
        BindRequestWindow(statement, params.startTime, params.endTime, minTimestamp);
    }
    for (const Protocol::ColumnFilter& filter : params.filterCondition) {
        // The value "add" is bound as "%add%", so it matches anywhere in the column; an empty
        // value gives "%%", which matches every non-null text.
        statement.BindText(statement.TakeNextParamIndex(), "%" + filter.value + "%");
    }
}

}  // namespace

std::string BuildTextEventsSql(const EventsViewParams& params, const std::string& orderColumn)
{
    const int32_t kind = GetTextProcessKind(params.processName);
    std::string sql;
    if (const char* select = KindSelect(kind)) {
        sql = select;
    } else {
        Server::ServerLog::Error("Query events view data for text. Unsupported process type.");
    }
    sql += "WHERE t.pid = ? ";
    // No thread ids means the whole process; an empty IN list would match no row.
    if (!params.threadIdList.empty()) {
        sql += "AND t.tid IN ( " + StringUtil::MakePlaceholders(params.threadIdList.size()) + " ) ";
    }
    if (SqlText::HasWindow(params.startTime, params.endTime)) {
        // Keeps events that overlap the window, bounds included: one at 90 lasting 20 ends at 110
        // and is kept for 100 to 200.
        sql += "AND (timestamp + duration) >= ? AND timestamp <= ? ";
    }
    // With no override column, each filter must name a column of this kind. An unknown kind has
    // none, so any filter makes the text empty.
    if (!AppendNameFilters(sql, {}, params, KindColumns(kind))) {
        return {};
    }
    // Only the exact word "descend" sorts downwards; any other value, empty included, sorts
    // upwards.
    sql += "ORDER BY " + QuoteIdentifier(orderColumn) + (params.order == "descend" ? " DESC" : " ASC");
    return sql;
}

void ReadTextEventDetails(SqliteResultSet& resultSet, const EventsViewParams& params,
                          Protocol::EventsViewResponse& body, uint64_t minTimestamp)
{
    const int32_t kind = GetTextProcessKind(params.processName);
    const bool host = IsHostEventsKind(kind);
    // The start comes from ReadKeptRows as an argument and is not read from the row here.
    const auto read = [host, &params](SqliteResultSet& row, uint64_t start) {
        std::unique_ptr<Protocol::EventDetail> detail = NewEventDetail(row, host, params.rankId);
        detail->name = row.GetStringByName("name");
        detail->start = start;
        detail->duration = row.GetUint64("duration");
        detail->threadId = row.GetStringByName("threadId");
        detail->processId = row.GetStringByName("processId");
        detail->id = std::to_string(row.GetUint64("id"));
        return detail;
    };
    EventDetailList page;
    const uint64_t count = ReadKeptRows(resultSet, minTimestamp, RequestedPage(params), read, page);
    StoreEventsPage(count, page, params, body);
    AppendEventsViewColumns(kind, body);
}

bool QueryEventsViewText(SqliteStatement* statement, const EventsViewParams& params,
                         Protocol::EventsViewResponse& body, uint64_t minTimestamp)
{
    const std::string column = params.orderBy.empty() ? DEFAULT_ORDER_COLUMN : params.orderBy;
    // A column name cannot be bound like a value and ends up in the SQL text, so it is checked
    // before any text is built.
    if (!IsOrderColumnAccepted(GetTextProcessKind(params.processName), column)) {
        Server::ServerLog::Error("Query events view data text is an SQL injection attack");
        return false;
    }
    const std::string sql = BuildTextEventsSql(params, column);
    if (statement == nullptr) {
        Server::ServerLog::Error("Query events view data text failed to prepare sql.");
        return false;
    }
    // Values are bound only to a prepared statement. A failed Prepare does not return here; the
    // result of ExecuteQuery decides.
    if (statement->Prepare(sql)) {
        statement->Reset();
        BindStatement(*statement, params, minTimestamp);
    }
    std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        Server::ServerLog::Error("Query events view data for text. Execute query failed: Failed to ExecuteQuery.");
        return false;
    }
    // The response body is first touched here, so every path that returns false leaves it as it
    // was.
    ReadTextEventDetails(*rows, params, body, minTimestamp);
    return true;
}

}  // namespace Vorn::Module::Timeline::TraceSql
