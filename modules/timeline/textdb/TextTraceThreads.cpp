// Thread lanes of an imported trace: the busy spans of a folded process, and the small
// lookups by track, process, slice and flag that the flow queries use.
#include <string>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/tracedb/MetricLanes.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/render/SliceRepoHelper.h"
#include "modules/timeline/sql/TraceSqlByName.h"
#include "modules/timeline/sql/TraceSqlSummary.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

// Reads the slices of each requested lane, then groups them by name over all lanes together.
// metadataList and trackIds are matched by position. A lane that cannot be read is logged and
// skipped, and the method still returns true; a request that yields no slices shows in emptyFlag.
bool TextTraceDatabase::QueryThreads(const Protocol::UnitThreadsParams& params, Protocol::UnitThreadsResponse& out,
                                     uint64_t minTimestamp, const std::vector<uint64_t>& trackIds)
{
    // Shared by all lanes: the fields set here stay the same, while the loop replaces the track,
    // thread and process ids before each read.
    SliceQuery query;
    query.metaType = Protocol::MetaTypeValue(Protocol::MetaType::Text);
    query.rankId = RankId(params.rankId);
    query.startTime = TextQuery::RequestTime(params.startTime);
    query.endTime = TextQuery::RequestTime(params.endTime);
    query.timeOffset = minTimestamp;
    query.startDepth = params.startDepth;
    query.endDepth = params.endDepth;
    // Both collect over all lanes, since the summary at the end needs the slices and self times of
    // the whole request.
    std::vector<CompeteSlice> slices;
    SelfTimeMap selfTimes;
    std::vector<TraceSql::SummarySlice> summary;
    for (size_t i = 0; i < params.metadataList.size(); ++i) {
        const Protocol::UnitThreadsMetadata& lane = params.metadataList[i];
        // An entry beyond the track-id list has no track.
        query.trackId = i < trackIds.size() ? trackIds[i] : 0;
        query.threadId = lane.tid;
        query.processId = lane.pid;
        // Does not depend on the lane: a reversed range skips each one and ends with emptyFlag
        // set. Equal times pass.
        if (params.endTime < params.startTime) {
            ServerLog::Error("start time is bigger than end time");
            continue;
        }
        // 0 stands for "no track", whether it came from the list or from the fallback above.
        if (query.trackId == 0) {
            ServerLog::Error("track id is not correct");
            continue;
        }
        // Marks where this lane's slices begin, relying on QueryThreadSlices to append. If the
        // first lane added 3, the second starts at index 3; starting at 0 would count the first
        // lane's slices again under the second lane's thread id.
        const size_t first = slices.size();
        sliceRepoHelper->QueryThreadSlices(query, slices, selfTimes, lane.isPythonStack);
        // Call-stack entries carry the same meta type and thread id as the lanes
        // InsertPythonStackLanes creates, so a summary row can be matched to its lane. Other
        // entries leave the meta type empty.
        const std::string metaType = lane.isPythonStack ? GetTextMetaTypeName(true) : "";
        const std::string threadId = MakePythonStackThreadId(lane.tid, lane.isPythonStack);
        for (size_t j = first; j < slices.size(); ++j) {
            summary.push_back({slices[j].name, slices[j].duration, threadId, slices[j].processId, metaType});
        }
    }
    if (summary.empty()) {
        out.emptyFlag = true;
    } else {
        TraceSql::SummarizeTextSlicesByName(summary, selfTimes, out.data);
    }
    return true;
}

