#pragma once
// The two memory curves of a device, from its memory records (one per event, by id):
//   SampleAllocationCurve: the allocated bytes thinned to their shape (ends, peaks, valleys)
//     plus points about a thousandth of the id span apart;
//   BuildReservedLine: the reserved bytes as a step line (first and last record of each run).
// Reserved 7, 7, 7, 9, 9, 7 at ids 0..5 -> (0,7) (2,7) (3,9) (4,9) (5,7).
// Every point is a copy of one record; nothing is interpolated.

#include <vector>

#include "protocol/SnapshotRecords.h"
#include "protocol/SnapshotMessages.h"

namespace Vorn::Module::MemSnapshot {

std::vector<Protocol::AllocationRecordDTO> SampleAllocationCurve(const std::vector<MemoryRecord>& records);
std::vector<Protocol::ReservedRecordDTO> BuildReservedLine(const std::vector<MemoryRecord>& records);

}  // namespace Vorn::Module::MemSnapshot
