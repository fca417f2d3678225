/*
 * Reads communication lanes of a profiler database: a group lane shows COMMUNICATION_OP rows, a
 * plane lane shows TASK rows. A request resolves its track, and ParseLaneKey splits the track's
 * tid to choose between the two. The slice ids handed out are operation ids for a group and row
 * ids for a plane, so the later request for names must carry the same track to have them read from
 * the right table. Plane windows and task types ask the side index first and fall back to the
 * tables when it cannot answer. The table objects belong to the instance and are shared by its
 * queries.
 */
#include "modules/timeline/repository/TrellRepo.h"

#include <algorithm>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/repository/LentStatement.h"
#include "modules/timeline/repository/SideIndexWindows.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// The start bound is inclusive and the end bound strict: for a window of 100 to 200, an operation
// of 200 to 250 is returned and one of 50 to 100 is not. The placeholders take group, window end,
// window start and device, and the reader fetches columns by these aliases, so both must change
// together with QueryGroupOpsInRange.
const char* GROUP_OPS_IN_RANGE_SQL = R"(
        SELECT
            co.startNs AS timestamp,
            co.endNs AS endTime,
            co.opId AS opId
        FROM COMMUNICATION_OP co
        WHERE co.groupName = ?
          AND co.startNs <= ?
          AND co.endNs > ?
          AND co.deviceId = ?
    )";

// The TASK rows of one plane of one group on one device that overlap a window.
const char* PLANE_TASKS_IN_RANGE_SQL =
    "SELECT rowid AS id, startNs, endNs FROM TASK WHERE startNs <= ? AND endNs > ? AND deviceId = ? AND "
    "globalTaskId IN (SELECT globalTaskId FROM COMMUNICATION_TASK_INFO WHERE groupName = ? AND planeId = ?)";

// Each id once, in increasing order: an IN list selects the same rows with or without repeats.
std::vector<uint64_t> DistinctIds(std::vector<uint64_t> ids)
{
    // Sorting comes first because std::unique drops only adjacent repeats: {7, 3, 7} becomes {3,
    // 7, 7} and then {3, 7}.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace

TrellRepo::Tables TrellRepo::Tables::Create()
{
    // The initialisers fill the struct by position, so their order must follow the member order of
    // Tables.
    return Tables{std::make_unique<TaskTable>(),
                  std::make_unique<CommucationOpTable>(),
                  std::make_unique<NpuInfoRepo>(),
                  std::make_unique<CommucationTaskInfoTable>(),
                  std::make_unique<StringIdsTable>(),
                  std::make_unique<EnumTrellDataTypeTable>(),
                  std::make_unique<EnumTrellTransportTypeTable>(),
                  std::make_unique<EnumTrellLinkTypeTable>(),
                  std::make_unique<EnumTrellRdmaTypeTable>()};
}

TrellRepo::TrellRepo() : TrellRepo(Tables::Create(), "group", "globalSrcRank", "globalDstRank") {}

// The queries dereference operationTable, npuInfoRepo, taskTable and taskInfoTable without a null
// test, so ownTables must arrive with these set. The suffix must not be empty either: ParseLaneKey
// would then take every tid for a group lane.
TrellRepo::TrellRepo(Tables ownTables, std::string suffix, std::string sourceKey, std::string destinationKey)
    : tables(std::move(ownTables)),
      groupSuffix(std::move(suffix)),
      sourceRankKey(std::move(sourceKey)),
      destinationRankKey(std::move(destinationKey))
{
}

TrellRepo::~TrellRepo() = default;

// With the suffix "group", "12group" is a group lane with id "12". Otherwise the last underscore
// splits group from plane: "a_b_3" gives group "a_b" and plane "3", and "12", having none, serves
// as both.
TrellRepo::LaneKey TrellRepo::ParseLaneKey(const std::string& tid) const
{
    LaneKey lane;
    // The size test must come first: the subtraction is unsigned and would wrap for a tid shorter
    // than the suffix.
    if (tid.size() >= groupSuffix.size() &&
        tid.compare(tid.size() - groupSuffix.size(), groupSuffix.size(), groupSuffix) == 0) {
        lane.isGroup = true;
        lane.groupId = tid.substr(0, tid.size() - groupSuffix.size());
        return lane;
    }
    const size_t separator = tid.rfind('_');
    if (separator == std::string::npos) {
        lane.groupId = tid;
        lane.planeId = tid;
    } else {
        lane.groupId = tid.substr(0, separator);
        lane.planeId = tid.substr(separator + 1);
    }
    return lane;
}

// ---- Slices of a window ----

void TrellRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        ServerLog::Warn("trell query all slice track info is not exist, track is: ", query.trackId);
        return;
    }
    const LaneKey lane = ParseLaneKey(track.tid);
    if (lane.isGroup) {
        QueryGroupSlices(query, track, lane.groupId, out);
    } else {
        QueryPlaneSlices(query, track, lane, out);
    }
}

