#pragma once
// The events view of an imported trace: one page of the slices of one process, its kind
// taken from the process's displayed name (TraceSqlEventsViewTables.h), optionally narrowed
// to some of its threads, a window and name filters:
//
//   SELECT id, name, timestamp AS start, duration, tid, pid, s.track_id, tid AS threadId,
//          pid AS processId FROM slice AS s LEFT JOIN thread AS t ON s.track_id = t.track_id
//   WHERE t.pid = ? AND t.tid IN ( ?,? ) AND (timestamp + duration) >= ? AND timestamp <= ?
//    AND lower("name") LIKE lower(?) ORDER BY "duration" DESC
//
// Communication processes leave out the threads named "Plane..."; the page rule and the
// column lists are those of the profiler-database events view (TraceSqlEventsView.h).

#include <cstdint>
#include <string>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::TraceSql {

// Builds, binds (pid, every threadIdList entry, [window start, end absolute], "%" + value + "%"
// per filter) and runs the statement on `statement` (unprepared, the caller's), then fills the
// body. False, logged, when the order column is refused, the statement is missing, or the
// statement does not run (an unsupported process kind among the reasons).
bool QueryEventsViewText(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                         Protocol::EventsViewResponse& body, uint64_t minTimestamp);

// The statement text ordered by `orderColumn` (a result column of the process kind, quoted).
// A filter column that is not a result column gives the empty text (logged); an unsupported
// process kind gives a text without its SELECT (logged), which does not prepare.
std::string BuildTextEventsSql(const Protocol::EventsViewParams& params, const std::string& orderColumn);

// Host details for VRAX and framework processes, device details (rankId whole) for the
// others; ids read as numbers (a negative one as 0), depth left 0. Then the page and the
// column list, as the profiler-database events view does.
void ReadTextEventDetails(SqliteResultSet& resultSet, const Protocol::EventsViewParams& params,
                          Protocol::EventsViewResponse& body, uint64_t minTimestamp);

}  // namespace Vorn::Module::Timeline::TraceSql
