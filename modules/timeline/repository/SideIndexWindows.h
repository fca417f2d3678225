#pragma once
// Stream, marker-domain and plane lane windows of a profiler database through its side index: the rows come
// from the side file (DbTraceSideIndex), which keeps the values the lanes read, in the order the
// full scan gives. False when the side index cannot answer: the caller scans.
//
//   if (!QueryStreamWindowBySideIndex(database, "0", "3", start, end, out)) { /* full scan */ }

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::Timeline {

// The first request of a lane: the slices of its window, and what the read of the window its
// cache fills from (the widened one) holds as a whole, which the window's layout needs.
struct LaneFirstWindow {
    std::vector<SimpleSlice> slices;  // overlapping the window, both ends counting, in read order
    uint64_t laneSlices = 0;          // slices of the widened read
    uint32_t levelCount = 0;          // its greatest depth up to 2^31-1, plus one; 0 for none
    bool holdsIdZero = false;         // one of them has id 0
};

// Repositories whose lanes can answer a first request that way.
class ILaneFirstWindow {
public:
    virtual ~ILaneFirstWindow() = default;
    // False when this lane cannot: the caller reads the widened window whole.
    virtual bool QueryLaneFirstWindow(const SliceQuery& query, const SliceQuery& widened, LaneFirstWindow& out) = 0;
};

// Tasks of the stream not linked to a marker, startNs <= end and endNs >= start, by start.
bool QueryStreamWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                  const std::string& streamId, uint64_t start, uint64_t end,
                                  std::vector<SimpleSlice>& out);
// Tasks of the stream joined to the domain's markers (once per marker), startNs <= end and
// endNs >= start, by start.
bool QueryMarkerWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                  const std::string& streamId, const std::string& domainId, uint64_t start,
                                  uint64_t end, std::vector<SimpleSlice>& out);
// Tasks of the device on the group's plane, startNs <= end and endNs > start, by row id; depth 0.
bool QueryPlaneWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database, const std::string& deviceId,
                                 const std::string& groupName, const std::string& planeId, uint64_t start,
                                 uint64_t end, std::vector<SimpleSlice>& out);

// The first request's window [start, end] of a stream or plane lane whose cache fills from
// [outerStart, outerEnd] (absolute times); false when the side index cannot answer.
bool QueryStreamFirstWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database,
                                       const std::string& deviceId, const std::string& streamId, uint64_t start,
                                       uint64_t end, uint64_t outerStart, uint64_t outerEnd, LaneFirstWindow& out);
bool QueryMarkerFirstWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database,
                                       const std::string& deviceId, const std::string& streamId,
                                       const std::string& domainId, uint64_t start, uint64_t end, uint64_t outerStart,
                                       uint64_t outerEnd, LaneFirstWindow& out);
bool QueryPlaneFirstWindowBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database,
                                      const std::string& deviceId, const std::string& groupName,
                                      const std::string& planeId, uint64_t start, uint64_t end, uint64_t outerStart,
                                      uint64_t outerEnd, LaneFirstWindow& out);

// globalTaskId -> taskType of its last COMMUNICATION_TASK_INFO row, for the given ids that have
// one, as a lookup "globalTaskId IN (...)" reads them; false when the side index cannot answer.
bool QueryTaskTypesBySideIndex(const std::shared_ptr<VirtualTraceDatabase>& database,
                               const std::vector<uint64_t>& globalTaskIds,
                               std::unordered_map<uint64_t, uint64_t>& out);

}  // namespace Vorn::Module::Timeline