bool TrellRepo::QueryLaneFirstWindow(const SliceQuery& query, const SliceQuery& widened, LaneFirstWindow& out)
{
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        return false;
    }
    const LaneKey lane = ParseLaneKey(track.tid);
    if (lane.isGroup) {
        // Only plane lanes have a first-window read here; false sends the caller to the whole
        // widened window.
        return false;
    }
    const std::shared_ptr<VirtualTraceDatabase> database = GetTraceDatabase(RankId(track.fileId));
    // Both windows are turned into absolute times, as the side index expects: the first pair
    // bounds the slices returned, the second the range that the lane-wide totals describe.
    return QueryPlaneFirstWindowBySideIndex(database, track.deviceId, lane.groupId, lane.planeId,
                                            AbsoluteStart(query), AbsoluteEnd(query), AbsoluteStart(widened),
                                            AbsoluteEnd(widened), out);
}

void TrellRepo::QueryGroupSlices(const SliceQuery& query, const TrackInfo& track, const std::string& groupId,
                                 std::vector<SimpleSlice>& out)
{
    std::vector<CommucationTaskOpPO> operations;
    // Exactly one device entry allows the device condition to be dropped. With none or several,
    // the other branch filters by the track's device id; both branches use the same window bounds.
    if (tables.npuInfoRepo->QueryNpuInfo(track.fileId).size() == 1) {
        // One device: every operation of the file is this device's.
        tables.operationTable->Select("startNs", "endNs", "opId")
            .Equal("groupName", groupId)
            .LessEqual("startNs", AbsoluteEnd(query))
            .Greater("endNs", AbsoluteStart(query))
            .FindInto(track.fileId, operations);
    } else {
        QueryGroupOpsInRange(operations, track, groupId, query);
    }
    for (const CommucationTaskOpPO& operation : operations) {
        // The operation id becomes the slice id, which QueryGroupCompeteSlices later looks up.
        // Depth is 0 for each slice and the name stays empty until then.
        out.push_back(SimpleSlice{operation.opId, operation.startNs, operation.endNs, 0, ""});
    }
}

void TrellRepo::QueryGroupOpsInRange(std::vector<CommucationTaskOpPO>& out, const TrackInfo& track,
                                     const std::string& groupId, const SliceQuery& query)
{
    // A database path given in the query takes precedence over the database of the track's file.
    std::shared_ptr<VirtualTraceDatabase> database =
        query.dbPath.Empty() ? GetTraceDatabase(RankId(track.fileId)) : GetTraceDatabase(query.dbPath);
    if (!database) {
        return;
    }
    // The pointer is moved into the call, so database must not be used below this line.
    const LentStatement statement = PrepareOnTraceDatabase(std::move(database), GROUP_OPS_IN_RANGE_SQL);
    if (!statement) {
        ServerLog::Warn("COMMUNICATION_OP Failed to get stmt.");
        return;
    }
    // Binding follows the order of the placeholders in the SQL text: the window end goes in before
    // the window start.
    statement->BindText(statement->TakeNextParamIndex(), groupId);
    statement->BindUint64(statement->TakeNextParamIndex(), AbsoluteEnd(query));
    statement->BindUint64(statement->TakeNextParamIndex(), AbsoluteStart(query));
    statement->BindText(statement->TakeNextParamIndex(), track.deviceId);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Warn("COMMUNICATION_OP Failed to get result set.", statement->GetErrorMessage());
        return;
    }
    while (rows->Next()) {
        CommucationTaskOpPO operation;
        operation.startNs = rows->GetUint64("timestamp");
        operation.endNs = rows->GetUint64("endTime");
        operation.opId = rows->GetUint64("opId");
        out.push_back(operation);
    }
}

void TrellRepo::QueryPlaneSlices(const SliceQuery& query, const TrackInfo& track, const LaneKey& lane,
                                 std::vector<SimpleSlice>& out)
{
    // The plane's tasks are selected by a subquery, not by a list of their ids read first: on a
    // large trace that list holds 10^5 ids, and testing each row of the window against it costs
    // more than SQLite's one pass over the subquery.
    std::shared_ptr<VirtualTraceDatabase> database = GetTraceDatabase(RankId(track.fileId));
    // This call must stay ahead of the prepare below, which moves the database pointer away.
    if (QueryPlaneWindowBySideIndex(database, track.deviceId, lane.groupId, lane.planeId, AbsoluteStart(query),
                                    AbsoluteEnd(query), out)) {
        return;
    }
    const LentStatement statement = PrepareOnTraceDatabase(std::move(database), PLANE_TASKS_IN_RANGE_SQL);
    if (!statement) {
        ServerLog::Warn("TASK Failed to get stmt.");
        return;
    }
    // The order differs from the group statement: window end, window start and device come first,
    // then the group and plane of the subquery.
    statement->BindUint64(statement->TakeNextParamIndex(), AbsoluteEnd(query));
    statement->BindUint64(statement->TakeNextParamIndex(), AbsoluteStart(query));
    statement->BindText(statement->TakeNextParamIndex(), track.deviceId);
    statement->BindText(statement->TakeNextParamIndex(), lane.groupId);
    statement->BindText(statement->TakeNextParamIndex(), lane.planeId);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Warn("TASK Failed to get result set.", statement->GetErrorMessage());
        return;
    }
    while (rows->Next()) {
        // The id is the TASK row id, the key by which QueryPlaneCompeteSlices finds the row again.
        out.push_back(SimpleSlice{rows->GetUint64("id"), rows->GetUint64("startNs"), rows->GetUint64("endNs"), 0,
                                  ""});
    }
}

