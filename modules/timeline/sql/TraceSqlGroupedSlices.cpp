/*
 * Folds rows of communication slices into sums per display name, then turns those sums into
 * level-2 and level-3 items of the system view. Rows go from ReadGroupedRow into
 * GroupedSliceFolder::Add, which keeps one cursor into the uncovered intervals between calls, so
 * rows must arrive by group, plane and start time. Group rows feed the group's own sums, while
 * plane rows feed only the waiting sum of their plane. AppendGroupedSliceItems must run after the
 * last row, because it takes the smallest wait over the planes and gives the rest to transmitting.
 */
#include "modules/timeline/sql/TraceSqlGroupedSlices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/StringUtil.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/TraceSqlSharedOps.h"
#include "modules/timeline/sql/UncoveredTime.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

constexpr int32_t PLANE_ROW = 0;
constexpr int32_t GROUP_ROW = 1;
constexpr uint64_t WAITING_FLAG = 1;
constexpr uint32_t GROUP_LEVEL = 2;
constexpr uint32_t PART_LEVEL = 3;


// `sum` + `value`, or 0 when that would pass 2^64 - 1.
void AddOrZero(uint64_t& sum, uint64_t value)
{
    // The room left is tested before adding, so the addition itself cannot wrap. With `sum` 5
    // below the maximum, a value of 5 reaches the maximum and a value of 6 gives 0; later values
    // then add up from 0.
    sum = value > std::numeric_limits<uint64_t>::max() - sum ? 0 : sum + value;
}

// Nanoseconds as microseconds to two decimals, halves away from zero.
double ToMicroseconds(uint64_t nanoseconds)
{
    // Scaling by 100 before rounding keeps two decimals: 1234567 ns becomes 123456.7, rounds to
    // 123457 and returns 1234.57.
    return std::round(static_cast<double>(nanoseconds) * 0.001 * 100) / 100;
}

// Percent of `total` to two decimals; `microseconds` is already rounded.
double ToRatio(double microseconds, double total)
{
    // `total` must not be 0 and must be in microseconds too. For example, 12.5 of 400 is 3.125
    // percent, which rounds to 3.13.
    return std::round(microseconds / total * 100 * 100) / 100;
}

Protocol::SystemViewStatItem BuildPartItem(const char* name, uint64_t nanoseconds,
                                           StatTreeNumbers& numbers)
{
    Protocol::SystemViewStatItem item;
    item.name = name;
    item.level = PART_LEVEL;
    item.id = numbers.TakeNodeId();
    item.totalTime = ToMicroseconds(nanoseconds);
    item.ratio = ToRatio(item.totalTime, numbers.e2eTime);
    return item;
}

// The smallest waiting time among the group's planes; 0 for a group without plane rows, so
// that all of its uncovered time counts as transmitting.
uint64_t SmallestWait(const CommunicationGroupStat& group)
{
    if (group.planes.empty()) {
        return 0;
    }
    // Add creates a plane entry for waiting and other slices alike, so a plane that never waits
    // holds 0 and brings the whole group's wait down to 0.
    uint64_t smallest = std::numeric_limits<uint64_t>::max();
    for (const auto& [plane, stat] : group.planes) {
        smallest = std::min(smallest, stat.waitUncoveredSum);
    }
    return smallest;
}

// The cache key of a group's parallel-group record: the first word of its lane's group name.
std::string ParallelGroupKey(const std::string& displayName)
{
    const std::string groupName = ExtractCommunicationGroupName(displayName);
    const std::vector<std::string> pieces = StringUtil::SplitByRegex(groupName, " ");
    return pieces.size() >= 2 ? pieces.front() : groupName;
}

}  // namespace

GroupedRow ReadGroupedRow(const SqliteResultSet& rows, std::optional<uint64_t> flag)
{
    GroupedRow row;
    row.slice.threadId = rows.GetStringByName("threadName");
    row.slice.name = rows.GetStringByName("name");
    row.slice.duration = rows.GetUint64("duration");
    row.slice.startTime = TraceQueryUtil::NonNegative(rows.GetInt64("startTime"));
    row.slice.endTime = TraceQueryUtil::NonNegative(rows.GetInt64("endTime"));
    // A negative type becomes 0 and so counts as a plane row.
    row.type = std::max(0, static_cast<int32_t>(rows.GetInt64("type")));
    const uint64_t group = TraceQueryUtil::NonNegative(rows.GetInt64("groupName"));
    // The plane keeps its sign while a negative group reads as 0, so group -4 on plane 2 gives
    // "0@2".
    row.key = std::to_string(group) + "@" + std::to_string(rows.GetInt64("plane"));
    row.flag = flag ? *flag : rows.GetUint64("flag");
    return row;
}

