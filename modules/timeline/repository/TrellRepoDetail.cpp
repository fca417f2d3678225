// The details of communication slices: a group operation's args, and a plane task's args
// from the COMMUNICATION_TASK_INFO row paired with the task.

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/timeline/repository/TrellRepo.h"
#include "modules/timeline/repository/RepositoryText.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Both ends count, so a timestamp on the shared boundary of two adjoining tasks lies inside each
// of them. RecoverTaskInfoRows relies on its `taken` marks to keep one row from going to both.
bool Inside(uint64_t timestamp, const TaskPO& task)
{
    return timestamp >= task.startNs && timestamp <= task.endNs;
}

// GB/s with two decimals; empty for no bandwidth.
std::string BandwidthText(double bytesPerSecond)
{
    // Written as a negated comparison so that NaN is turned away together with zero and negative
    // values.
    if (!(bytesPerSecond > 0.0)) {
        return "";
    }
    char text[64];
    // 12.5e9 bytes per second gives "12.50", while a small positive value such as 1e6 gives "0.00"
    // rather than an empty text. snprintf cuts a longer text to the buffer.
    std::snprintf(text, sizeof(text), "%.2f", bytesPerSecond / 1e9);
    return text;
}

// The rank at `index` of a group's global ranks; "-1" past the list.
std::string GlobalRank(const std::vector<std::string>& ranks, uint64_t index)
{
    // The index is a rank within the group: with ranks {"8", "9"}, index 1 gives "9" and index 2
    // gives "-1".
    return index < ranks.size() ? ranks[index] : "-1";
}

// Builds an args object whose members may be marked as taken from an uncertain row.
class PlaneArgs {
public:
    // The document has to start as an object, because a default rapidjson document is null and
    // cannot take members.
    PlaneArgs() : document(rapidjson::kObjectType) {}

    // `fromInfoRow` must be true for each value derived from the COMMUNICATION_TASK_INFO row, even
    // indirectly. A member added with false is never reported as uncertain.
    void Add(std::string_view name, const std::string& value, bool fromInfoRow)
    {
        JsonUtil::AddMember(document, name, value, document.GetAllocator());
        if (fromInfoRow) {
            infoRowMembers.emplace_back(name);
        }
    }

    // Call it once, after the last Add: the list of uncertain names is written into the same
    // document here, so members added later would be absent from the returned text.
    std::string Finish(bool ambiguous)
    {
        if (ambiguous) {
            JsonUtil::AddMember(document, "_ambiguousKeys", infoRowMembers, document.GetAllocator());
        }
        return JsonUtil::ToString(document);
    }

private:
    rapidjson::Document document;
    std::vector<std::string> infoRowMembers;
};

}  // namespace

// The track is looked up first because only its thread key tells the two lane kinds apart, and
// sliceId means an opId in one and a TASK rowid in the other. `out` stays untouched when the track
// is unknown.
bool TrellRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        ServerLog::Warn("Failed to query trell slice detail info track info, track is: ", query.trackId);
        return false;
    }
    return ParseLaneKey(track.tid).isGroup ? QueryGroupDetail(query, track, out) : QueryPlaneDetail(query, out);
}

// ---- Group detail ----

bool TrellRepo::QueryGroupDetail(const SliceQuery& query, const TrackInfo& track, CompeteSlice& out)
{
    // The operation is read from the track's file, while its texts and enum names are read under
    // the query's rank id. If several rows share the opId, the first one returned is used.
    std::vector<CommucationTaskOpPO> operations;
    tables.operationTable
        ->Select("startNs", "endNs", "opName", "connectionId", "dataType", "algType", "count", "opId", "relay",
                 "retry")
        .Equal("opId", query.sliceId)
        .FindInto(track.fileId, operations);
    if (operations.empty()) {
        ServerLog::Warn("Failed to query group slice detail by id. id is: %", query.sliceId);
        return false;
    }
    const CommucationTaskOpPO& operation = operations.front();
    out.id = operation.opId;
    out.startTime = operation.startNs;
    out.endTime = operation.endNs;
    // The algorithm type and the operation name are both string ids, so one read fetches them
    // together; the data type is an enum id and needs its own table.
    const auto texts = tables.stringIdsTable->QueryValuesByIds({operation.algType, operation.opName}, query.rankId.Text());
    const auto dataTypes = tables.dataTypeTable->QueryNamesByIds({operation.dataType}, query.rankId.Text());
    out.name = TextOf(texts, operation.opName);

    rapidjson::Document args(rapidjson::kObjectType);
    auto& allocator = args.GetAllocator();
    JsonUtil::AddMember(args, "connectionId", std::to_string(operation.connectionId), allocator);
    JsonUtil::AddMember(args, "dataType", TextOf(dataTypes, operation.dataType), allocator);
    JsonUtil::AddMember(args, "algType", TextOf(texts, operation.algType), allocator);
    JsonUtil::AddMember(args, "count", std::to_string(operation.count), allocator);
    // The flags are stored as numbers, and any nonzero value reads as "yes".
    JsonUtil::AddMember(args, "relay", operation.relay != 0 ? "yes" : "no", allocator);
    JsonUtil::AddMember(args, "retry", operation.retry != 0 ? "yes" : "no", allocator);
    out.args = JsonUtil::ToString(args);
    out.isCommunication = true;
    return true;
}

