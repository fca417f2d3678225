#pragma once
// Stream and plane lane windows of a profiler database through its side index: the rows come
// from the side file (DbTraceSideIndex), which keeps the values the lanes read, in the order the
// full scan gives. False when the side index cannot answer: the caller scans.
//
//   if (!QueryStreamWindowBySideIndex(database, "0", "3", start, end, out)) { /* full scan */ }

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::Timeline {

// Tasks of the stream not linked to a marker, startNs <= end and endNs >= start, by start.
bool QueryStreamWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                  const std::string& streamId, uint64_t start, uint64_t end,
                                  std::vector<SimpleSlice>& out);
// Tasks of the device on the group's plane, startNs <= end and endNs > start, by row id; depth 0.
bool QueryPlaneWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                 const std::string& groupName, const std::string& planeId, uint64_t start,
                                 uint64_t end, std::vector<SimpleSlice>& out);

}  // namespace Vorn::Module::Timeline
