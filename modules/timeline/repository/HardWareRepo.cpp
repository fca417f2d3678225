/*
 * Reads the task slices of device streams and of marker domains on a stream, adds names to slices
 * chosen by id, and finds slices by name. A window query first resolves the lane's TrackInfo, then
 * tries the side index, and runs SQL on the task table only if the index did not answer. Named
 * slices take a second query on the ids found before, with their name ids turned into text through
 * the strings cache. The name search goes through the table objects instead of a borrowed
 * statement. Failures are mostly logged and leave the output as it was.
 */
#include "modules/timeline/repository/HardWareRepo.h"

#include <unordered_map>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/repository/RepositoryText.h"
#include "modules/timeline/repository/SideIndexWindows.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
namespace TableName = FullDb::TableName;

namespace {

// Marker events whose connection id is this link to no task.
constexpr const char* INVALID_CONNECTION_ID = "4294967295";

// Tasks linked to a marker are left out here because they belong to the marker domain lanes. Ties
// on startNs are broken by rowid, which keeps the order of slices stable between calls.
const std::string& StreamLaneSql()
{
    static const std::string sql = std::string("SELECT rowid as id, startNs AS startNs, endNs AS endNs, depth AS depth "
                                               "FROM ") +
                                   TableName::TASK +
                                   " WHERE deviceId = ? AND streamId = ? AND connectionId NOT IN (SELECT connectionId "
                                   "FROM " +
                                   TableName::KVIX_EVENTS + ") AND startNs <= ? AND endNs >= ? ORDER BY startNs, id;";
    return sql;
}

// The inner join keeps just the tasks with a marker of the bound domain. The parameters are
// device, stream, domain, window end and window start, one more than in StreamLaneSql, so the
// binding code has to branch in the same way.
const std::string& MarkerDomainLaneSql()
{
    static const std::string sql =
        std::string("SELECT main.rowid AS id, main.startNs AS startNs, main.endNs AS endNs, main.depth AS depth "
                    "FROM ") +
        TableName::TASK + " AS main INNER JOIN " + TableName::KVIX_EVENTS +
        " AS kvix ON main.connectionId = kvix.connectionId  WHERE main.deviceId = ? AND main.streamId = ? AND "
        "kvix.domainId = ?  AND main.startNs <= ? AND main.endNs >= ?  ORDER BY main.startNs, main.rowid;";
    return sql;
}

// The left joins keep a task that has no compute, marker or schedule row; coalesce then falls
// through to taskType. The test on the invalid connection id stops unlinked tasks from matching
// every unlinked marker. A task matched by several joined rows comes back once per match.
std::string CompeteSliceSql(const std::vector<uint64_t>& ids)
{
    return std::string("SELECT main.ROWID as id, main.startNs, main.endNs, main.depth as depth, "
                       "coalesce(c.name, m.message, s.name, main.taskType) as name FROM ") +
           TableName::TASK + " main  left join " + TableName::COMPUTE_TASK_INFO +
           " c on c.globalTaskId = main.globalTaskId  left join " + TableName::KVIX_EVENTS +
           " m on  (m.connectionId = main.connectionId and  m.connectionId != " + INVALID_CONNECTION_ID +
           " ) left join " + TableName::COMMUNICATION_SCHEDULE_TASK_INFO +
           " s on main.globalTaskId = s.globalTaskId where 1 = 1 and id in (" + JoinIds(ids) + ");";
}

}  // namespace

HardWareRepo::HardWareRepo()
    : HardWareRepo(std::make_unique<TaskTable>(), std::make_unique<TaskPmuInfoTable>(),
                   std::make_unique<ComputeTaskInfoTable>(), std::make_unique<StringIdsTable>())
{
}

// Takes ownership of the four tables. The queries dereference them without a check, so none may be
// null.
HardWareRepo::HardWareRepo(std::unique_ptr<TaskTable> tasks, std::unique_ptr<TaskPmuInfoTable> pmuInfos,
                           std::unique_ptr<ComputeTaskInfoTable> computeInfos, std::unique_ptr<StringIdsTable> strings)
    : taskTable(std::move(tasks)),
      taskPmuInfoTable(std::move(pmuInfos)),
      computeTaskInfoTable(std::move(computeInfos)),
      stringIdsTable(std::move(strings))
{
}