// ---- Plane detail ----

bool TrellRepo::QueryPlaneDetail(const SliceQuery& query, CompeteSlice& out)
{
    // Works in three steps: read the task, read the info rows of its globalTaskId, then choose the
    // one row that belongs to this task. The id and times are written to `out` before the later
    // steps, so a false result can still leave them changed.
    std::vector<TaskPO> tasks;
    tables.taskTable
        ->Select("rowid", "taskType", "startNs", "endNs", "streamId", "taskId", "deviceId", "contextId",
                 "globalTaskId")
        .Equal("rowid", query.sliceId)
        .FindInto(query.rankId.Text(), tasks);
    if (tasks.empty()) {
        ServerLog::Warn("Failed to query plane slice detail by id. id is: %", query.sliceId);
        return false;
    }
    const TaskPO& task = tasks.front();
    out.id = task.rowid;
    out.startTime = task.startNs;
    out.endTime = task.endNs;

    bool hasTimestamp = false;
    {
        // Released before the table reads below borrow their own connection.
        const auto database = GetTraceDatabase(query.rankId);
        // Not each database has this column. Without it, or without a database, rows cannot be
        // paired by time and the query below must not name the column.
        hasTimestamp = database && database->CheckColumnExist("COMMUNICATION_TASK_INFO", "timestampNs");
    }
    const std::vector<CommucationTaskInfoPO> infos = QueryTaskInfoRows(query, task.globalTaskId, hasTimestamp);
    if (infos.empty()) {
        ServerLog::Warn("Failed to query plane slice detail by id. id is: %", query.sliceId);
        return false;
    }
    // The fallback is the first row in the order of QueryTaskInfoRows. It is marked ambiguous when
    // there were other rows to choose from; a match replaces the row and clears the mark.
    size_t chosen = 0;
    bool ambiguous = infos.size() > 1;
    if (hasTimestamp) {
        // Pairing goes by ordinal, so it needs all tasks of this globalTaskId on the device, not
        // just the requested one. With only that task, the counts would disagree whenever the id
        // has several tasks.
        const TaskInfoMatches matches = MatchTasksToTaskInfos(QueryDeviceTasksOfGlobalTask(query, task), infos);
        const auto match = matches.find(task.rowid);
        if (match != matches.end()) {
            chosen = match->second;
            ambiguous = false;
        } else {
            ServerLog::Warn("No communication row ordinal matches TASK. globalTaskId: ", task.globalTaskId);
        }
    }
    // `chosen` is a position in `infos`, which is known to be non-empty here, so the fallback 0 is
    // a valid index.
    return FillPlaneSliceDetail(query, task, infos[chosen], ambiguous, out);
}

std::vector<CommucationTaskInfoPO> TrellRepo::QueryTaskInfoRows(const SliceQuery& query, uint64_t globalTaskId,
                                                                bool hasTimestamp)
{
    std::vector<CommucationTaskInfoPO> infos;
    tables.taskInfoTable->Select("rowid", "globalTaskId", "notifyId", "srcRank", "dstRank", "transportType", "size",
                          "dataType", "linkType", "rdmaType", "groupName", "taskType", "bandwidth");
    // Adds one column to those selected above. It is kept apart because naming a column the table
    // lacks would make the whole statement fail.
    if (hasTimestamp) {
        tables.taskInfoTable->Select("timestampNs");
    }
    // The rowid as second key fixes the order of rows with equal timestamps, so the caller's
    // fallback to the first row gives the same row each time.
    tables.taskInfoTable->Equal("globalTaskId", globalTaskId)
        .OrderBy(hasTimestamp ? "timestampNs" : "rowid", 0)
        .OrderBy("rowid", 0)
        .FindInto(query.rankId.Text(), infos);
    return infos;
}

