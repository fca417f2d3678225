#pragma once
// The matching slices of one search as parallel columns, one position per slice in load
// order, kept light so that a large result is sorted, filtered and counted in memory:
//
//   names       {7: "MatMul", 9: "matmul_v2"}
//   sourceKinds  0      0      2        (the slice table each row comes from)
//   nameIndexes  7      9      7
//   rowIds       12     40     3
//   startTimes   100    250    90       (ns after the time offset)
//   durations    30     10     400
//   displayOrder 2 0 1                  (positions, sorted by start time ascending)
//
// A trace database fills it; the search cache manager owns it and sorts displayOrder.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vorn::Module::Timeline {

struct LightSliceCache {
    std::string rankId;         // what the entry was loaded for
    std::string searchContent;  // likewise
    std::unordered_map<int32_t, std::string> names;
    std::vector<uint8_t> sourceKinds;
    std::vector<int32_t> nameIndexes;
    std::vector<uint64_t> rowIds;
    std::vector<uint64_t> startTimes;
    std::vector<uint64_t> durations;
    std::vector<uint32_t> displayOrder;
    std::string sortColumn;  // the orderBy displayOrder was last sorted by
    std::string sortOrder;   // and its order

    size_t Size() const { return rowIds.size(); }

    // Empties every member, keeping no capacity.
    void Clear() { *this = LightSliceCache(); }
};

// One row of a page, as the detail query takes it.
struct SliceRowRef {
    uint8_t sourceKind = 0;
    uint64_t rowId = 0;

    bool operator==(const SliceRowRef&) const = default;
};

}  // namespace Vorn::Module::Timeline