HardWareRepo::~HardWareRepo() = default;

// An empty result covers both a missing database and SQL that does not prepare, so callers test
// the statement before binding.
LentStatement HardWareRepo::OpenDatabase(const std::string& sql, const SliceQuery& query)
{
    std::shared_ptr<VirtualTraceDatabase> database = BorrowQueryDatabase(query);
    if (!database) {
        ServerLog::Warn("hardWare open database is failed");
        return {};
    }
    return PrepareOnTraceDatabase(std::move(database), sql);
}

std::string HardWareRepo::GetDbPath(const SliceQuery& query)
{
    const std::shared_ptr<VirtualTraceDatabase> database = BorrowQueryDatabase(query);
    if (!database) {
        ServerLog::Warn("hardWare open database is failed");
        return "";
    }
    return database->GetDbPath();
}

// Appends the slices of the window to out with empty names; QueryCompeteSlice supplies the names
// later by id.
void HardWareRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        ServerLog::Warn("hardWare query all slice track info is not exist, track is: ", query.trackId);
        return;
    }
    std::shared_ptr<VirtualTraceDatabase> database = BorrowQueryDatabase(query);
    if (!database) {
        ServerLog::Warn("hardWare open database is failed");
        return;
    }
    // The position of the underscore decides the lane kind and, for a marker lane, where the tid
    // is cut. Without one the whole tid is the stream id.
    const size_t separator = track.tid.find('_');
    const bool isStreamLane = separator == std::string::npos;
    // A true result ends the query here. On false the SQL below answers the same window, so the
    // database must still be held at that point and is moved away only afterwards.
    if (isStreamLane && QueryStreamWindowBySideIndex(database, track.deviceId, track.tid, AbsoluteStart(query),
                                                     AbsoluteEnd(query), out)) {
        return;
    }
    // "5_3": stream 5, marker domain 3.
    if (!isStreamLane && QueryMarkerWindowBySideIndex(database, track.deviceId, track.tid.substr(0, separator),
                                                      track.tid.substr(separator + 1), AbsoluteStart(query),
                                                      AbsoluteEnd(query), out)) {
        return;
    }
    const LentStatement statement =
        PrepareOnTraceDatabase(std::move(database), isStreamLane ? StreamLaneSql() : MarkerDomainLaneSql());
    if (!statement) {
        ServerLog::Warn("Failed to prepare hardWare query all slice");
        return;
    }
    statement->BindText(statement->TakeNextParamIndex(), track.deviceId);
    // Marker lanes bind two values where stream lanes bind one. The window bounds take the next
    // free index, so they land correctly in either case.
    if (isStreamLane) {
        statement->BindText(statement->TakeNextParamIndex(), track.tid);
    } else {
        statement->BindText(statement->TakeNextParamIndex(), track.tid.substr(0, separator));
        statement->BindText(statement->TakeNextParamIndex(), track.tid.substr(separator + 1));
    }
    // The end is bound first because the SQL tests startNs before endNs. With a window of 100 to
    // 200, a slice from 200 to 300 is included and one from 20 to 99 is not.
    statement->BindUint64(statement->TakeNextParamIndex(), AbsoluteEnd(query));
    statement->BindUint64(statement->TakeNextParamIndex(), AbsoluteStart(query));
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Warn("Failed to execute query hardWare query all slice");
        return;
    }
    while (rows->Next()) {
        out.push_back(SimpleSlice{rows->GetUint64("id"), rows->GetUint64("startNs"), rows->GetUint64("endNs"),
                                  rows->GetUint32("depth"), ""});
    }
}