std::vector<TaskPO> TrellRepo::QueryDeviceTasksOfGlobalTask(const SliceQuery& query, const TaskPO& task)
{
    std::vector<TaskPO> tasks;
    // The device filter keeps tasks of other devices with the same globalTaskId out of the count
    // and the ordinals. The columns are those the pairing reads, so a new criterion there needs
    // its column selected here.
    tables.taskTable->Select("rowid", "startNs", "endNs", "globalTaskId", "deviceId")
        .Equal("globalTaskId", task.globalTaskId)
        .Equal("deviceId", task.deviceId)
        .OrderBy("startNs", 0)
        .OrderBy("rowid", 0)
        .FindInto(query.rankId.Text(), tasks);
    return tasks;
}

TrellRepo::TaskInfoMatches TrellRepo::MatchTasksToTaskInfos(const std::vector<TaskPO>& tasks,
                                                            const std::vector<CommucationTaskInfoPO>& infos)
{
    // The map below has no defined iteration order; this list makes ids be handled, and their
    // warnings logged, in the order of the input.
    std::vector<uint64_t> order;  // global task ids in order of first appearance
    std::unordered_map<uint64_t, std::vector<TaskPO>> tasksById;
    for (const TaskPO& task : tasks) {
        std::vector<TaskPO>& group = tasksById[task.globalTaskId];
        // An empty group means the id has not been seen before, so each id enters `order` once.
        // That is what lets the loop below move its tasks out of the map.
        if (group.empty()) {
            order.push_back(task.globalTaskId);
        }
        group.push_back(task);
    }
    std::unordered_map<uint64_t, std::vector<size_t>> positionsById;
    for (size_t position = 0; position < infos.size(); ++position) {
        positionsById[infos[position].globalTaskId].push_back(position);
    }
    TaskInfoMatches matches;
    for (const uint64_t globalTaskId : order) {
        const auto positions = positionsById.find(globalTaskId);
        // An id without info rows still goes through with an empty list, so that its mismatch is
        // logged. Info rows whose id has no task are passed over.
        RecoverTaskInfoRows(globalTaskId, std::move(tasksById[globalTaskId]),
                            positions == positionsById.end() ? std::vector<size_t>() : positions->second, infos,
                            matches);
    }
    return matches;
}

// Tasks and positions are taken by value because both are sorted here. `matches` is only added to,
// so one map can collect the results of many ids.
void TrellRepo::RecoverTaskInfoRows(uint64_t globalTaskId, std::vector<TaskPO> tasks, std::vector<size_t> positions,
                                    const std::vector<CommucationTaskInfoPO>& infos, TaskInfoMatches& matches)
{
    // std::sort does not keep the order of equal elements, so the rowid settles equal start times
    // and makes the ordinals repeatable.
    std::sort(tasks.begin(), tasks.end(), [](const TaskPO& a, const TaskPO& b) {
        return std::tie(a.startNs, a.rowid) < std::tie(b.startNs, b.rowid);
    });
    // Only the positions are sorted, not the rows, so that the values stored in `matches` remain
    // valid indexes into `infos`.
    std::sort(positions.begin(), positions.end(), [&infos](size_t a, size_t b) {
        return std::tie(infos[a].timestampNs, infos[a].rowid) < std::tie(infos[b].timestampNs, infos[b].rowid);
    });
    const size_t taskCount = tasks.size();
    const size_t infoCount = positions.size();
    // Unequal counts do not end the pairing; they only rule out pairing by ordinal, since one
    // absent row would shift all later ones.
    if (taskCount != infoCount) {
        ServerLog::Warn("Communication row count mismatches TASK. globalTaskId: ", globalTaskId,
                        ", task count: ", taskCount, ", info count: ", infoCount);
    }
    std::vector<bool> taken(infoCount, false);
    for (size_t i = 0; i < taskCount; ++i) {
        const TaskPO& task = tasks[i];
        // An earlier task may already hold this row. With tasks 10..20 and 15..25 and rows at 5
        // and 18, the first task rejects row 5 and takes 18 through the search below, so the
        // second finds its ordinal row taken.
        if (taskCount == infoCount && !taken[i] && Inside(infos[positions[i]].timestampNs, task)) {
            matches[task.rowid] = positions[i];
            taken[i] = true;
            continue;
        }
        size_t candidates = 0;
        size_t candidate = 0;
        for (size_t k = 0; k < infoCount; ++k) {
            if (!taken[k] && Inside(infos[positions[k]].timestampNs, task)) {
                ++candidates;
                candidate = k;
            }
        }
        // Two or more candidates are left unpaired rather than guessed. With tasks 0..10 and
        // 20..30 and rows at 5, 6 and 25, the first task gets no row and the second gets 25.
        if (candidates == 1) {
            matches[task.rowid] = positions[candidate];
            taken[candidate] = true;
        } else {
            ServerLog::Warn("Cannot recover communication row by timestamp. globalTaskId: ", globalTaskId,
                            ", task rowId: ", task.rowid);
        }
    }
}

