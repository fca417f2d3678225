/*
 * Turns memory records into point lists by cutting them into runs of equal value. For the
 * allocated curve, KeyIndices picks the records that carry the shape, then SampleAllocationCurve
 * fills wide gaps between them with further records, working on indices until the final copy. The
 * reserved line keeps just the ends of its runs. Both walks expect the records in ascending id
 * order and keep no state between calls.
 */
#include "modules/snapshot/AllocationCurves.h"

#include <cstddef>
#include <cstdint>

namespace Vorn::Module::MemSnapshot {

namespace {

// Indices into the records, both inclusive; a run of one record has first == last.
struct Run {
    size_t first = 0;
    size_t last = 0;
};

uint64_t Allocated(const MemoryRecord& record)
{
    return static_cast<uint64_t>(record.allocated);
}

// Maximal stretches of equal allocated values.
std::vector<Run> AllocatedRuns(const std::vector<MemoryRecord>& records)
{
    std::vector<Run> runs;
    size_t start = 0;
    // The extra pass at i == size closes the last run. Without records the loop is not entered and
    // no run results.
    for (size_t i = 1; i <= records.size(); ++i) {
        if (i == records.size() || Allocated(records[i]) != Allocated(records[start])) {
            runs.push_back({start, i - 1});
            start = i;
        }
    }
    return runs;
}

// First and last run, peaks and valleys: both ends of each.
std::vector<size_t> KeyIndices(const std::vector<MemoryRecord>& records)
{
    const std::vector<Run> runs = AllocatedRuns(records);
    std::vector<size_t> keys;
    for (size_t r = 0; r < runs.size(); ++r) {
        bool key = r == 0 || r + 1 == runs.size();
        if (!key) {
            const uint64_t value = Allocated(records[runs[r].first]);
            const uint64_t before = Allocated(records[runs[r - 1].first]);
            const uint64_t after = Allocated(records[runs[r + 1].first]);
            // Neighbouring runs differ by construction, so strict comparisons suffice. For 5, 8,
            // 8, 3 the run of 8 is a peak and gives indices 1 and 2; in 1, 2, 3 the 2 lies on a
            // slope and is dropped.
            key = (before < value && after < value) || (before > value && after > value);
        }
        if (key) {
            keys.push_back(runs[r].first);
            if (runs[r].last != runs[r].first) {
                keys.push_back(runs[r].last);
            }
        }
    }
    return keys;
}

int64_t StepOf(const std::vector<MemoryRecord>& records)
{
    const int64_t span = records.back().id - records.front().id;
    // Rounded up and at least 1: a span of 2500 gives 3, a span of 0 gives 1.
    int64_t step = span / 1000 + (span % 1000 != 0 ? 1 : 0);
    return step < 1 ? 1 : step;
}

}  // namespace

std::vector<Protocol::AllocationRecordDTO> SampleAllocationCurve(const std::vector<MemoryRecord>& records)
{
    std::vector<Protocol::AllocationRecordDTO> points;
    if (records.empty()) {
        return points;
    }
    const std::vector<size_t> keys = KeyIndices(records);
    std::vector<size_t> chosen{keys.front()};
    if (keys.size() > 1) {
        const int64_t step = StepOf(records);
        for (size_t k = 1; k < keys.size(); ++k) {
            const size_t target = keys[k];
            size_t current = chosen.back();
            // Each pass moves at least one record on and resumes where the last one stopped.
            while (target - current > 1 && records[target].id - records[current].id > step) {
                const int64_t limit = records[current].id + step;
                size_t pick = current + 1;
                // Goes for the farthest record within the step. With ids 0, 1, 2, ... and step 5,
                // index 0 leads to 5, then 10. If even the next record is beyond the limit, pick
                // stays at current + 1.
                for (size_t j = current + 2; j < target && records[j].id <= limit; ++j) {
                    pick = j;
                }
                chosen.push_back(pick);
                current = pick;
            }
            chosen.push_back(target);
        }
    }
    points.resize(chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        points[i].timestamp = records[chosen[i]].id;
        points[i].totalSize = Allocated(records[chosen[i]]);
    }
    return points;
}

std::vector<Protocol::ReservedRecordDTO> BuildReservedLine(const std::vector<MemoryRecord>& records)
{
    std::vector<Protocol::ReservedRecordDTO> line;
    size_t start = 0;
    for (size_t i = 1; i <= records.size(); ++i) {
        if (i < records.size() && records[i].reserved == records[start].reserved) {
            continue;
        }
        Protocol::ReservedRecordDTO first;
        first.timestamp = records[start].id;
        first.reservedSize = static_cast<uint64_t>(records[start].reserved);
        line.push_back(first);
        // A run of one record yields one point, so no timestamp appears twice.
        if (i - 1 != start) {
            Protocol::ReservedRecordDTO last = first;
            last.timestamp = records[i - 1].id;
            line.push_back(last);
        }
        start = i;
    }
    return line;
}

}  // namespace Vorn::Module::MemSnapshot
