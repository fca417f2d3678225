/*
 * Serves one page of a lane's events. QueryEventsViewDb validates the sort column, lets
 * QueryEventsViewByMetaType choose and run the lane query, and passes the rows to
 * FillEventsViewResponse. There the rows are counted and the page is cut while stepping, overlap
 * codes get their names, and the body is filled last. A refused order or a failed query therefore
 * leaves the body as it was.
 */
#include "modules/timeline/sql/TraceSqlEventsView.h"

#include <algorithm>
#include <array>
#include <limits>

#include "database/DatabaseException.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/TraceSqlEventsViewTables.h"
#include "modules/timeline/sql/TraceSqlLaneKinds.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

using Protocol::EventsViewParams;
using namespace LaneKind;

constexpr const char* DEFAULT_ORDER_COLUMN = "start";
// Selects events that overlap the window, not only those inside it: an event from 90 to 110
// belongs to the window 100 to 200. The lane queries also take a non-empty clause as the sign that
// two window values must be bound.
constexpr const char* WINDOW_CLAUSE = " AND endNs >= ? AND startNs <= ? ";

// These names must match the result columns of the lane queries, because a sort column from the
// request is written into the SQL text once it is found here.
constexpr std::array<std::string_view, 9> HOST_COLUMNS{"id",       "name",     "start",     "duration", "depth",
                                                       "threadId", "processId", "tid",      "pid"};
constexpr std::array<std::string_view, 8> DEVICE_COLUMNS{"id",    "name",     "start",     "duration",
                                                         "depth", "threadId", "processId", "threadName"};

// Either key is enough to narrow the request from a whole group of lanes to a single one.
bool HasThreadKeys(const EventsViewParams& params)
{
    return !params.tid.empty() || !params.threadName.empty();
}

// "host-a 7" -> "7"; a rank id without a blank stays whole.
std::string RankLabel(const std::string& rankId)
{
    const size_t blank = rankId.rfind(' ');
    return blank == std::string::npos ? rankId : rankId.substr(blank + 1);
}

uint64_t SaturatingProduct(uint64_t a, uint64_t b)
{
    // Testing by division avoids the overflow itself, and the check for zero comes first to keep
    // the division valid.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
        return std::numeric_limits<uint64_t>::max();
    }
    return a * b;
}

// Overlap rows carry their type code; codes without a display name keep the code.
void NameOverlapTypes(EventDetailList& details)
{
    const auto displayName = [](std::string& code) {
        const auto found = OverlapTypeNames.find(code);
        if (found != OverlapTypeNames.end()) {
            code = found->second;
        }
    };
    // The overlap queries select the type code as both name and threadName, so both are
    // translated. Host details have no such code and are passed over.
    for (const std::unique_ptr<Protocol::EventDetail>& detail : details) {
        if (auto* device = dynamic_cast<Protocol::DeviceEventDetail*>(detail.get())) {
            displayName(device->name);
            displayName(device->threadName);
        }
    }
}

// Host details (tid, pid) for host kinds, device details (threadName, the rank's label) else.
EventDetailReader DbDetailReader(const EventsViewParams& params)
{
    const bool host = IsHostEventsKind(TraceQueryUtil::ParseMetaType(params.metaType));
    // The lambda holds copies of the flag and the label, so it doesn't depend on the lifetime of
    // params.
    return [host, rankLabel = RankLabel(params.rankId)](SqliteResultSet& row, uint64_t start) {
        std::unique_ptr<Protocol::EventDetail> detail = NewEventDetail(row, host, rankLabel);
        detail->id = row.GetStringByName("id");
        detail->name = row.GetStringByName("name");
        detail->start = start;
        detail->duration = row.GetUint64("duration");
        detail->depth = row.GetUint64("depth");
        detail->threadId = row.GetStringByName("threadId");
        detail->processId = row.GetStringByName("processId");
        return detail;
    };
}

}  // namespace

std::string BuildEventsViewOrderClause(const EventsViewParams& params)
{
    const std::string column = params.orderBy.empty() ? DEFAULT_ORDER_COLUMN : params.orderBy;
    const bool host = IsHostEventsKind(TraceQueryUtil::ParseMetaType(params.metaType));
    // A column name can't be bound as a parameter, so only an exact, case-sensitive match with the
    // list gets into the text. An empty orderBy with order "descend" gives ORDER BY "start" DESC,
    // while "Start" is refused.
    const bool listed = host ? std::find(HOST_COLUMNS.begin(), HOST_COLUMNS.end(), column) != HOST_COLUMNS.end()
                             : std::find(DEVICE_COLUMNS.begin(), DEVICE_COLUMNS.end(), column) != DEVICE_COLUMNS.end();
    if (!listed) {
        return {};
    }
    return " ORDER BY " + QuoteIdentifier(column) + (params.order == "descend" ? " DESC" : " ASC");
}