bool TrellRepo::FillPlaneSliceDetail(const SliceQuery& query, const TaskPO& task, const CommucationTaskInfoPO& info,
                                     bool ambiguous, CompeteSlice& out)
{
    const auto texts = tables.stringIdsTable->QueryValuesByIds({info.taskType}, query.rankId.Text());
    const auto name = texts.find(info.taskType);
    // The name is the text of the info row's taskType. Without it the detail fails, before name
    // and args are written.
    if (name == texts.end()) {
        ServerLog::Warn("Failed to query plane slice name.");
        return false;
    }
    out.name = name->second;
    out.args = BuildPlaneDetailArgs(query, task, info, out.name, ambiguous);
    return true;
}

std::optional<std::vector<std::string>> TrellRepo::QueryGroupRanks(const SliceQuery& query,
                                                                   const CommucationTaskInfoPO& info)
{
    const auto texts = tables.stringIdsTable->QueryValuesByIds({info.groupName}, query.rankId.Text());
    const auto groupName = texts.find(info.groupName);
    // An empty optional makes the caller leave out both global rank members, whereas a known group
    // with too short a list yields "-1" for them.
    if (groupName == texts.end()) {
        return std::nullopt;
    }
    const std::optional<ParallelGroupInfo> group = MetadataCache::Instance().GetParallelGroupInfo(groupName->second);
    if (!group) {
        return std::nullopt;
    }
    return group->globalRanks;
}

// Works for any table whose Record has a `name`. The definition stands in this source file, so a
// call from another one would need an explicit instantiation. An unknown id gives an empty text.
template <typename EnumTable>
std::string TrellRepo::QueryTrellTypeName(EnumTable& table, uint64_t id, const std::string& fileId)
{
    std::vector<typename EnumTable::Record> rows;
    table.Select("name").Equal("id", id).FindInto(fileId, rows);
    return rows.empty() ? std::string() : rows.front().name;
}

std::string TrellRepo::BuildPlaneDetailArgs(const SliceQuery& query, const TaskPO& task,
                                            const CommucationTaskInfoPO& info, const std::string& name,
                                            bool ambiguous)
{
    const std::optional<std::vector<std::string>> globalRanks = QueryGroupRanks(query, info);
    PlaneArgs args;
    args.Add("notifyId", std::to_string(info.notifyId), true);
    args.Add("streamId", std::to_string(task.streamId), false);
    args.Add("taskId", std::to_string(task.taskId), false);
    args.Add("contextId", std::to_string(task.contextId), false);
    // Marked as coming from the info row although it is passed in as a text, because the name was
    // looked up from that row's taskType.
    args.Add("taskType", name, true);
    args.Add("srcRank", std::to_string(info.srcRank), true);
    args.Add("dstRank", std::to_string(info.dstRank), true);
    if (globalRanks) {
        // srcRank and dstRank are positions within the group, and these two members translate them
        // to global ranks under the key texts given to the constructor.
        args.Add(sourceRankKey, GlobalRank(*globalRanks, info.srcRank), true);
        args.Add(destinationRankKey, GlobalRank(*globalRanks, info.dstRank), true);
    }
    args.Add("transportType", QueryTrellTypeName(*tables.transportTypeTable, info.transportType, query.rankId.Text()), true);
    args.Add(std::string("size") + "(Byte)", std::to_string(info.size), true);
    args.Add("dataType", QueryTrellTypeName(*tables.dataTypeTable, info.dataType, query.rankId.Text()), true);
    args.Add("linkType", QueryTrellTypeName(*tables.linkTypeTable, info.linkType, query.rankId.Text()), true);
    args.Add(std::string("bandwidth") + "(GB/s)", BandwidthText(info.bandwidth), true);
    args.Add("rdmaType", QueryTrellTypeName(*tables.rdmaTypeTable, info.rdmaType, query.rankId.Text()), true);
    return args.Finish(ambiguous);
}

}  // namespace Vorn::Module::Timeline
