#pragma once
// Flow points of imported traces: each row of the flow table is one point of a flow ("s"
// start, "t" step, "f" finish) on a track at a time; it names no slice. These functions bind
// points to the slices of their track, find the flows of a selected slice, order points and
// pair them into the arrows the timeline protocol writes.
//
// Binding (times absolute), slices [10, 50] and [20, 30]:
//   "s" at 20 -> [20, 30] (starts there)      "s" at 25 -> [20, 30] (innermost enclosing)
//   "s" at 40 -> [10, 50]                      "s" at 60 -> none
//   "f" or "t" at 15 -> [20, 30] (the first slice starting at or after the point)
//
// Pairing in flow-id order: s(1) t(2) f(3) -> s->t, t->f; s(1) f(2) f(3) -> s->f, s->f.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "modules/timeline/tracedb/TimelineValueRecords.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

using FlowEventList = std::vector<std::unique_ptr<Protocol::FlowEventItem>>;
using FlowEventsByCategory = std::map<std::string, std::vector<Protocol::FlowEventItem>>;

// Replaces what `owner` holds with a new imported-trace repository.
void MakeTextFlowRepo(std::unique_ptr<FlowRepoInterface>& owner);

// By flow id (byte-wise); within a flow "s" points first, "s" points by id, the others by
// timestamp, then id.
void SortFlowPointsByFlowId(std::vector<FlowPoint>& points);
// By track id, then id.
void SortFlowPointsByTrack(std::vector<FlowPoint>& points);

// The slice of `slices` (sorted by start) that the point binds to, or slices.end(). Types
// other than "s", "t" and "f" (case-sensitive) bind to none.
std::vector<SimpleSlice>::const_iterator FindFlowPointSlice(const FlowPoint& point,
                                                            const std::vector<SimpleSlice>& slices);

// The slices of the query's track that its points bind to (cached through RepoSliceCache):
// with `isPythonStack` only the track's python-function slices, else all the others. Empty
// when the repository is not a slice repository. Sorted by start, then id.
std::vector<SimpleSlice> QueryBindableSlices(const FlowQuery& query, FlowRepoInterface* repository);

// The ids of the flows whose points in the query's window bind to the slice `sliceId`.
std::unordered_set<std::string> CollectFlowIdsOfSlice(FlowRepoInterface* repository, const FlowQuery& query,
                                                      const std::string& sliceId);

// The points that show the flows of the selected slice, adding their flow ids to
// `query.flowIds`: q, the first point at or after (start + offset, track) in (timestamp,
// track) order, then the earlier points latest first and the later points earliest first,
// each walk stopping after the first point of the selected track at another time. Empty when
// no flow binds to the slice or no point lies at or after q.
std::vector<FlowPoint> BuildFlowPointVec(FlowRepoInterface* repository, FlowQuery& query, const std::string& sliceId);

// An endpoint filled from the point; `type` is kept as its point type.
Protocol::FlowDetailItem MakeFlowDetailItem(const FlowPoint& point, const std::string& type);

// One event per pair of consecutive points of a flow (points sorted by flow id), appended to
// `events`. A finish after a finish is drawn from the flow's last point that was not a
// finish; a step or finish with no earlier point of its own flow to start from adds nothing.
void GroupFlowEvents(const std::vector<FlowPoint>& points, const std::string& category, FlowEventList& events);

// One event from a pair of flow rows into its category's list; the "s" row is the start when
// the types differ. Nothing for another number of rows or a row before `offset`.
void AppendFlowRowPair(const std::vector<TextFlowRow>& rows, FlowEventsByCategory& eventsByCategory,
                       uint64_t offset);

}  // namespace Vorn::Module::Timeline
