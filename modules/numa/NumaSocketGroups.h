#pragma once
// The socket groups of a NUMA overview, the order in which its rows are filed, and its two
// overall totals.
//   depth-2 rows (socket "B", NUMA "1"), ("B", "0"), ("A", "1"), ("A", "0")
//   -> group 0 "A" with nodes 0 "0", 1 "1"; group 1 "B" with nodes 2 "0", 3 "1"

#include "modules/numa/NumaMetricRepository.h"
#include "modules/numa/NumaOverviewRecords.h"

namespace Vorn::Module::Numa {

// Fills `socketGroups` and `socketIndex` (empty on entry): one group per socket named by a
// row of depth 1 or more, in name order, with its NUMA nodes (of depth-2 rows that are not
// cross-socket bandwidth rows) in name order; no metric is filed.
void BuildSocketGroups(NumaOverviewAccumulator& accumulator, const std::vector<NumaMetricRow>& rows);

// Level id, then socket name, NUMA name and metric name (bytewise).
bool CompareMetricRows(const NumaMetricRow& a, const NumaMetricRow& b);

// Adds "totalCrossSocketRead" and "totalDramTraffic" to `totalMetrics`, summed over the
// nodes of `sockets`; a total that already has a value stays as it is.
void BuildMetricDefinitions(NumaOverviewAccumulator& accumulator);

}  // namespace Vorn::Module::Numa