// Relies on the side index alone: there is no SQL fallback, so false also covers an index helper
// that gave no answer. The narrow window comes from query and the wide one from widened, while
// lane and database are both taken from query.
bool HardWareRepo::QueryLaneFirstWindow(const SliceQuery& query, const SliceQuery& widened, LaneFirstWindow& out)
{
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        return false;
    }
    const std::shared_ptr<VirtualTraceDatabase> database = BorrowQueryDatabase(query);
    if (!database) {
        return false;
    }
    // The tid is split as in QuerySimpleSlice; "5_3" has its separator at 1 and gives stream "5"
    // and domain "3". Both methods must change together if the key format does.
    const size_t separator = track.tid.find('_');
    if (separator == std::string::npos) {
        return QueryStreamFirstWindowBySideIndex(database, track.deviceId, track.tid, AbsoluteStart(query),
                                                 AbsoluteEnd(query), AbsoluteStart(widened), AbsoluteEnd(widened), out);
    }
    return QueryMarkerFirstWindowBySideIndex(database, track.deviceId, track.tid.substr(0, separator),
                                             track.tid.substr(separator + 1), AbsoluteStart(query), AbsoluteEnd(query),
                                             AbsoluteStart(widened), AbsoluteEnd(widened), out);
}

// Rows come back in the order the database yields them, not in the order of sliceIds, as the SQL
// has no ORDER BY. Callers have to match them by id.
void HardWareRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                     std::vector<CompeteSlice>& out)
{
    if (sliceIds.empty()) {
        return;
    }
    const LentStatement statement = OpenDatabase(CompeteSliceSql(sliceIds), query);
    if (!statement) {
        ServerLog::Warn("Failed to prepare hardWare query slice by ids");
        return;
    }
    // The names are cached under the path of the connection the statement runs on.
    const std::string dbPath = statement.GetDbPath();
    // The result set is declared after the statement, so it is destroyed first, while the
    // statement it reads from is still alive.
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Warn("Failed to execute query hardWare query slice by ids");
        return;
    }
    while (rows->Next()) {
        CompeteSlice slice;
        slice.id = rows->GetUint64("id");
        slice.startTime = rows->GetUint64("startNs");
        slice.endTime = rows->GetUint64("endNs");
        slice.depth = rows->GetUint32("depth");
        // The name column holds a string id in most cases, so its text is looked up rather than
        // used directly.
        slice.name = FullDb::DbTraceDataBase::LookupString(dbPath, rows->GetStringByName("name"));
        out.push_back(std::move(slice));
    }
}

// Goes from string ids to compute rows to tasks. If id 7 means "MatMul" and a compute row links
// name 7 to global task 40, each task row with globalTaskId 40 becomes a slice named "MatMul".
// Returns false when no string or no compute row is found, but true once the task query has run,
// even if it found no task.
bool HardWareRepo::FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out)
{
    const std::unordered_map<uint64_t, std::string> names =
        stringIdsTable->QueryValuesByIdTexts(query.names, query.fileId);
    if (names.empty()) {
        return false;
    }
    const std::vector<uint64_t> nameIds = IdsOf(names);
    std::vector<ComputeTaskInfoPO> computeInfos;
    computeTaskInfoTable->Select("name", "globalTaskId").In("name", nameIds).FindInto(query.fileId, computeInfos);
    if (computeInfos.empty()) {
        return false;
    }
    // A global task named by several compute rows keeps the first row's name.
    std::unordered_map<uint64_t, std::string> taskNames;
    std::vector<uint64_t> globalTaskIds;
    globalTaskIds.reserve(computeInfos.size());
    for (const ComputeTaskInfoPO& info : computeInfos) {
        // A global task with two compute rows is listed twice here. That does no harm, since a
        // repeated value in an IN list does not repeat the matching rows.
        globalTaskIds.push_back(info.globalTaskId);
        const auto name = names.find(info.name);
        taskNames.emplace(info.globalTaskId, name == names.end() ? std::string() : name->second);
    }
    std::vector<TaskPO> tasks;
    taskTable->Select("globalTaskId")
        .Select("startNs", "endNs", "depth")
        .In("globalTaskId", globalTaskIds)
        .OrderBy("startNs", 0)
        .FindInto(query.fileId, tasks);
    for (const TaskPO& task : tasks) {
        CompeteSlice slice;
        slice.startTime = task.startNs;
        // The times are unsigned, so a plain subtraction would wrap when the end lies before the
        // start. A task from 500 to 400 gets duration 0.
        slice.duration = task.endNs > task.startNs ? task.endNs - task.startNs : 0;
        slice.depth = task.depth;
        const auto name = taskNames.find(task.globalTaskId);
        if (name != taskNames.end()) {
            slice.name = name->second;
        }
        out.push_back(std::move(slice));
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
