#pragma once
// The system view's statistics page and single-span page of one layer of a profiler
// database. Both start from a common-table prefix that defines `main` (name, startNs,
// duration) for the layer, then page through it:
//
//   with nameIds as (... where lower(value) like ?), ... main as (... where deviceId = ? <window>),
//    total as (...) select name, round(sum(duration)*100.0/total.totalTime, 4) as time, ...
//    group by name ORDER BY "totalTime" DESC limit ? offset ?
//
// Binds: name pattern ("%" + searchName + "%", lower-cased), device id, [window start, end
// (absolute)], page size, offset. Failures throw DatabaseException; nothing is logged here.

#include <cstdint>
#include <memory>
#include <string>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline::TraceSql {

// The prefix for "Zorbel Hardware", "TRELL", "COMMUNICATION", "VRAX", "Python" or
// "Overlap Analysis"; it ends in "," so a further table expression follows. `windowClause`
// (" AND endNs >= ? AND startNs <= ? " or empty) is written where the layer filters by time.
// `excludeMarked` leaves out device tasks that carry a marker's connection; `stripSuffix`
// cuts communication names at their first "__". Throws DatabaseException "unsupported type!"
// for any other layer.
std::string BuildSystemViewMainCte(const std::string& layer, const std::string& rankKey,
                                   const std::string& windowClause, bool excludeMarked, bool stripSuffix);

// One page of names with their share of the layer's time (per cent), total, count, average,
// minimum and maximum (microseconds) and the number of distinct names ("num"). Marked device
// tasks are left out and communication names cut at "__". The order column must be a result
// column (name, time, totalTime, numberCalls, avg, min, max, num), else DatabaseException
// "There is an SQL injection attack on this parameter."; an empty one leaves the rows unordered.
std::unique_ptr<SqliteResultSet> QueryCommunicationOverlapPaged(SqliteStatement* statement,
                                                                const Protocol::SystemViewParams& params,
                                                                const std::string& deviceId, uint64_t minTimestamp,
                                                                const std::string& windowClause);

// One page of single spans: name, startTime (absolute ns), duration (microseconds) and the
// number of spans ("num"); full names, marked tasks kept. Order columns: name, startTime,
// duration, num.
std::unique_ptr<SqliteResultSet> QuerySystemViewTracePaged(SqliteStatement* statement,
                                                           const Protocol::SystemViewParams& params,
                                                           const std::string& deviceId, uint64_t minTimestamp,
                                                           const std::string& windowClause);

}  // namespace Vorn::Module::Timeline::TraceSql