// ---- Compete slices ----

void TrellRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                  std::vector<CompeteSlice>& out)
{
    if (sliceIds.empty()) {
        return;
    }
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        return;
    }
    // The same number means different rows on the two kinds of lane: 42 is an opId on a group lane
    // and a TASK rowid on a plane lane.
    if (ParseLaneKey(track.tid).isGroup) {
        QueryGroupCompeteSlices(track, sliceIds, out);
    } else {
        QueryPlaneCompeteSlices(track, sliceIds, out);
    }
}

void TrellRepo::QueryGroupCompeteSlices(const TrackInfo& track, const std::vector<uint64_t>& ids,
                                        std::vector<CompeteSlice>& out)
{
    std::vector<CommucationTaskOpPO> operations;
    // Neither group nor window is checked again, so the ids alone decide what is returned. Rows
    // come in the database's order, not that of ids.
    tables.operationTable->Select("opId", "startNs", "endNs", "opName")
        .In("opId", ids)
        .FindInto(track.fileId, operations);
    const std::string dbPath = tables.operationTable->GetDbPath(track.fileId);
    for (const CommucationTaskOpPO& operation : operations) {
        CompeteSlice slice;
        slice.id = operation.opId;
        slice.startTime = operation.startNs;
        slice.endTime = operation.endNs;
        // opName holds a number, not text; its decimal form is the key for the string lookup in
        // this database.
        slice.name = FullDb::DbTraceDataBase::LookupString(dbPath, std::to_string(operation.opName));
        out.push_back(std::move(slice));
    }
}

void TrellRepo::QueryPlaneCompeteSlices(const TrackInfo& track, const std::vector<uint64_t>& ids,
                                        std::vector<CompeteSlice>& out)
{
    std::vector<TaskPO> tasks;
    // Names take two steps: the tasks give their globalTaskId values, and these lead to the task
    // types that name the slices.
    tables.taskTable->Select("rowid", "startNs", "endNs", "globalTaskId").In("rowid", ids).FindInto(track.fileId,
                                                                                                   tasks);
    const std::string dbPath = tables.taskTable->GetDbPath(track.fileId);
    std::vector<uint64_t> globalTaskIds;
    globalTaskIds.reserve(tasks.size());
    for (const TaskPO& task : tasks) {
        globalTaskIds.push_back(task.globalTaskId);
    }
    std::unordered_map<uint64_t, uint64_t> taskTypes;
    if (!globalTaskIds.empty()) {
        // Several tasks may share a globalTaskId, so repeats are removed to keep the lookup list
        // short. The map is keyed by id, so each task still finds its type.
        QueryTaskTypes(track, DistinctIds(std::move(globalTaskIds)), taskTypes);
    }
    for (const TaskPO& task : tasks) {
        const auto taskType = taskTypes.find(task.globalTaskId);
        CompeteSlice slice;
        slice.id = task.rowid;
        slice.startTime = task.startNs;
        slice.endTime = task.endNs;
        // A task without a type entry is still returned; its name is whatever the lookup gives for
        // "0".
        slice.name = FullDb::DbTraceDataBase::LookupString(
            dbPath, std::to_string(taskType == taskTypes.end() ? 0 : taskType->second));
        out.push_back(std::move(slice));
    }
}

// Ids without an info row get no entry in out, so callers must handle a missing key, as
// QueryPlaneCompeteSlices does.
void TrellRepo::QueryTaskTypes(const TrackInfo& track, const std::vector<uint64_t>& globalTaskIds,
                               std::unordered_map<uint64_t, uint64_t>& out)
{
    // COMMUNICATION_TASK_INFO has no index on globalTaskId: the lookup below scans it whole,
    // so the side index's copy of the types is asked first.
    if (QueryTaskTypesBySideIndex(GetTraceDatabase(RankId(track.fileId)), globalTaskIds, out)) {
        return;
    }
    std::vector<CommucationTaskInfoPO> infos;
    tables.taskInfoTable->Select("globalTaskId", "taskType")
        .In("globalTaskId", globalTaskIds)
        .FindInto(track.fileId, infos);
    for (const CommucationTaskInfoPO& info : infos) {
        out[info.globalTaskId] = info.taskType;  // a later row of an id wins
    }
}

}  // namespace Vorn::Module::Timeline
