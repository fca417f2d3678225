// The searches of the imported-trace repository: by name at a time point, and by a list of
// names on the threads of chosen processes. Both read the database of the query's file id
// directly and add no time offset.

#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/repository/TextRepository.h"

namespace Vorn::Module::Timeline {

bool TextRepository::FindSliceByTimepointAndName(const SliceQuery& query, CompeteSlice& out)
{
    std::vector<SlicePO> rows;
    sliceTable.Select("id", "timestamp", "end_time", "track_id", "duration", "depth")
        .LessEqual("timestamp", query.timePoint)
        .GreaterEqual("end_time", query.timePoint)
        .Equal("name", query.name)
        .FindInto(query.rankId.Text(), rows);
    if (rows.empty()) {
        Server::ServerLog::Warn("Failed to query text slice by time point in text scene!");
        return false;
    }
    // Several slices of the name may cover the point; the database's first one answers.
    const SlicePO& row = rows.front();
    out.id = row.id;
    out.startTime = row.timestamp;
    out.endTime = row.end_time;
    out.duration = row.duration;
    out.depth = row.depth;
    out.trackId = row.track_id;
    // A track the manager does not hold still answers, with empty process and thread ids.
    TrackInfo track;
    FindTrack(row.track_id, query.rankId.Text(), track);
    out.processId = track.pid;
    out.threadId = track.tid;
    out.fileId = query.rankId.Text();
    return true;
}

bool TextRepository::FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out)
{
    processTable.Select("pid");
    if (!query.processName.empty()) {
        processTable.Equal("process_name", query.processName);
    }
    if (!query.excludedProcessNames.empty()) {
        processTable.NotIn("process_name", query.excludedProcessNames);
    }
    if (!query.processLabel.empty()) {
        processTable.Equal("label", query.processLabel);
    }
    std::vector<ProcessPO> processes;
    processTable.FindInto(query.fileId, processes);
    if (processes.empty()) {
        return false;
    }
    std::vector<std::string> pids;
    pids.reserve(processes.size());
    for (ProcessPO& process : processes) {
        pids.push_back(std::move(process.pid));
    }

    std::vector<ThreadPO> threads;
    threadTable.Select("track_id").In("pid", pids).FindInto(query.fileId, threads);
    if (threads.empty()) {
        return false;
    }
    std::vector<uint64_t> trackIds;
    trackIds.reserve(threads.size());
    for (const ThreadPO& thread : threads) {
        trackIds.push_back(thread.track_id);
    }

    // A slice must lie wholly inside the window; start >= end means no window.
    sliceTable.Select("timestamp", "duration", "name", "end_time", "track_id", "args", "depth")
        .In("track_id", trackIds)
        .In("name", query.names);
    if (query.startTime < query.endTime) {
        sliceTable.GreaterEqual("timestamp", query.startTime).LessEqual("end_time", query.endTime);
    }
    std::vector<SlicePO> rows;
    sliceTable.OrderBy("timestamp", 0).FindInto(query.fileId, rows);
    for (SlicePO& row : rows) {
        out.push_back(ToCompeteSlice(row));  // id is not selected: 0
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
