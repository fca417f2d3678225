#pragma once
// The trace databases as the database manager's pools lend them, typed: every lookup is the
// manager's (aliases, lane sources, the normalised-path fallback, its logs); the connection
// goes back to its pool when the last copy is released.
//
//   if (const TraceConnection database = GetTraceDatabase(RankId(params.rankId))) { ... }
//   FileOfRank(RankId("host_0 0"))   -> DbPath("/cur/x.db") in project "cur", "/base/x.db" in "base"
//
// What the timeline keeps for later answers (slice lists, lane summaries, search results,
// kernel chains) is keyed by FileOfRank, never by the rank id: two runs of one machine share
// their rank ids, and a later import under the id must never answer from an earlier file.

#include <memory>
#include <mutex>
#include <string>

#include "common/RankIds.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::Timeline {

using TraceConnection = std::shared_ptr<VirtualTraceDatabase>;

// The file a rank, card or file id means in the project of the request served on this thread
// (RankResolver; without a project, the latest import), or the id itself when no record names
// a file for it.
DbPath FileOfRank(const RankId& rank);
// The device the rank ran on in the file the request's project means; empty, with a warning,
// when none is known.
std::string RankDevice(const RankId& rank);
// The trace database of FileOfRank(rank).
TraceConnection GetTraceDatabase(const RankId& rank);
// The trace database of the file (its pool key, or a lane source of it).
TraceConnection GetTraceDatabase(const DbPath& path);
// The trace database the file id was registered under (its alias), else the pool keyed by the
// id itself.
TraceConnection GetTraceDatabase(const FileId& file);
// The pool under the key, else under its lane source, else the first whose key has the same
// normalised path (logged as a warning); a miss logs and gives an empty handle.
TraceConnection GetTraceDatabaseByResolvedId(const std::string& key);
// The first trace database among the host keys (key order) with "Host" replaced by the rank.
TraceConnection GetTraceDatabaseByHostPattern(const RankId& rank);
// Through the track-information entry of the file name (last path component) and rank.
TraceConnection GetTraceDatabaseByFileName(const std::string& pathOrName, const RankId& rank);
// A connection lent by a trace pool, typed.
TraceConnection AsTraceConnection(const DataBaseManager::DatabaseHandle& connection);

// The factory of the trace kind: a profiler database read in place for DataType::DB, a
// database of imported traces otherwise.
std::unique_ptr<Database> MakeTraceDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock);

}  // namespace Vorn::Module::Timeline
