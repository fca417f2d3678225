#pragma once
// Window reads of imported lanes and counters, for the first request of a lane: instead of
// loading the whole lane (or every sample of a counter) before answering, a request reads only
// its window through the slice table's start index, with the lane summary (LaneSummary.h)
// supplying what the window alone cannot tell (the lane's height, its long slices). Summaries
// and counter samples are built in the background (BackgroundFills) when a file's lane tree is
// asked for, or on a lane's first request; the whole lane follows into the slice cache once a
// window has been answered, so later requests are answered from the slice cache, as after a
// first request that loads the whole lane.
//
// Everything stored goes through RepoSliceCache under its generation, so the parsers' reset or
// a re-import drops work in flight.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/KeptMemory.h"
#include "modules/timeline/cache/CounterSeries.h"
#include "modules/timeline/cache/LaneDigest.h"
#include "modules/timeline/cache/LaneSummary.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module {
class Database;
}

namespace Vorn::Module::Timeline {

class RepoSliceCache;
struct CollectedTrack;

namespace TextLaneWindows {

// Imported-trace lane queries of the plain layout, the ones a window read can answer.
bool Applies(const SliceQuery& query);

// The summary of the query's track, or null while the file's summaries are not built; in that
// case their background build is queued (for the process's cache) unless `prepare` is false.
std::shared_ptr<const TrackLaneSummary> FindTrackSummary(RepoSliceCache& cache, const SliceQuery& query,
                                                         bool prepare = true);

// The track's slices that overlap the query's window (absolute times), by depth, then start,
// then id; false when the file cannot be read.
bool ReadWindow(const SliceQuery& query, const TrackLaneSummary& summary, std::vector<SimpleSlice>& out);

// Whether the window read of [start, end] (absolute) goes through the start index: a range
// short against the lane's extent. A wider one reads most of the lane.
bool IsNarrowWindow(const TrackLaneSummary& summary, uint64_t start, uint64_t end);

// The digest of the query's lane as the import laid it out, or null when the cache holds none
// for the track's file and track (the track unknown, or not an import's own rows).
std::shared_ptr<const LaneDigest> FindTrackDigest(RepoSliceCache& cache, const SliceQuery& query);

// The digests of an import's laid-out tracks (sorted by start then id, depths final): one per
// track outside the python functions whose ids, starts and track id are not negative (the
// others would not order as the whole-lane read's unsigned values do).
FileLaneDigests DigestCollectedTracks(const std::vector<CollectedTrack>& tracks);

// The background work below fills the process's cache (RepoSliceCache::Instance).

// Queues the whole-lane read of the query's track into the cache (the same read and entry a
// cache miss makes).
void QueueLaneFill(std::shared_ptr<IBaseSliceRepo> repository, const SliceQuery& query);

// Queues the background build of a file's lane summaries and counter samples, read on a
// connection of its own; `prefix` is the cache prefix of its lanes (the file, CachePrefix) and
// `laneKey` the key its tracks are registered under (the rank id; `prefix` when empty). The lane
// tree asks for it as a rank's import ends, so the task then hands the process's freed memory
// back to the system (Platform::ReturnFreedMemory).
void PrepareFile(const std::string& prefix, const std::string& dbPath, const std::string& laneKey = "");

// Queues the background read of one counter lane's samples into the cache under `key`.
void QueueCounterLoad(const std::string& key, const std::string& dbPath, const std::string& pid,
                      const std::string& name);

// ---- Building blocks (visible for testing) ----

// Whole lanes gathered by the summary pass: track id -> its slices as the whole-lane read
// (TextRepository::QuerySimpleSlice) gives them, by start, then id.
using FileLanes = std::unordered_map<uint64_t, std::vector<SimpleSlice>>;
// At most this many slices of one file are kept as whole lanes (about 70 bytes each with their
// index, so some 270 MiB); past it the largest lanes are left to their first request.
constexpr uint64_t MAX_PREPARED_LANE_SLICES = 4000000;

// One pass over the file's slices outside the python functions; false on a read failure or
// when `keepGoing` says stop. With `lanes`, it also keeps whole lanes within `maxLaneSlices`
// (a lane whose ids or starts are not all non-negative integers is not kept).
bool BuildLaneSummary(Database& database, FileLaneSummary& out, const std::function<bool()>& keepGoing,
                      size_t maxLongSlices = LaneSummaryBuilder::MAX_LONG_SLICES, FileLanes* lanes = nullptr,
                      uint64_t maxLaneSlices = MAX_PREPARED_LANE_SLICES);
// Stores the kept lanes in the cache under the file's prefix as a whole-lane read of each would,
// unless the generation moved on or a lane is there already; tracks the track registry does not
// place in `dbPath` under `laneKey` (`prefix` when empty) are left out. Returns the lanes stored
// and kept within the budget (`ahead`: counted against the file, as nobody asked for them yet).
size_t StoreLanes(RepoSliceCache& cache, const std::string& prefix, const std::string& dbPath, FileLanes lanes,
                  uint64_t generation, const KeptMemory::AheadOf* ahead = nullptr, const std::string& laneKey = "");
// The track's non-python slices whose start lies in [from, to] (absolute); `narrow` reads
// through the start index, otherwise through the track's rows.
bool ReadStartRange(Database& database, uint64_t trackId, uint64_t from, uint64_t to, bool narrow,
                    std::vector<SimpleSlice>& out);

// The prefix of a file's counter keys: the rank id and the path, so two files given the same
// rank id stay apart (EraseFile of the rank id still drops them).
std::string CounterPrefix(const std::string& rankId, const std::string& dbPath);
// The cache key of a counter lane's samples.
std::string CounterKey(const std::string& prefix, const std::string& pid, const std::string& name);
// Every sample of one counter lane, in time order (ties by id).
bool LoadCounterSeries(Database& database, const std::string& pid, const std::string& name, CounterSeries& out);
// At most this many samples of one file are read ahead (16 bytes each besides their text);
// its lanes past them are read when first asked for, one lane at a time.
constexpr uint64_t MAX_PREPARED_COUNTER_SAMPLES = 4000000;
// The samples of the file's counter lanes, stored under CounterKey(prefix, ...), lane after lane
// in (pid, name) order while their sum stays within `maxSamples`; the lane that would pass it
// and those after it are left out. False on a read failure, a stop, or a lane the budget did not
// keep (`ahead`: counted against the file, as nobody asked for them yet).
bool LoadAllCounterSeries(Database& database, RepoSliceCache& cache, const std::string& prefix,
                          uint64_t generation, const std::function<bool()>& keepGoing,
                          uint64_t maxSamples = MAX_PREPARED_COUNTER_SAMPLES,
                          const KeptMemory::AheadOf* ahead = nullptr);

}  // namespace TextLaneWindows
}  // namespace Vorn::Module::Timeline
