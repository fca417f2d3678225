#pragma once
// The time registry built again from the completed trace databases, each registered the way
// its import registered it: a profiler database by its session time, any other by its
// extreme timestamps. Used when ranks go ("remote/delete") and when ranks are imported again
// without a reset, so that the bounds of a file read before never outlive it.

#include <cstdint>
#include <set>
#include <string>

namespace Vorn::Module::Timeline {

struct RebuiltTimeRange {
    bool startTimeUpdated = false;  // some remaining database gave a time range
    uint64_t maxDuration = 0;       // the longest registered range afterwards
};

// Empties the registry (the memory imports' file minima of files outside `leaving` stay) and
// registers again every completed database whose id is not in `leaving` and whose file is still
// on disk.
RebuiltTimeRange RebuildTimeRange(const std::set<std::string>& leaving = {});

// Rebuilds the registry without `ids` when one of them has registered times (a rank imported
// again in place), or when a rank with times has lost its file; leaves it alone otherwise.
// True when it rebuilt.
bool ForgetTimesOf(const std::set<std::string>& ids);

}  // namespace Vorn::Module::Timeline
