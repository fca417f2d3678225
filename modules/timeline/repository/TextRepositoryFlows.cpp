// The flow operations of the imported-trace repository: the flow table's rows as flow points.
// Binding points to slices and pairing them is the callers' work.

#include <utility>

#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/repository/TextRepository.h"

namespace Vorn::Module::Timeline {

void TextRepository::QueryFlowPoint(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    std::vector<FlowPO> rows;
    flowTable.Select("id", "track_id", "flow_id", "type", "timestamp")
        .Equal("cat", query.cat)
        .OrderBy("track_id", 0)
        .OrderBy("timestamp", 0)
        .FindInto(query.fileId, rows);
    for (FlowPO& row : rows) {
        if (row.timestamp < query.timeOffset) {
            continue;  // before the trace's start: no offset time
        }
        FlowPoint point = ToFlowPoint(row);
        point.timestamp -= query.timeOffset;
        point.needDepth = true;
        out.push_back(std::move(point));
    }
}

void TextRepository::QueryFlowPointByRange(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    TrackInfo track;
    if (!FindTrack(query.trackId, query.fileId, track)) {
        return;
    }
    // Every point, not one per flow: a flow with both ends on this track needs both, or
    // the slice of the end left out shows no arrow.
    std::vector<FlowPO> rows;
    flowTable.Select("type", "timestamp", "flow_id")
        .GreaterEqual("timestamp", SaturatingAdd(query.startTime, query.timeOffset))
        .LessEqual("timestamp", SaturatingAdd(query.endTime, query.timeOffset))
        .Equal("track_id", query.trackId)
        .FindInto(track.fileId, rows);
    for (FlowPO& row : rows) {
        out.push_back(ToFlowPoint(row));
    }
}

void TextRepository::QueryFlowPointByFlowId(const FlowQuery& query, std::vector<FlowPoint>& out)
{
    TrackInfo track;
    if (!FindTrack(query.trackId, query.fileId, track)) {
        return;
    }
    std::vector<FlowPO> rows;
    flowTable.Select("name", "cat", "flow_id", "timestamp", "type", "track_id")
        .In("flow_id", query.flowIds)
        .OrderBy("timestamp", 0)
        .OrderBy("track_id", 0)
        .OrderBy("id", 0)
        .FindInto(track.fileId, rows);
    for (FlowPO& row : rows) {
        out.push_back(ToFlowPoint(row));
    }
}

}  // namespace Vorn::Module::Timeline
