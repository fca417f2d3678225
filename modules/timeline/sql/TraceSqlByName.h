#pragma once
// In-memory steps that follow the SQL of both trace database kinds: the slices of the lanes a
// user selected, summed up by name, and process lanes put under their parent processes.
//
//   slices a (10 ns, pid 1, tid 2), b (5 ns), a (30 ns, pid 1, tid 3)
//       -> a: wall 40, 2 times, avg 20, max 30, min 10, processes {1: {2, 3}};  b: wall 5

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/tracedb/TextTraceRows.h"
#include "protocol/ParseEvents.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::TraceSql {

// What the summary reads of one slice of an imported trace: thread and process of the lane
// that was queried, and a meta type that is empty except on python call-stack lanes.
struct SummarySlice {
    std::string name;
    uint64_t duration = 0;
    std::string threadId;
    std::string processId;
    std::string metaType;
};

// Groups the slices by name into `data`, in the order names first occur (items already in
// `data` are extended). A new name takes its self time from `selfTimes`; a name missing
// there creates no item and its slice counts nowhere.
void SummarizeTextSlicesByName(const std::vector<SummarySlice>& slices, const TraceQueryUtil::DurationMap& selfTimes,
                               std::vector<Protocol::UnitThreadsRow>& data);
// The same over the rows of a profiler database; a row with an empty name never creates an
// item.
void SummarizeSlicesByName(const std::vector<Protocol::NamedSliceItem>& slices,
                           const TraceQueryUtil::DurationMap& selfTimes, std::vector<Protocol::UnitThreadsRow>& data);

// Puts each process lane (one per row of `processes`, in row order) under the lane of its
// parentPid, or appends it to `topLevel` when parentPid is "0", empty, names no lane, or
// would make the lane its own ancestor. Lanes without a row go to the top level last. Of two
// lanes with the same process id the later one is kept.
void BuildProcessTree(std::vector<std::unique_ptr<Protocol::UnitTrack>>& topLevel,
                      const std::vector<TextProcessInfo>& processes,
                      std::vector<std::unique_ptr<Protocol::UnitTrack>> lanes);

}  // namespace Vorn::Module::Timeline::TraceSql