void GroupedSliceFolder::Add(const GroupedRow& row)
{
    const auto named = groupNames.find(row.key);
    if (named == groupNames.end()) {
        return;
    }
    // Entries go by display name, not by key, so keys that share a name add to the same sums.
    auto [entry, newGroup] = groups.try_emplace(named->second);
    CommunicationGroupStat& group = entry->second;
    if (newGroup) {
        group.name = named->second;
        cursor = 0;
    }
    CommunicationPlaneStat* plane = nullptr;
    if (row.type == PLANE_ROW) {
        const std::string::size_type at = row.key.find('@');
        auto [planeEntry, newPlane] = group.planes.try_emplace(row.key.substr(at + 1));
        plane = &planeEntry->second;
        if (newPlane) {
            cursor = 0;
        }
    } else if (row.type == GROUP_ROW && group.durationSum == 0) {
        // A zero durationSum stands for "no group row yet". It stays zero after group rows of zero
        // length, and the cursor then rewinds again.
        cursor = 0;
    }
    // Plane rows that do not wait are measured as well, but their result is dropped below.
    const uint64_t uncoveredTime = AccumulateUncoveredTime(uncovered, cursor, row.slice);
    if (plane == nullptr) {
        AddOrZero(group.durationSum, row.slice.duration);
        AddOrZero(group.uncoveredSum, uncoveredTime);
    } else if (row.flag == WAITING_FLAG) {
        AddOrZero(plane->waitUncoveredSum, uncoveredTime);
    }
}

void QueryGroupedSlices(CommunicationGroupMap& groups, SqliteResultSet& rows,
                        const std::map<std::string, std::string>& groupNames,
                        const std::vector<Protocol::TraceSliceItem>& uncovered)
{
    GroupedSliceFolder folder(groups, groupNames, uncovered);
    while (rows.Next()) {
        folder.Add(ReadGroupedRow(rows));
    }
}

void AppendGroupedSliceItems(const CommunicationGroupMap& groups, StatTreeNumbers& numbers,
                             Protocol::SystemViewStatItem& parent)
{
    // Also guards the division by e2eTime in ToRatio.
    if (groups.empty() || !(numbers.e2eTime > 0)) {
        return;
    }
    for (const auto& [name, group] : groups) {
        Protocol::SystemViewStatItem item = BuildGroupItem(group, numbers);
        const uint64_t wait = SmallestWait(group);
        // With 900 ns uncovered and planes waiting 200 and 350 ns, wait is 200 and transmit 700.
        // The comparison keeps the unsigned subtraction from wrapping when the wait is the larger.
        const uint64_t transmit = wait < group.uncoveredSum ? group.uncoveredSum - wait : 0;
        item.children.push_back(BuildPartItem("Wait Time", wait, numbers));
        item.children.push_back(BuildPartItem("Transmit Time", transmit, numbers));
        parent.children.push_back(std::move(item));
    }
}

Protocol::SystemViewStatItem BuildGroupItem(const CommunicationGroupStat& group, StatTreeNumbers& numbers)
{
    Protocol::SystemViewStatItem item;
    item.level = GROUP_LEVEL;
    item.name = group.name;
    item.id = numbers.TakeNodeId();
    const std::optional<ParallelGroupInfo> parallel =
        MetadataCache::Instance().GetParallelGroupInfo(ParallelGroupKey(group.name));
    if (parallel && !parallel->groupName.empty()) {
        item.name = parallel->groupName + ":" + group.name;
    }
    // The item shows the uncovered time, not durationSum, which counts covered time too.
    item.totalTime = ToMicroseconds(group.uncoveredSum);
    item.ratio = ToRatio(item.totalTime, numbers.e2eTime);
    return item;
}

}  // namespace Vorn::Module::Timeline::TraceSql
