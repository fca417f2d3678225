#pragma once
// The events view ("unit/eventView") of a profiler database: one page of the events of one
// lane, with the column list of the lane's kind. The lane query (TraceSqlEventsViewLanes.h)
// reads every matching row in the requested order; the page is cut from those rows, so the
// count is exact:
//
//   25 rows, pageSize 10, currentPage 3  ->  rows 21..25, count 25
//   25 rows, pageSize 10, currentPage 4  ->  no rows,     count 25
//
// Rows that start before the minimum timestamp are neither listed nor counted; listed starts
// are relative to it. Only the rows of the page are turned into details.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/sql/TraceSqlEventsViewLanes.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::TraceSql {

using EventDetailList = std::vector<std::unique_ptr<Protocol::EventDetail>>;

// Runs the lane query the request's metaType names on `statement` (unprepared, the caller's)
// and fills the body. False, with the body untouched, when the order is refused (not
// logged), no lane query serves the kind, or the query fails (logged).
bool QueryEventsViewDb(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                       Protocol::EventsViewResponse& body, uint64_t minTimestamp, const std::string& deviceId);

// " ORDER BY "<column>" ASC|DESC" (DESC only for exactly "descend"); the column is orderBy,
// "start" when empty, and must be a result column of the lane's kind: id, name, start,
// duration, depth, threadId, processId and tid, pid (host kinds) or threadName (device
// kinds). Empty when it is not.
std::string BuildEventsViewOrderClause(const Protocol::EventsViewParams& params);

// Picks and runs the lane query of the request's kind; no rows for a kind without one
// (warned). Lane queries may throw DatabaseException.
std::unique_ptr<SqliteResultSet> QueryEventsViewByMetaType(SqliteStatement* statement,
                                                           const Protocol::EventsViewParams& params,
                                                           const std::string& orderClause, const std::string& deviceId,
                                                           uint64_t minTimestamp);

// Which kept rows of a lane become details: positions first .. last - 1, counted among the
// rows that start at or after the minimum timestamp.
struct EventsPage {
    uint64_t first = 0;
    uint64_t last = UINT64_MAX;
};

// first = pageSize x (currentPage - 1), last = pageSize x currentPage (saturating).
EventsPage RequestedPage(const Protocol::EventsViewParams& params);

// Builds one detail from the current row; `relativeStart` is its start less the minimum.
using EventDetailReader = std::function<std::unique_ptr<Protocol::EventDetail>(SqliteResultSet&, uint64_t)>;

// A host detail with tid and pid from the row's "tid" and "pid", or a device detail with
// threadName from "threadName" and the given rank id; the common fields are left to the caller.
std::unique_ptr<Protocol::EventDetail> NewEventDetail(SqliteResultSet& row, bool host, const std::string& rankId);

// Steps every row and returns the number of rows that start at or after the minimum
// timestamp (a negative or NULL start reads as 0); only those at the page's positions are
// built and appended to `details`, in row order.
uint64_t ReadKeptRows(SqliteResultSet& resultSet, uint64_t minTimestamp, const EventsPage& page,
                      const EventDetailReader& read, EventDetailList& details);

// Sets count, pageSize and currentPage and appends the page's details to the body.
void StoreEventsPage(uint64_t count, EventDetailList& details, const Protocol::EventsViewParams& params,
                     Protocol::EventsViewResponse& body);

// Counts every kept row, fills the page fields and appends the requested page's details
// (overlap codes "0".."3" turned into their display names; other codes stay as they are) and
// the kind's column list. Rows outside the page are counted, never built.
void FillEventsViewResponse(SqliteResultSet& resultSet, const Protocol::EventsViewParams& params,
                            Protocol::EventsViewResponse& body, uint64_t minTimestamp);

// Appends the column list of `kind`; nothing for a kind without one.
void AppendEventsViewColumns(int32_t kind, Protocol::EventsViewResponse& body);

}  // namespace Vorn::Module::Timeline::TraceSql
