// Compression of one thread's Python-trace slices before they are sent.

#include <algorithm>
#include <map>

#include "framework/ServerLog.h"
#include "protocol/LeakRecords.h"

namespace Vorn::Module::Lodrin {

namespace {

// Divides the trace's time span into the shortest slice worth keeping: a span of 5,000,000 gives a
// threshold of 500.
constexpr uint64_t SPAN_PARTS = 10000;
constexpr const char* MERGED_PREFIX = "Merged: ";
constexpr const char* MERGED_SEPARATOR = " -> ";

}  // namespace

// A slice that ends before it starts counts as short. Testing that first also keeps the unsigned
// subtraction from wrapping to a huge duration.
bool PythonTraceResult::IsShortSlice(const PythonTraceSlice& slice, uint64_t threshold) const
{
    return slice.end < slice.start || slice.end - slice.start < threshold;
}

void PythonTraceResult::Compress(uint32_t mode)
{
    if (minTimestamp >= maxTimestamp) {
        Server::ServerLog::Warn("Failed to compress python trace, the minTimestamp is greater than maxTimestamp.");
        return;
    }
    // Integer division: a span below 10000 gives 0, so only backward slices are removed and no gap
    // is small enough to merge.
    const uint64_t threshold = (maxTimestamp - minTimestamp) / SPAN_PARTS;
    // In the other modes the short slices are dropped for good.
    const bool collect = mode == MERGE_AND_KEEP_LONE || mode == MERGE_AND_DROP_LONE;
    std::vector<PythonTraceSlice> removed;
    // One pass with in-place compaction: the long slices keep their order.
    auto kept = traces.begin();
    for (auto& slice : traces) {
        if (!IsShortSlice(slice, threshold)) {
            // Until the first short slice is met, both refer to the same element, and moving a
            // string onto itself could lose its text.
            if (&*kept != &slice) {
                *kept = std::move(slice);
            }
            ++kept;
        } else if (collect) {
            removed.push_back(std::move(slice));
        }
    }
    // The leftover tail goes before merging, because MergeShortSlices appends to this same vector;
    // merged slices therefore follow the long ones, not in start order.
    traces.erase(kept, traces.end());
    if (collect) {
        MergeShortSlices(removed, mode == MERGE_AND_DROP_LONE, threshold);
    }
}

void PythonTraceResult::MergeShortSlices(std::vector<PythonTraceSlice>& removed, bool dropLone, uint64_t threshold)
{
    // MergeDepthBucket compares neighbours only, so each bucket must be filled in start order.
    std::sort(removed.begin(), removed.end(),
              [](const PythonTraceSlice& a, const PythonTraceSlice& b) { return a.start < b.start; });
    // Only the depths that occur get a bucket: a stray large Depth costs nothing.
    std::map<int32_t, std::vector<PythonTraceSlice>> buckets;
    for (auto& slice : removed) {
        if (slice.depth >= 0 && slice.depth <= maxDepth) {
            buckets[slice.depth].push_back(std::move(slice));
        }
    }
    for (const auto& [depth, bucket] : buckets) {
        MergeDepthBucket(bucket, dropLone, threshold);
    }
}

void PythonTraceResult::MergeDepthBucket(const std::vector<PythonTraceSlice>& bucket, bool dropLone,
                                         uint64_t threshold)
{
    size_t i = 0;
    while (i < bucket.size()) {
        const PythonTraceSlice& first = bucket[i];
        std::string name = MERGED_PREFIX + first.func;
        uint64_t runEnd = first.end;
        size_t j = i + 1;
        // A run grows while the next slice starts at or after its end with a gap below the
        // threshold. With threshold 100, slices 0-50 and 60-90 merge into 0-90, while 300-320
        // stays alone because its gap is 210.
        while (j < bucket.size() && bucket[j].start >= runEnd && bucket[j].start - runEnd < threshold) {
            name += MERGED_SEPARATOR + bucket[j].func;
            runEnd = std::max(runEnd, bucket[j].end);
            ++j;
        }
        if (j > i + 1) {
            PythonTraceSlice merged;
            merged.id = 0;
            merged.func = std::move(name);
            merged.start = first.start;
            merged.end = runEnd;
            merged.depth = first.depth;
            traces.push_back(std::move(merged));
            i = j;
            continue;
        }
        // A lone slice keeps its own name and id, without the merged prefix.
        if (!dropLone) {
            traces.push_back(first);
        }
        ++i;
    }
}

}  // namespace Vorn::Module::Lodrin
