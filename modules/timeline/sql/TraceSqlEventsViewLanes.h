#pragma once
// The events-view statement of each lane kind of a profiler database. A lane query builds
// its text from fixed pieces, the window and name conditions and the order clause, binds
// its keys, the window and the name filters at the statement's running index, and runs:
//
//   SELECT pa.ROWID as id, value AS name, ... FROM PYTORCH_API AS pa ... WHERE globalTid = ?
//    AND endNs >= ? AND startNs <= ?              (only when startTime != endTime)
//    AND lower(value) LIKE lower(?)               (one per filter, bound "%" + value + "%")
//    ORDER BY "start" ASC
//
// Every statement yields the columns id, name, start, duration, depth, threadId, processId,
// and tid and pid (host lanes) or threadName (device lanes). Host lanes match filters on the
// name whatever column a filter names; the communication lanes match each filter's own
// column, which must be one of their result columns (written quoted), else the lane yields
// nothing. Most lanes answer a missing statement with a log line and no rows; the overlap
// and hardware-stream lanes throw DatabaseException instead.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline::TraceSql {

// What the events-view frame hands every lane query. The order clause and the device id are
// the caller's and must outlive the query.
struct EventsViewQueryContext {
    std::string_view orderClause;  // " ORDER BY "start" ASC"
    std::string_view deviceId;
    uint64_t minTimestamp = 0;
    std::string timeClause;  // " AND endNs >= ? AND startNs <= ? ", or empty for no window
};

using LaneRows = std::unique_ptr<SqliteResultSet>;

// Appends " AND lower(<column>) LIKE lower(?) " per filter, in list order. A non-empty
// override is the column of every filter; without one each filter's own column is used,
// quoted, and must be in `columns`: otherwise nothing is appended, the refusal is logged and
// the result is false.
bool AppendNameFilters(std::string& sql, std::string_view columnOverride, const Protocol::EventsViewParams& params,
                       SqlText::ColumnNames columns = {});

// ---- Host lanes (key: the lane's globalTid as text, from pid) ----
LaneRows QueryKvixEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                         const EventsViewQueryContext& context);
LaneRows QueryPytorchApiEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                               const EventsViewQueryContext& context);
LaneRows QueryOsrtEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                         const EventsViewQueryContext& context);
// VRAX_API rows of the type named "trell".
LaneRows QueryHostTrellEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                              const EventsViewQueryContext& context);
// VRAX_API rows of the runtime, node, model and brq types.
LaneRows QueryVraxEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                         const EventsViewQueryContext& context);
// VRAX_API rows of one api type (tid).
LaneRows QuerySubVraxEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                            const EventsViewQueryContext& context);
// Picks by processName: "Thread..." with no threadName -> QueryThreadEvents, with threadName
// "trell" -> QueryHostTrellEvents; "VRAX..." -> QuerySubVraxEvents when tid or threadName is
// given, else QueryVraxEvents. Anything else yields nothing.
LaneRows QueryVraxApiLaneEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                                const EventsViewQueryContext& context);

// ---- Host unions over PYTORCH_API, VRAX_API, KVIX_EVENTS and OSRT_API, sorted together ----
// One thread: every table's rows of the globalTid in pid.
LaneRows QueryThreadEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                           const EventsViewQueryContext& context);
// One process: pid is a globalTid whose upper 32 bits are the process ("4294967296" ->
// process 1); a pid that is not an unsigned 64-bit number selects process 0.
LaneRows QueryProcessEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                            const EventsViewQueryContext& context);

// ---- Device lanes (key: the rank's device id) ----
LaneRows QueryHardwareEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                             const EventsViewQueryContext& context);
LaneRows QueryCcuEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                        const EventsViewQueryContext& context);
// Streams of threadIdList: "3" lists the tasks of stream 3 without a marker, "3_7" the
// marker-carrying tasks of stream 3 in domain 7 (threadName "Stream 3 KVIX domain <name>").
// Binds, for each of the two parts: device id, [window], every list entry, the filters.
// Throws DatabaseException "Failed to prepare sql." (no statement) or "Failed to ExecuteQuery.".
LaneRows QueryHardwareStreamEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                                   const EventsViewQueryContext& context);
std::string BuildHardwareStreamEventsSql(const Protocol::EventsViewParams& params, std::string_view orderClause);

// ---- Communication lanes; a rank with a single NPU reads every operator of the file ----
// All groups, numbered "Group <n> Communication" in group-name order. Binds: [device id],
// the filters, [window].
LaneRows QueryTrellEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                          const EventsViewQueryContext& context);
// One group (tid "<group>group"), shown as threadName. Binds: [device id], threadName, tid,
// [window], the filters.
LaneRows QueryTrellGroupEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                               const EventsViewQueryContext& context);

// ---- Overlap lanes; names and thread names are type codes ("0" .. "3") ----
// Filters pick the categories whose display name contains their value. Throw
// DatabaseException "Failed to prepare sql." or "Failed to ExecuteQuery.".
LaneRows QueryOverlapEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                            const EventsViewQueryContext& context);
// One type code (tid).
LaneRows QueryOverlapTypeEvents(SqliteStatement* statement, const Protocol::EventsViewParams& params,
                                const EventsViewQueryContext& context);

}  // namespace Vorn::Module::Timeline::TraceSql
