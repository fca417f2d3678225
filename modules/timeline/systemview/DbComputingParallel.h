#pragma once
// The computing-event reads of DbComputingReads.h split over read-only connections of their
// own: the task pass and the cube metrics each a parted read within the `shares` budget
// (database/PartedRead.h), the launch connections beside them; the per-task sums and the
// launch dictionary are then filled in `shares.maxParts` parts side by side. Every part keeps its rows in table order, so sums add up in
// the same order and later tasks overwrite earlier ones as in one read on one connection.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "modules/timeline/systemview/DbComputingReads.h"

namespace Vorn::Module::Timeline::DbComputing {

struct ParallelReads {
    std::vector<FlowDictionary> flows;                // split by PartOf(task start); the kernels point into it
    std::vector<std::vector<KernelRow>> kernelShares;  // the kernels of each task share, launches attached
    std::vector<const KernelRow*> kernels;            // all of them in table order
};

// The kernels of one task pass as ReadTasks and the launch reads give them. False when this
// road cannot answer (the file cannot be opened again, a table is not in the file itself, a
// read fails, a sum overflows): the caller then reads everything on its own connection, which
// also reports the failure as that road does.
bool ReadInParallel(const std::string& path, bool useMacTime, const TaskPassQuery& query,
                    std::optional<uint64_t> launchWindowEnd, const RowIdPartBudget& shares, ParallelReads& reads);

}  // namespace Vorn::Module::Timeline::DbComputing
