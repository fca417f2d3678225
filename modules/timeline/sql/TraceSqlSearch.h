#pragma once
// Slice search over a profiler database, whose slice names are ids into STRING_IDS. The
// search text is matched once in a common table expression `ids`; each locked lane adds one
// piece that joins its table with `ids`, and the pieces are joined with UNION ALL:
//
//   with ids as (select id, value from STRING_IDS where instr(value, ?) > 0)
//    SELECT ccu.ROWID as id, ... FROM CCU ccu join ids on ids.id = ccu.name WHERE ccu.deviceId = ? ...
//    UNION ALL  SELECT kvix.ROWID as id, ... WHERE globalTid = ? AND startNs >= ? AND endNs <= ?
//    ORDER BY timestamp DESC  LIMIT ? OFFSET ?
//
// Every piece keeps the rows that lie wholly inside its lane's window. Lanes of kinds
// without a piece add no text and bind no value, so placeholders and binds stay in step.
// The binders bind at the statement's running index; callers bind the paging values after.

#include <string>
#include <vector>

#include "database/SqliteStatement.h"
#include "modules/timeline/sql/SearchTrackFilter.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline::TraceSql {

// ", filterIds as (select id from STRING_IDS where <the name filter over value>)": the ids of
// the names the name filter keeps, one placeholder (the filter text).
std::string NameFilterIds();

// The paged search. Rows: id, pid, tid, timestamp, endTime, depth, deviceId, value (the
// name). Ordered by the request's orderBy when it names a result column (name, timestamp,
// duration, depth, id, tid, pid; "descend" gives DESC, anything else ASC), else latest
// first. The last two placeholders take the page size and the offset.
std::string SearchSliceIdsByPage(const Protocol::SearchAllSlicesParams& params,
                                 const std::vector<SearchLockWindow>& windows);

// The N-th match: rows id, pid, tid, timestamp, endTime, depth, metaType, earliest first;
// the last placeholder takes the offset. With no piece the text does not prepare.
std::string SearchSliceIds(const Protocol::SearchSliceParams& params, const std::vector<SearchLockWindow>& windows);

// The paged-search piece of one lane; `filterJoin` (" join filterIds on filterIds.id = ", or
// empty without a name filter) is followed by the piece's name column. Empty for a lane kind
// without a piece.
std::string BuildSearchLaneDetailsSql(const SearchLockWindow& window, const std::string& filterJoin);
// The N-th match piece of one lane; empty for a lane kind without a piece.
std::string BuildSearchLaneSql(const SearchLockWindow& window);

// Search text, name filter when there is one, then every lane.
void BindSearchCount(const Protocol::SearchCountParams& params, const std::vector<SearchLockWindow>& windows,
                     SqliteStatement& statement, const std::string& deviceId);
// Search text, then every lane.
void BindSearchSlice(const Protocol::SearchSliceParams& params, const std::vector<SearchLockWindow>& windows,
                     SqliteStatement& statement, const std::string& deviceId);
// Search text, name filter when there is one, then every lane.
void BindSearchAllSlices(const Protocol::SearchAllSlicesParams& params, const std::vector<SearchLockWindow>& windows,
                         SqliteStatement& statement, const std::string& deviceId);
// The keys and the window of one lane, in its piece's placeholder order.
void BindSearchLane(SqliteStatement& statement, const std::string& deviceId, const SearchLockWindow& window);

// The marker events of the host as a member of the search over all slices: columns deviceId,
// name, pid, metaType, tid, startTime (relative to minTime.value), duration, depth, id. The
// enclosing statement defines the one-row table minTime(value).
std::string KvixHostEventsSelect();

// The communication operators, with the same columns. A file with exactly one device reads
// every operator, with that device id written in; otherwise the text has one placeholder,
// the device id, and rows come one per operator id.
std::string BuildTrellOpsSelect(const std::string& fileKey);

}  // namespace Vorn::Module::Timeline::TraceSql