// Gathers the slices of all tracks of a process in one statement and merges them into busy spans.
// A metrics lane returns true at once and leaves the spans as they are.
bool TextTraceDatabase::QueryThreadTracesSummary(const Protocol::UnitThreadTracesSummaryParams& params,
                                                 std::vector<Protocol::TraceSummaryItem>& spans, uint64_t minTimestamp)
{
    if (IsMetricsLane(params.processId, params.metaType)) {
        return true;
    }
    // The merge distance follows from the requested range, so it is worked out from the request
    // and not from the rows.
    const uint64_t gap =
        TraceSql::SummaryGap(TextQuery::RequestTime(params.startTime), TextQuery::RequestTime(params.endTime));
    const std::vector<uint64_t> trackIds = QueryTrackIdsByPid(params.processId);
    // Without tracks the one placeholder stays unbound (NULL) and matches nothing.
    std::string sql = "SELECT timestamp , end_time FROM " + sliceTable + " WHERE track_id in ( ? ";
    // Starts at 1 because the text above already holds the first placeholder: three tracks give "?
    // , ? , ? ". The number of placeholders must equal the number of ids bound below.
    for (size_t i = 1; i < trackIds.size(); ++i) {
        sql += ", ? ";
    }
    // Sorting by start mixes the rows of different tracks, so that spans overlapping across tracks
    // come next to each other for the merge.
    sql += ") ORDER BY timestamp";
    auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Query thread traces summary failed to prepare sql.", isOpen ? GetErrorMessage() : "");
        return false;
    }
    TextQuery::OrderedBinder binder(*statement);
    for (uint64_t trackId : trackIds) {
        binder.Uint64(trackId);
    }
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Query thread traces summary failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    TraceSql::MergeTextSummaryRows(*rows, gap, minTimestamp, spans);
    return true;
}

// Returns an empty list both for a process without tracks and for a failed query, which is logged.
// QueryThreadTracesSummary then finds no rows and adds no spans.
std::vector<uint64_t> TextTraceDatabase::QueryTrackIdsByPid(const std::string& pid)
{
    std::vector<uint64_t> trackIds;
    auto statement = CreatePreparedStatement("Select track_id AS trackId from " + threadTable + " where pid = ? ;");
    if (!statement) {
        ServerLog::Error("Query all track ids by pid failed!.");
        return trackIds;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Text(pid).Execute();
    if (!rows) {
        ServerLog::Error("Query all track ids by pid. Failed to get result set.", statement->GetErrorMessage());
        return trackIds;
    }
    while (rows->Next()) {
        trackIds.push_back(rows->GetUint64("trackId"));
    }
    return trackIds;
}

// Fills just the track and flow id of the point. True means the query ran, not that the slice
// exists: for an unknown id the point keeps the values it came with.
bool TextTraceDatabase::QuerySliceById(const std::string& sliceId, FlowPoint& point)
{
    auto statement = CreatePreparedStatement("SELECT track_id, flag_id FROM " + sliceTable + " WHERE id = ?");
    if (!statement) {
        ServerLog::Error("Query slice by id failed to prepare sql.");
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Text(sliceId).Execute();
    if (!rows) {
        ServerLog::Error("Query slice by id failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        point.trackId = rows->GetUint64("track_id");
        // The slice's flag_id serves as the flow id; QuerySimpleSliceByFlagAndTrackId searches the
        // same column.
        point.flowId = rows->GetStringByName("flag_id");
    }
    return true;
}

// Finds the slices of one track that carry a given flag. More than one can match, and they come in
// no set order. A failed query is logged and gives an empty list, the same as no match.
std::vector<Protocol::NamedSliceItem> TextTraceDatabase::QuerySimpleSliceByFlagAndTrackId(const std::string& flagId,
                                                                                          uint64_t trackId)
{
    std::vector<Protocol::NamedSliceItem> slices;
    auto statement =
        CreatePreparedStatement("SELECT id, depth FROM " + sliceTable + " WHERE flag_id = ? AND track_id = ?;");
    if (!statement) {
        ServerLog::Error("Query simple slice by flag and trackId failed to prepare sql.");
        return slices;
    }
    // Flag first, then track, as the placeholders stand in the statement.
    auto rows = TextQuery::OrderedBinder(*statement).Text(flagId).Uint64(trackId).Execute();
    if (!rows) {
        ServerLog::Error("Query simple slice by flag and trackId failed to get result set.",
                         statement->GetErrorMessage());
        return slices;
    }
    while (rows->Next()) {
        Protocol::NamedSliceItem slice;
        // Goes through the unsigned reader, then into the item's signed id; ids up to the int64
        // maximum keep their value.
        slice.id = static_cast<int64_t>(rows->GetUint64("id"));
        slice.depth = rows->GetUint32("depth");
        slices.push_back(std::move(slice));
    }
    ServerLog::Info("simple slice array size is: ", slices.size());
    return slices;
}

}  // namespace Vorn::Module::Timeline
