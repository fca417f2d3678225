/*
 * Finds the outermost calls by placing each call on a lane in start order; a call that lands on
 * lane 0 has no open call around it.
 */
#include "modules/timeline/sql/TraceSqlTopLevel.h"

namespace Vorn::Module::Timeline::TraceSql {

// With lane ends {10, 5}, a call [6, 8] finds lane 0 busy (10 > 6), reuses lane 1 and returns
// false.
bool CallLanes::PlaceOnOutermost(uint64_t start, uint64_t end)
{
    size_t level = 0;
    while (level < levelEnds.size() && levelEnds[level] > start) {
        ++level;
    }
    if (level == levelEnds.size()) {
        levelEnds.push_back(end);
    } else {
        levelEnds[level] = end;
    }
    return level == 0;
}

void SelectTopLevelSlices(const std::vector<Protocol::FlowDetailItem>& slices,
                          const std::function<bool(const std::string&)>& isListed,
                          std::vector<Protocol::FlowDetailItem>& topLevel, std::vector<uint32_t>& matches)
{
    CallLanes lanes;
    uint32_t kept = 0;
    for (const Protocol::FlowDetailItem& slice : slices) {
        // `duration` holds the call's end here.
        if (!lanes.PlaceOnOutermost(slice.timestamp, slice.duration)) {
            continue;
        }
        topLevel.push_back(slice);
        if (isListed(slice.name)) {
            // `kept` is raised only after this, so it is still the zero-based position of the
            // slice just appended.
            matches.push_back(kept);
        }
        ++kept;
    }
}

}  // namespace Vorn::Module::Timeline::TraceSql
