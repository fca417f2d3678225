#pragma once
// The samples of one counter lane of a profiler database ("unit/counter"), from the counter
// definitions of the lane's meta type:
//
//   SELECT timestampNs - ? AS startTime, ... AS args FROM CPU_USAGE WHERE 'CPU ' || cpuId || '' = ?
//     AND startTime >= ? AND startTime <= ? ORDER BY startTime ASC;
//
// Rows: startTime (relative to the minimum timestamp) and args (a JSON object of the value).
// The definitions are built anew on every call.

#include <cstdint>
#include <memory>
#include <string>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline::TraceSql {

// Host metrics (CPU usage and frequency, disk, network and memory usage). Binds minimum
// timestamp, the lane name (threadId), window start and end (relative). A meta type without a
// host definition throws std::out_of_range; a statement that does not prepare or run throws
// DatabaseException.
std::unique_ptr<SqliteResultSet> QueryHostCounterRows(SqliteStatement* statement,
                                                      const Protocol::UnitCounterParams& params,
                                                      uint64_t minTimestamp);

// Device metric tables: the same binds, then the device id. A lane name that no definition of
// the meta type serves gives DatabaseException "Failed to prepare sql.".
std::unique_ptr<SqliteResultSet> QueryDeviceCounterRows(SqliteStatement* statement,
                                                        const Protocol::UnitCounterParams& params,
                                                        uint64_t minTimestamp, const std::string& deviceId);
// The same over the profiler database at `sourcePath`: when its side index holds the lane's
// table, only the rows it names for the device and window are read (the same rows, in the
// same order); otherwise as above.
std::unique_ptr<SqliteResultSet> QueryDeviceCounterRows(SqliteStatement* statement,
                                                        const Protocol::UnitCounterParams& params,
                                                        uint64_t minTimestamp, const std::string& deviceId,
                                                        const std::string& sourcePath);

}  // namespace Vorn::Module::Timeline::TraceSql
