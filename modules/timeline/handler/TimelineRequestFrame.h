#pragma once
// What every timeline handler finds first: the file the request means (the "dbPath" it names,
// else the file its rank id means in the request's project), that file's trace database and
// the rank's device (RankDevice). Two runs of one machine share their rank ids, so a handler never looks a
// rank id up by itself.
//
//   RequestFile(DbPath(), RankId("host_0 0"))             -> DbPath("/cur/x.db"), asked in project "cur"
//   RequestFile(DbPath("/base/x.db"), RankId("host_0 0")) -> DbPath("/base/x.db")
//   FindRequestDatabase(DbPath(params.dbPath), RankId(params.rankId))

#include <cstdint>
#include <string>

#include "common/RankIds.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

// The file of the request: `dbPath` when not empty, else FileOfRank(rank).
DbPath RequestFile(const DbPath& dbPath, const RankId& rank);

// The trace database of RequestFile; empty when there is none. A given path is the only
// choice: the request never falls back to the rank's latest import.
TraceConnection FindRequestDatabase(const DbPath& dbPath, const RankId& rank);

// The code a request fails with when its file has no trace database: BASELINE_NOT_SET for a
// baseline card while no baseline is set (an import, a window reset or a cancel ended it, and
// the view says so), else CONNECT_DATABASE_FAILED.
int32_t MissingDatabaseCode(const RankId& rank);

}  // namespace Vorn::Module::Timeline
