#pragma once
// The NUMA overview of one data source, assembled from its metric rows: the span of the
// samples that carry values, the overall metrics and totals, the sockets with their metrics
// and NUMA nodes, and the connections (memory and node-to-node per socket, then socket pairs).
//   rows (level 1: "Socket 0" overall, depth 0), (level 2: "Socket 0" / "NUMA 0" /
//   "DRAM Read Bandwidth") -> totalMetrics [Socket 0's metric, totalCrossSocketRead,
//   totalDramTraffic]; socket 0 with node 0 (dramRead, then the four placeholders); memory-0

#include <vector>

#include "modules/numa/NumaMetricRepository.h"
#include "modules/numa/NumaOverviewRecords.h"

namespace Vorn::Module::Numa {

// The rows are only read. Rows of sockets or NUMA nodes that no group holds are dropped (their
// samples still widen the span).
NumaOverviewData BuildNumaOverview(const std::vector<NumaMetricRow>& rows);

}  // namespace Vorn::Module::Numa
