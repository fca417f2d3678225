#pragma once
// The connections inside one socket of the NUMA overview: every NUMA node to the memory
// attached to it, and the two nodes of a socket that has exactly two to each other.
//   socket with nodes 0 "NUMA 0" and 1 "NUMA 1"
//   -> memory-0 (numa-0 -> memory-0, "NUMA 0 <-> DRAM", dramRead, dramWrite), memory-1,
//      numa-link-0-1 (numa-0 -> numa-1, "NUMA 0 <-> NUMA 1", crossScclRead of both summed)

#include <vector>

#include "modules/numa/NumaOverviewRecords.h"

namespace Vorn::Module::Numa {

// BuildMemoryLinks, then BuildNumaLink, onto `connections`.
void BuildNumaTopology(const NumaSocketGroup& group, std::vector<NumaConnectionItem>& connections);
// One "memory-<id>" connection per node, in node order; missing DRAM metrics are placeholders.
void BuildMemoryLinks(const NumaSocketGroup& group, std::vector<NumaConnectionItem>& connections);
// One "numa-link-<a>-<b>" connection for a group of exactly two nodes, from the node of the
// lesser name (then the smaller id).
void BuildNumaLink(const NumaSocketGroup& group, std::vector<NumaConnectionItem>& connections);

}  // namespace Vorn::Module::Numa
