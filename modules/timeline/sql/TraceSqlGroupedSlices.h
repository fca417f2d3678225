#pragma once
// The per-group rows under "Communication(Not Overlapped) Time" of the system view: how much
// of each communication group's time lies outside computation, split into "Wait Time" and
// "Transmit Time". Both system-view repositories run their own statement over the rank's
// communication slices, then:
//
//   std::map<std::string, CommunicationGroupStat> groups;
//   TraceSql::QueryGroupedSlices(groups, *rows, groupNames, uncoveredIntervals);
//   TraceSql::AppendGroupedSliceItems(groups, numbers, communicationItem);
//
// The statement yields "threadName", "name", "duration", "startTime", "endTime", "type"
// (0 plane row, anything else group row), "groupName", "plane" and "flag" (1 marks a waiting
// slice), ordered by group, plane, then start time. A row's group key is "<group>@<plane>"
// ("12@3", "12@-1"); groupNames maps the keys to report to their display names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/SqliteResultSet.h"
#include "modules/timeline/sql/StatTreeNumbers.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

struct CommunicationPlaneStat {
    uint64_t waitUncoveredSum = 0;  // uncovered time of the plane's waiting slices (ns)
};

// The sums of one display name (ns); a sum that would pass 2^64 - 1 becomes 0.
struct CommunicationGroupStat {
    std::string name;
    uint64_t durationSum = 0;   // of the group rows
    uint64_t uncoveredSum = 0;  // of the group rows
    std::unordered_map<std::string, CommunicationPlaneStat> planes;
};

// Display name -> its sums, byte-wise order.
using CommunicationGroupMap = std::map<std::string, CommunicationGroupStat>;

namespace TraceSql {

// One statement row: the slice, its group key and its flag.
struct GroupedRow {
    Protocol::TraceSliceItem slice;
    int32_t type = 0;
    std::string key;
    uint64_t flag = 0;
};

// The current row of a grouped-slice statement; `flag` for the row's own "flag" column when the
// caller worked the flag out itself. A missing column raises std::out_of_range.
GroupedRow ReadGroupedRow(const SqliteResultSet& rows, std::optional<uint64_t> flag = std::nullopt);

// Adds rows one at a time, in the statement's order, as QueryGroupedSlices does: for a road
// that works the rows out itself before they are grouped.
class GroupedSliceFolder {
public:
    GroupedSliceFolder(CommunicationGroupMap& groups, const std::map<std::string, std::string>& groupNames,
                       const std::vector<Protocol::TraceSliceItem>& uncovered)
        : groups(groups), groupNames(groupNames), uncovered(uncovered)
    {
    }

    void Add(const GroupedRow& row);

private:
    CommunicationGroupMap& groups;
    const std::map<std::string, std::string>& groupNames;
    const std::vector<Protocol::TraceSliceItem>& uncovered;
    size_t cursor = 0;
};

// Steps through every row of `rows` and adds it to `groups` (existing entries are added to).
// Rows whose key has no display name are dropped. Each slice is measured against `uncovered`
// (ordered by start) with one cursor that rewinds at every new group, plane, or first group
// row of a group. A statement without one of the nine columns raises std::out_of_range.
void QueryGroupedSlices(CommunicationGroupMap& groups, SqliteResultSet& rows,
                        const std::map<std::string, std::string>& groupNames,
                        const std::vector<Protocol::TraceSliceItem>& uncovered);

// Appends one item per group (display-name order) to `parent`'s children, each with its
// "Wait Time" and "Transmit Time" children; ids come from numbers.nextNodeId (group, wait,
// transmit, next group). Nothing when there are no groups or numbers.e2eTime is not above 0.
void AppendGroupedSliceItems(const CommunicationGroupMap& groups, StatTreeNumbers& numbers,
                             Protocol::SystemViewStatItem& parent);

// The level-2 item of one group: its uncovered time in microseconds and ratio of
// numbers.e2eTime; its name gets "<parallel group name>:" in front when the metadata cache
// names the group. Takes the next id.
Protocol::SystemViewStatItem BuildGroupItem(const CommunicationGroupStat& group, StatTreeNumbers& numbers);

}  // namespace TraceSql

}  // namespace Vorn::Module::Timeline