std::unique_ptr<SqliteResultSet> QueryEventsViewByMetaType(SqliteStatement* statement, const EventsViewParams& params,
                                                           const std::string& orderClause, const std::string& deviceId,
                                                           uint64_t minTimestamp)
{
    EventsViewQueryContext context{orderClause, deviceId, minTimestamp, ""};
    // Without a window the clause stays empty, and the lane queries then bind no window values.
    if (SqlText::HasWindow(params.startTime, params.endTime)) {
        context.timeClause = WINDOW_CLAUSE;
    }
    switch (TraceQueryUtil::ParseMetaType(params.metaType)) {
        case ZORBEL_HARDWARE:
            // A stream list or a thread name leads to the query for chosen streams; without both,
            // all tasks of the device are read.
            return !params.threadIdList.empty() || !params.threadName.empty()
                       ? QueryHardwareStreamEvents(statement, params, context)
                       : QueryHardwareEvents(statement, params, context);
        case TRELL:
            return HasThreadKeys(params) ? QueryTrellGroupEvents(statement, params, context)
                                         : QueryTrellEvents(statement, params, context);
        case CCU:
            return QueryCcuEvents(statement, params, context);
        case OVERLAP_ANALYSIS:
            return HasThreadKeys(params) ? QueryOverlapTypeEvents(statement, params, context)
                                         : QueryOverlapEvents(statement, params, context);
        case VRAX_API:
            return QueryVraxApiLaneEvents(statement, params, context);
        case PYTORCH_API:
            return QueryPytorchApiEvents(statement, params, context);
        case OSRT_API:
            return QueryOsrtEvents(statement, params, context);
        case KVIX_EVENTS:
            return QueryKvixEvents(statement, params, context);
        case PROCESS:
            return QueryProcessEvents(statement, params, context);
        default:
            Server::ServerLog::Warn("No defined query way");
            return nullptr;
    }
}

std::unique_ptr<Protocol::EventDetail> NewEventDetail(SqliteResultSet& row, bool host, const std::string& rankId)
{
    if (host) {
        auto detail = std::make_unique<Protocol::HostEventDetail>();
        detail->tid = row.GetStringByName("tid");
        detail->pid = row.GetStringByName("pid");
        return detail;
    }
    auto detail = std::make_unique<Protocol::DeviceEventDetail>();
    detail->threadName = row.GetStringByName("threadName");
    detail->rankId = rankId;
    return detail;
}

EventsPage RequestedPage(const EventsViewParams& params)
{
    const uint64_t pageSize = TraceQueryUtil::NonNegative(params.pageSize);
    const uint64_t page = TraceQueryUtil::NonNegative(params.currentPage);
    // Page numbers start at 1. Page 0 gets an empty range, so rows are counted but none is listed,
    // and page - 1 below can't wrap.
    if (page == 0) {
        return {0, 0};
    }
    // Page 3 of size 10 gives positions 20 to 29, that is first 20 and last 30.
    return {SaturatingProduct(pageSize, page - 1), SaturatingProduct(pageSize, page)};
}

uint64_t ReadKeptRows(SqliteResultSet& resultSet, uint64_t minTimestamp, const EventsPage& page,
                      const EventDetailReader& read, EventDetailList& details)
{
    uint64_t kept = 0;
    while (resultSet.Next()) {
        const uint64_t start = resultSet.GetUint64("start");
        // Skipping early rows here also keeps the unsigned subtraction below from wrapping.
        if (start < minTimestamp) {
            continue;
        }
        // The loop goes on after the page is full because the total is needed. With minimum 100,
        // page {1, 2} and starts 90, 100 and 110, the first row is dropped, the second takes
        // position 0, and the third is listed with start 10; the result is 2.
        if (kept >= page.first && kept < page.last) {
            details.push_back(read(resultSet, start - minTimestamp));
        }
        ++kept;
    }
    return kept;
}

void StoreEventsPage(uint64_t count, EventDetailList& details, const EventsViewParams& params,
                     Protocol::EventsViewResponse& body)
{
    body.count = count;
    body.pageSize = TraceQueryUtil::NonNegative(params.pageSize);
    body.currentPage = TraceQueryUtil::NonNegative(params.currentPage);
    // The details are moved out, which leaves null pointers behind; the list is cleared so that no
    // caller meets them.
    for (std::unique_ptr<Protocol::EventDetail>& detail : details) {
        body.eventDetails.push_back(std::move(detail));
    }
    details.clear();
}

void AppendEventsViewColumns(int32_t kind, Protocol::EventsViewResponse& body)
{
    const auto found = EventsViewColumnsByType.find(kind);
    if (found != EventsViewColumnsByType.end()) {
        body.columnList.insert(body.columnList.end(), found->second.begin(), found->second.end());
    }
}

void FillEventsViewResponse(SqliteResultSet& resultSet, const EventsViewParams& params,
                            Protocol::EventsViewResponse& body, uint64_t minTimestamp)
{
    const int32_t kind = TraceQueryUtil::ParseMetaType(params.metaType);
    EventDetailList page;
    const uint64_t count = ReadKeptRows(resultSet, minTimestamp, RequestedPage(params), DbDetailReader(params), page);
    // Must run before StoreEventsPage, which empties the page. Only the listed rows are renamed,
    // not all that were read.
    if (kind == OVERLAP_ANALYSIS) {
        NameOverlapTypes(page);
    }
    StoreEventsPage(count, page, params, body);
    AppendEventsViewColumns(kind, body);
}

bool QueryEventsViewDb(SqliteStatement* statement, const EventsViewParams& params,
                       Protocol::EventsViewResponse& body, uint64_t minTimestamp, const std::string& deviceId)
{
    const std::string orderClause = BuildEventsViewOrderClause(params);
    if (orderClause.empty()) {
        return false;
    }
    std::unique_ptr<SqliteResultSet> rows;
    // The try covers only the lane query. An exception raised while the rows are read passes to
    // the caller.
    try {
        rows = QueryEventsViewByMetaType(statement, params, orderClause, deviceId, minTimestamp);
    } catch (const DatabaseException& error) {
        Server::ServerLog::Error("Query events view data for DB. Execute query failed: ", error.what());
        return false;
    }
    // Null covers an unserved kind and also lane queries that gave up without throwing, for
    // instance over a refused filter column.
    if (!rows) {
        Server::ServerLog::Error("Query events view data for DB. Sqlite result set is null.");
        return false;
    }
    FillEventsViewResponse(*rows, params, body, minTimestamp);
    return true;
}

}  // namespace Vorn::Module::Timeline::TraceSql
