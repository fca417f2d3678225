#pragma once
// Every occurrence of one operator name on the lanes a user selected in a profiler database
// ("query/all/same/operators/duration"). One piece per selected lane kind, united inside
//
//   with params as (SELECT ? as rankId, ? as minTime, ? as startTime, ? as endTime),
//     nameIds as (select id from STRING_IDS where value = ?)
//    SELECT * FROM (<piece> UNION <piece> ...) ORDER BY "timestamp" ASC
//
// Every piece yields timestamp (relative to minTime), duration, depth, id, tid and pid, and
// keeps the rows that overlap the window. Lane keys are written into the pieces as quoted
// literals (apostrophes doubled); the caller has checked them against the request-parameter
// pattern.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

// The position of `name` in "Computing", "Communication " (with its blank),
// "Communication(Not Overlapped)", "Free"; -1 when absent.
int32_t FindNameIndex(const std::string& name);

namespace TraceSql {

// What the caller adds to the request for the statement.
struct SameOperatorScope {
    std::string rankKey;  // the rank's device id
    uint64_t minTimestamp = 0;
    std::vector<std::string> processKeys;  // of the selected lanes
    std::vector<std::string> threadKeys;
    bool isPythonStack = false;  // the request aims at python call-stack lanes
    bool hasTypeColumn = false;  // PYTORCH_API has a "type" column
};

// Builds the statement for params.metaTypeList (names of MetaTypeNames; unknown names are
// skipped, a known kind without a piece leaves an empty union member that does not prepare),
// ordered by params.orderBy, which must be one of timestamp, duration, depth, id, tid, pid
// (DESC for "descend"). Binds rank key, minimum timestamp, window start and end (relative),
// name. No result set when no piece was made. Throws DatabaseException "Failed to prepare
// sql." (also for a refused order column) or "Failed to ExecuteQuery.".
std::unique_ptr<SqliteResultSet> QuerySameOperatorRows(SqliteStatement* statement,
                                                       const Protocol::UnitThreadsOperatorsParams& params,
                                                       const SameOperatorScope& scope);

// DPU tasks of the (pid, tid) pairs at the same positions (DPU key, stream id); the longer
// list's extra entries are ignored, and no pair selects nothing ("1 = 0").
std::string BuildDpuSliceSql(const std::vector<std::string>& pids, const std::vector<std::string>& tids);
// Device tasks of the listed streams without a marker, then the marker-carrying tasks of the
// listed "<stream>_<domain>" keys (named by the marker's message).
std::string BuildHardwareSliceSql(const std::vector<std::string>& tids);
// PYTORCH_API rows of the listed globalTids (`quotedPids` already quoted and joined). Python
// call-stack rows (type 50003, tid "python_stack:<globalTid>") with the flag, the other rows
// (tid "pytorch") without; a table without "type" has no call-stack rows.
std::string BuildPytorchSliceSql(const std::string& quotedPids, bool isPythonStack, bool hasTypeColumn);

}  // namespace TraceSql

}  // namespace Vorn::Module::Timeline
