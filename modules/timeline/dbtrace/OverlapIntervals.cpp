/*
 * Overlap rows are produced here in two ways. BuildOverlapRows merges raw computing and
 * communication lists, subtracts them to find uncovered communication and free time, and returns
 * all four types sorted. SweepOverlapIntervals instead takes rows that are already sorted and
 * derives just types 2 and 3 in a single pass. KeepUnitForRank stands apart and only decides by
 * name whether a lane is kept.
 */
#include "modules/timeline/dbtrace/OverlapIntervals.h"

#include <algorithm>
#include <tuple>

#include "modules/timeline/tracedb/MetaTypeNames.h"

namespace Vorn::Module::FullDb {

namespace {

// A key into Protocol::MetaTypeNames, unrelated to OverlapType::FREE, which also happens to be 3.
constexpr int OVERLAP_META_TYPE = 3;
constexpr const char* OVERLAP_UNIT_NAME = "OVERLAP_ANALYSIS";
constexpr int64_t NO_TYPE = -1;

void AppendTyped(const std::vector<TimeInterval>& intervals, OverlapType type, std::vector<OverlapInterval>& rows)
{
    for (const TimeInterval& interval : intervals) {
        rows.push_back({interval.startNs, interval.endNs, ToInt(type)});
    }
}

}  // namespace

std::vector<TimeInterval> MergeIntervals(const std::vector<TimeInterval>& intervals)
{
    std::vector<TimeInterval> sorted;
    sorted.reserve(intervals.size());
    // Empty intervals must go before merging, since one that touches no other would otherwise
    // survive as a row of zero length.
    std::copy_if(intervals.begin(), intervals.end(), std::back_inserter(sorted),
                 [](const TimeInterval& interval) { return interval.startNs < interval.endNs; });
    std::sort(sorted.begin(), sorted.end(), [](const TimeInterval& left, const TimeInterval& right) {
        return std::tie(left.startNs, left.endNs) < std::tie(right.startNs, right.endNs);
    });
    std::vector<TimeInterval> merged;
    for (const TimeInterval& interval : sorted) {
        if (!merged.empty() && merged.back().endNs >= interval.startNs) {
            // The maximum matters for nested intervals: [100, 300] followed by [150, 200] must
            // still end at 300.
            merged.back().endNs = std::max(merged.back().endNs, interval.endNs);
        } else {
            merged.push_back(interval);
        }
    }
    return merged;
}

std::vector<TimeInterval> SubtractIntervals(const std::vector<TimeInterval>& a, const std::vector<TimeInterval>& b)
{
    std::vector<TimeInterval> result;
    for (const TimeInterval& interval : a) {
        // Everything before the cursor is already emitted or covered. For [100, 300] minus [150,
        // 200] [250, 260] it moves 100, 200, 260, emitting the gap before each b and finally the
        // tail [260, 300].
        int64_t cursor = interval.startNs;
        const int64_t end = interval.endNs;
        // B is merged, so its ends increase too: skip every b that ends at or before the cursor.
        auto next = std::partition_point(b.begin(), b.end(),
                                         [cursor](const TimeInterval& other) { return other.endNs <= cursor; });
        for (; next != b.end() && next->startNs < end && cursor < end; ++next) {
            if (cursor < next->startNs) {
                result.push_back({cursor, next->startNs});
            }
            // When b reaches past the interval, the cursor does too and no tail follows: [100,
            // 200] minus [150, 250] leaves the cursor at 250 and yields only [100, 150].
            cursor = std::max(cursor, next->endNs);
        }
        if (cursor < end) {
            result.push_back({cursor, end});
        }
    }
    return result;
}

std::vector<OverlapInterval> BuildOverlapRows(const std::vector<TimeInterval>& computing,
                                              const std::vector<TimeInterval>& communication,
                                              const OptionalTimeRange& range)
{
    const std::vector<TimeInterval> mergedComputing = MergeIntervals(computing);
    const std::vector<TimeInterval> mergedCommunication = MergeIntervals(communication);
    const std::vector<TimeInterval> notOverlapped = SubtractIntervals(mergedCommunication, mergedComputing);
    std::vector<TimeInterval> busy = mergedComputing;
    busy.insert(busy.end(), mergedCommunication.begin(), mergedCommunication.end());
    std::vector<TimeInterval> free;
    if (range.isSet && range.startNs < range.endNs) {
        // Each list in busy is merged, but together they can overlap and are out of order, so they
        // are merged again to meet what SubtractIntervals expects of b.
        free = SubtractIntervals({{range.startNs, range.endNs}}, MergeIntervals(busy));
    }
    std::vector<OverlapInterval> rows;
    rows.reserve(mergedComputing.size() + mergedCommunication.size() + notOverlapped.size() + free.size());
    AppendTyped(mergedComputing, OverlapType::COMPUTING, rows);
    AppendTyped(mergedCommunication, OverlapType::COMMUNICATION, rows);
    AppendTyped(notOverlapped, OverlapType::COMMUNICATION_NOT_OVERLAPPED, rows);
    AppendTyped(free, OverlapType::FREE, rows);
    SortOverlapIntervals(rows);
    return rows;
}

void SortOverlapIntervals(std::vector<OverlapInterval>& rows)
{
    std::sort(rows.begin(), rows.end(), [](const OverlapInterval& left, const OverlapInterval& right) {
        return std::tie(left.startNs, left.endNs, left.type) < std::tie(right.startNs, right.endNs, right.type);
    });
}

std::vector<OverlapInterval> SweepOverlapIntervals(const std::vector<OverlapInterval>& sorted,
                                                   const std::optional<std::pair<int64_t, int64_t>>& range)
{
    std::vector<OverlapInterval> derived;
    if (sorted.empty()) {
        return derived;
    }
    const int64_t notOverlapped = ToInt(OverlapType::COMMUNICATION_NOT_OVERLAPPED);
    const int64_t free = ToInt(OverlapType::FREE);
    const int64_t communication = ToInt(OverlapType::COMMUNICATION);
    const OverlapInterval& first = sorted.front();
    if (range && range->first < first.startNs) {
        derived.push_back({range->first, first.startNs, free});
    }
    // The cursor holds the part of the latest-ending interval that nothing has covered yet,
    // with that interval's type.
    OverlapInterval cursor{first.startNs, first.startNs, NO_TYPE};
    for (size_t index = 0; index < sorted.size(); ++index) {
        const OverlapInterval& current = sorted[index];
        // The rows are sorted by start, so nothing later can cover the communication tail before
        // current.startNs, and that piece is final. Communication [10, 30] followed by computing
        // [15, 20] gives (10, 15, 2) here.
        if (index != 0 && cursor.type == communication) {
            derived.push_back({cursor.startNs, std::min(cursor.endNs, current.startNs), notOverlapped});
        }
        // Strictly greater, so a row that starts exactly where the cursor ends produces no free
        // row.
        if (current.startNs > cursor.endNs) {
            derived.push_back({cursor.endNs, current.startNs, free});
            cursor = current;
            continue;
        }
        if (current.endNs > cursor.endNs) {
            cursor.type = current.type;
        }
        // Up to the smaller of the two ends both intervals cover the time, so only the stretch
        // after it remains open. With a cursor of [10, 30] and computing [15, 20], the tail
        // becomes [20, 30] and keeps the communication type.
        cursor.startNs = std::min(cursor.endNs, current.endNs);
        cursor.endNs = std::max(cursor.endNs, current.endNs);
    }
    // The loop emits a tail only when another row arrives, so the last one is flushed here.
    if (cursor.type == communication) {
        derived.push_back({cursor.startNs, cursor.endNs, notOverlapped});
    }
    if (range && cursor.endNs < range->second) {
        derived.push_back({cursor.endNs, range->second, free});
    }
    return derived;
}

bool KeepUnitForRank(const std::string& unitName, bool keepOverlap)
{
    if (keepOverlap) {
        return true;
    }
    const auto found = Protocol::MetaTypeNames.find(OVERLAP_META_TYPE);
    // The table's name for the lane takes precedence; the constant serves only when the table has
    // no entry for the key.
    const std::string overlapName = found != Protocol::MetaTypeNames.end() ? found->second : OVERLAP_UNIT_NAME;
    return unitName != overlapName;
}

}  // namespace Vorn::Module::FullDb
