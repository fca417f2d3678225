#pragma once
// The outermost calls of one host thread, for the affinity API advice: a call that starts
// before the outermost call open at that time ends lies inside it and is left out.
//
//   [0, 10] [2, 5] [10, 20]  ->  [0, 10] [10, 20]   ([2, 5] lies inside [0, 10])

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::TraceSql {

// The lanes of one thread's calls, placed in start order: a call takes the first lane whose
// last call ended at or before its start, or opens a new lane. Lanes are only opened.
class CallLanes {
public:
    // Places the call; true when it lands on the outermost lane.
    bool PlaceOnOutermost(uint64_t start, uint64_t end);

private:
    std::vector<uint64_t> levelEnds;  // the end of the last call on each lane, outermost first
};

// `slices` are one thread's calls sorted by start: `timestamp` is a call's start, `duration`
// holds its end time, `name` its name. Appends copies of the outermost calls to `topLevel`,
// and to `matches` the positions (among the calls this call appended) of those `isListed`
// accepts.
void SelectTopLevelSlices(const std::vector<Protocol::FlowDetailItem>& slices,
                          const std::function<bool(const std::string&)>& isListed,
                          std::vector<Protocol::FlowDetailItem>& topLevel, std::vector<uint32_t>& matches);

// The same with the advisor's replacement table: a call is listed when its whole name is a
// key of the table (exact, case-sensitive).
template <typename Entry>
void SelectTopLevelSlices(const std::vector<Protocol::FlowDetailItem>& slices,
                          const std::map<std::string, Entry>& replacements,
                          std::vector<Protocol::FlowDetailItem>& topLevel, std::vector<uint32_t>& matches)
{
    SelectTopLevelSlices(
        slices, [&replacements](const std::string& name) { return replacements.count(name) != 0; }, topLevel,
        matches);
}

}  // namespace Vorn::Module::Timeline::TraceSql
