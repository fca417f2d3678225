/*
 * Answers the overall view from the profiler's own tables: the time per overlap category, the
 * communication tree and the operations of one group. For the tree, QueryCommunicationOverall
 * reads the uncovered spans and their total and puts the communication node in place, then
 * QueryCommunicationDetailInfo folds the task and operator rows into groups under that node.
 * QueryCommunicationOpsByGroup starts from a displayed group name instead and has to turn it back
 * into a group id before it can read operations. The schema version decides how groups are named,
 * so it selects the SQL on both paths.
 */
#include "modules/timeline/systemview/SystemViewOverallDbRepo.h"

#include <cerrno>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/systemview/OverlapAnalysisRows.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/sql/AnalysisSqlBuilder.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/TraceSqlGroupedSlices.h"
#include "modules/timeline/systemview/CommunicationDetailRows.h"
#include "modules/timeline/systemview/NotOverlappedSliceSql.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"

namespace Vorn::Module::Timeline {

using Protocol::SystemViewStatItem;
using Server::ServerLog;
namespace TableName = FullDb::TableName;

namespace {

// Compared as an exact text: a database with any other version takes the STRING_IDS naming.
constexpr const char* OLD_SCHEMA_VERSION = "1.0.0";

// Dividing by 1000.0 rather than 1000 keeps the fraction while turning nanoseconds into
// microseconds: a sum of 1234567 ns comes out as 1234.57. Rows of type 1 are left out, so they add
// to no category.
const std::string OVERLAP_CATEGORY_SQL =
    std::string(" select case type when 0 then 'Computing'     when 2 then 'Communication(Not Overlapped)'     "
                "when 3 then 'Free' end as category,     round(sum(endNs - startNs)/1000.0, 2) as duration from ") +
    TableName::OVERLAP_ANALYSIS + " where type != 1 and deviceId = ? ";
// Keeps spans that touch the window, and the sum then counts them whole: with a window of 100 to
// 200, a span from 50 to 150 adds 100, not 50. It continues the WHERE clause above, so its two
// values are bound after the device.
constexpr const char* OVERLAP_CATEGORY_WINDOW = " AND endNs >= ? AND startNs <= ? ";
// The groups with tasks on the device, by id, with the name the overall tree gives them.
const std::string OLD_GROUP_ID_SQL =
    std::string("SELECT groupId, 'Group ' || row_num || ' Communication' as groupName FROM (     SELECT "
                "co.groupName as groupId, row_number() OVER (ORDER BY co.groupName ASC) -1 as row_num     FROM ") +
    TableName::COMMUNICATION_OP + " co    JOIN " + TableName::COMMUNICATION_TASK_INFO +
    " cti ON co.opId = cti.opId    JOIN " + TableName::TASK +
    " t ON cti.globalTaskId = t.globalTaskId    WHERE t.deviceId = ? GROUP BY co.groupName )";
// The group id is itself a STRING_IDS key here: if id 12 has the text "7", the row is 12 with
// "Group 7 Communication". The inner join drops a group whose id has no text.
const std::string GROUP_ID_SQL =
    std::string("SELECT op.groupName as groupId, 'Group ' || str.value || ' Communication' as groupName FROM (     "
                "SELECT co.groupName FROM ") +
    TableName::COMMUNICATION_OP + " co    JOIN " + TableName::COMMUNICATION_TASK_INFO +
    " cti ON co.opId = cti.opId    JOIN " + TableName::TASK +
    " t ON cti.globalTaskId = t.globalTaskId    WHERE t.deviceId = ? GROUP BY co.groupName ORDER BY co.groupName "
    "ASC ) op JOIN " + TableName::STRING_IDS + " str on op.groupName = str.id";

constexpr const char* OVERLAP_CATEGORY_ORDER = " group by type order by category;";

// How a group's thread is named: by its position among the group names in the old schema,
// by its STRING_IDS text in the others.
struct GroupNaming {
    std::string join;        // joined to COMMUNICATION_OP op
    std::string threadName;  // the thread name expression
};

// Both parts must go into the same statement: threadName uses row_num or strGroup, which exist
// only through the matching join, and the join itself expects COMMUNICATION_OP under the alias op.
GroupNaming GroupNamingOf(bool oldSchema)
{
    if (oldSchema) {
        // Grouping happens before numbering, so a group gets one number however many operators it
        // has, and the "- 1" starts the count at zero: groups "a" and "b" become Group 0 and Group
        // 1.
        return {std::string(" JOIN (SELECT groupName, row_number() OVER (ORDER BY groupName ASC) - 1 as row_num FROM ") +
                    TableName::COMMUNICATION_OP + " GROUP BY groupName) grp ON op.groupName = grp.groupName ",
                "'Group ' || row_num || ' Communication'"};
    }
    // The grp subquery holds one row per group, so joining it does not multiply the operators.
    return {std::string(" JOIN (SELECT groupName FROM ") + TableName::COMMUNICATION_OP +
                " GROUP BY groupName) grp ON op.groupName = grp.groupName JOIN " + TableName::STRING_IDS +
                " strGroup ON op.groupName = strGroup.id ",
            "'Group ' || strGroup.value || ' Communication'"};
}

// Lists two kinds of rows: a group's planes, and the group itself under plane -1, the same marker
// DetailSql gives to operators. The device filter applies to the planes only; the second half
// names the groups of COMMUNICATION_OP whatever their device, which is why there is a single
// placeholder.
std::string GroupListSql(const GroupNaming& naming)
{
    return std::string("SELECT groupName, planeId, 'Plane ' || planeId as threadName FROM ") +
           TableName::COMMUNICATION_TASK_INFO + " cti JOIN " + TableName::TASK +
           " task ON cti.globalTaskId = task.globalTaskId WHERE task.deviceId = ? GROUP BY groupName || planeId "
           "UNION SELECT op.groupName, -1 as planeId, " +
           naming.threadName + " as threadName FROM " + TableName::COMMUNICATION_OP + " op " + naming.join +
           " GROUP BY op.groupName";
}

// Every communication task and communication operator of the device with its group and
// plane, ordered by group, plane and start; the wait flags are worked out from that order
// (ReadCommunicationDetailRowsInOrder). Binds ?1 the minimum timestamp, ?2 the device and,
// with a window, ?3 and ?4 its relative ends: the window only marks rows, since the rows
// before it still count as predecessors.
std::string DetailSql(const GroupNaming& naming, bool windowed)
{
    // Tasks come out as type 0 with their plane, operators as type 1 with plane -1, so within a
    // group the operators sort ahead of the planes. UNION also merges rows that are equal in every
    // column. The numbered placeholders let ?1 be bound once and used several times. Example for
    // inWindow: with minimum 1000 and window 400 to 600, an event from 1200 to 1500 becomes 200 to
    // 500 and is marked 1, since 500 >= 400 and 200 <= 600.
    return std::string(
               // The device's communication tasks, read once for the task rows and for the
               // operators they belong to: TASK is the largest table. Its rows first (CROSS JOIN
               // keeps that order): one scan of TASK instead of an index built over it.
               "WITH deviceTasks AS MATERIALIZED (SELECT task.startNs, task.endNs, info.taskType, info.groupName, "
               "info.planeId, info.opId FROM ") +
           TableName::TASK + " task CROSS JOIN " + TableName::COMMUNICATION_TASK_INFO +
           " info ON info.globalTaskId = task.globalTaskId WHERE task.deviceId = ?2) "
           "SELECT name, start_time - ?1 as startTime, duration, end_time - ?1 as endTime, groupName, "
           "planeId as plane, thread_name as threadName, type, " +
           (windowed ? "(end_time - ?1 >= ?3 AND start_time - ?1 <= ?4)" : "1") +
           " as inWindow FROM (SELECT str1.value as name, dt.startNs as start_time, dt.endNs - dt.startNs as "
           "duration, dt.endNs as end_time, groupName, planeId, 'Plane ' || planeId as thread_name, 0 as type FROM "
           "deviceTasks dt JOIN " +
           TableName::STRING_IDS +
           " str1 ON dt.taskType = str1.id UNION SELECT str2.value as name, startNs as start_time, endNs - startNs "
           "as duration, endNs as end_time, op.groupName, -1 as planeId, " +
           naming.threadName + " as thread_name, 1 as type FROM " + TableName::COMMUNICATION_OP + " op JOIN " +
           TableName::STRING_IDS + " str2 ON op.opName = str2.id " + naming.join +
           // Only the device's own operators: the same group runs on other devices at the same
           // time, and their operators would add to this device's group times.
           " WHERE op.opId IN (SELECT opId FROM deviceTasks)) ORDER BY groupName, planeId, startTime";
}

// Finds the communication node by name or appends one. A node that is already there is returned as
// it stands, with totalNs ignored. The reference points into the vector, so it must not be kept
// across a later insertion.
SystemViewStatItem& CommunicationNode(std::vector<SystemViewStatItem>& data, OverallMetricsContext& context,
                                      uint64_t totalNs)
{
    for (auto& node : data) {
        if (node.name == SystemViewOverallService::COMMUNICATION_TIME) {
            return node;
        }
    }
    SystemViewStatItem node;
    // Nanoseconds to microseconds, 2500000 becoming 2500.0. This has to be set before the next
    // line, which takes the ratio from it.
    node.totalTime = static_cast<double>(totalNs) * 0.001;
    node.ratio = SystemViewOverallService::RatioOf(node.totalTime, context.e2eTime);
    node.name = SystemViewOverallService::COMMUNICATION_TIME;
    node.level = 1;
    // An id is taken only for a node that is really added, so finding an existing one uses up
    // none.
    node.id = context.TakeNodeId();
    data.push_back(std::move(node));
    return data.back();
}

}  // namespace

// Uses the same builder as QueryCommunicationDetailInfo, so a test sees the very statement that
// runs.
std::string SystemViewOverallDbRepo::CommunicationDetailSql(bool oldSchema, bool windowed)
{
    return DetailSql(GroupNamingOf(oldSchema), windowed);
}

int32_t SystemViewOverallDbRepo::ParseDeviceNumber(const std::string& deviceId)
{
    // strtoll sets errno on overflow but does not clear it on success; a leftover ERANGE would
    // otherwise turn a valid id into 0.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(deviceId.c_str(), &end, 10);
    // No digits leave end at the start of the text. The limits matter because long long holds more
    // than the result can: " 12abc" gives 12, while "abc" and "3000000000" both give 0.
    if (end == deviceId.c_str() || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        // The same value as for a real device 0, so callers cannot tell the two cases apart.
        return 0;
    }
    return static_cast<int32_t>(value);
}

std::vector<OverallKernelEvent> SystemViewOverallDbRepo::QueryOverlapAnalysis(
    const Protocol::SystemViewOverallParams& params, const std::shared_ptr<VirtualTraceDatabase>& database)
{
    const bool windowed = IsWindowed(params);
    // The order of the pieces is fixed: the window extends the WHERE clause and must come before
    // the grouping.
    const std::string sql = OVERLAP_CATEGORY_SQL + (windowed ? OVERLAP_CATEGORY_WINDOW : "") + OVERLAP_CATEGORY_ORDER;
    auto statement = database->CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql while querying overlap analysis data for overall metrics.");
        return {};
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    // Values are bound by position, device first and then the window. This statement compares
    // startNs and endNs unshifted, unlike DetailSql, so the minimum timestamp is handed over along
    // with the request's times.
    auto result = TextQuery::OrderedBinder(*statement)
                      .Int(ParseDeviceNumber(params.deviceId))
                      .Window(minTimestamp, TextQuery::RequestTime(params.startTime),
                              TextQuery::RequestTime(params.endTime))
                      .Execute();
    return ReadOverlapCategories(std::move(result));
}

void SystemViewOverallDbRepo::QueryCommunicationOverall(const Protocol::SystemViewOverallParams& params,
                                                        OverallMetricsContext& context,
                                                        std::vector<SystemViewStatItem>& data,
                                                        const std::shared_ptr<VirtualTraceDatabase>& database)
{
    // Without either table the function leaves data as it was, so the tree simply gains no
    // communication line.
    if (!database->CheckTableExist(TableName::OVERLAP_ANALYSIS) ||
        !database->CheckTableExist(TableName::COMMUNICATION_TASK_INFO)) {
        ServerLog::Error("Failed to query communication overlap overall info due to no table.");
        return;
    }
    const int32_t deviceNumber = ParseDeviceNumber(params.deviceId);
    OverlapQuerySpec spec;
    spec.sql = NotOverlappedSliceSql::ForDb(IsWindowed(params));
    spec.spanKind = std::string(NotOverlappedSliceSql::DB_SPAN_KIND);
    spec.minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    spec.windowStart = TextQuery::RequestTime(params.startTime);
    spec.windowEnd = TextQuery::RequestTime(params.endTime);
    std::vector<Protocol::TraceSliceItem> uncovered;
    uint64_t totalNs = 0;
    // Leaving here, before the node is made, avoids an empty communication line when the spans
    // cannot be read.
    if (!QueryOverlapAnalysisData(*database, spec, uncovered, deviceNumber, totalNs)) {
        return;
    }
    // Must run before the detail query, which only looks the node up by name and would have
    // nowhere to attach its groups.
    CommunicationNode(data, context, totalNs);
    QueryCommunicationDetailInfo(deviceNumber, context, params, data, uncovered, database);
}

void SystemViewOverallDbRepo::QueryCommunicationDetailInfo(int32_t deviceNumber, OverallMetricsContext& context,
                                                           const Protocol::SystemViewOverallParams& params,
                                                           std::vector<SystemViewStatItem>& data,
                                                           const std::vector<Protocol::TraceSliceItem>& uncovered,
                                                           const std::shared_ptr<VirtualTraceDatabase>& database)
{
    // One naming feeds both the group list and the detail rows, so the two statements label a
    // group in the same way.
    const GroupNaming naming = GroupNamingOf(database->GetSchemaVersion() == OLD_SCHEMA_VERSION);
    // The group list on a read-only connection of its own while the detail rows are read here;
    // on the caller's connection afterwards when the file's own tables cannot answer it there.
    const std::string groupListSql = GroupListSql(naming);
    // Filled by the task below through a reference, so this thread must not touch it before
    // groupList.get(). It is declared ahead of the future, as is the path: the future is destroyed
    // first, and its destructor waits for the task, so the captured locals outlive the task even
    // if an exception leaves the function early.
    std::map<std::string, std::string> groupNames;
    const std::string path = database->GetDbPath();
    auto groupList = std::async(std::launch::async, [&] {
        // The connection has a mutex of its own, so the two reads do not queue behind one lock.
        // The first step that fails makes the task return false, which leads to the second try on
        // the caller's connection.
        Database reader(std::make_shared<std::recursive_mutex>());
        return reader.OpenDbReadOnly(path, Database::ConnectionUse::ONE_THREAD) &&
               reader.CheckTablesExist({TableName::COMMUNICATION_TASK_INFO, TableName::TASK,
                                        TableName::COMMUNICATION_OP, TableName::STRING_IDS}) &&
               QueryCommunicationGroupData(reader, groupListSql, deviceNumber, groupNames);
    });
    std::vector<TraceSql::GroupedRow> rows;
    // The outcome is only stored here; the task must be waited for first, whether or not the rows
    // could be read.
    const bool readRows =
        ReadCommunicationDetailRowsInOrder(*database, DetailSql(naming, IsWindowed(params)), deviceNumber, params, rows);
    // Waits for the task to end; from here on groupNames belongs to this thread again. A failed
    // read may have left some names behind, so they are cleared before the retry.
    if (!groupList.get()) {
        groupNames.clear();
        if (!QueryCommunicationGroupData(*database, groupListSql, deviceNumber, groupNames)) {
            return;
        }
    }
    if (!readRows) {
        return;
    }
    CommunicationGroupMap groups;
    TraceSql::GroupedSliceFolder folder(groups, groupNames, uncovered);
    // Rows are added in the order the statement sorted them: by group, plane and start.
    for (const TraceSql::GroupedRow& row : rows) {
        folder.Add(row);
    }
    // If no node has the name, the folded groups are dropped without a message;
    // QueryCommunicationOverall has put one there beforehand.
    for (auto& node : data) {
        if (node.name == SystemViewOverallService::COMMUNICATION_TIME) {
            TraceSql::AppendGroupedSliceItems(groups, context, node);
            return;
        }
    }
}

bool SystemViewOverallDbRepo::QueryCommunicationOpsByGroup(const Protocol::SystemViewOverallParams& params,
                                                           uint64_t minTimestamp,
                                                           const std::vector<Protocol::TraceSliceItem>& intervals,
                                                           std::vector<OverallDetailRow>& rows,
                                                           const std::shared_ptr<VirtualTraceDatabase>& database)
{
    if (!database->CheckTablesExist({TableName::COMMUNICATION_OP, TableName::STRING_IDS, TableName::META_DATA})) {
        ServerLog::Error("Failed to check tables for Query Communication Ops Time Data By Group Name.");
        return false;
    }
    const int32_t deviceNumber = ParseDeviceNumber(params.deviceId);
    uint64_t groupId = 0;
    // The group has to be resolved first, since its id is the track the operations are read for.
    if (!QueryCommunicationGroupId(params, deviceNumber, *database, groupId)) {
        return false;
    }
    auto statement = database->CreatePreparedStatement(AnalysisSqlBuilder::BuildDbGroupCommunicationOpSql(params));
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query communication ops time data for db scene.");
        return false;
    }
    CommunicationOpQuery query;
    query.trackId = groupId;
    // The offset and the window travel in the query together with the name filter, while the
    // intervals are passed separately; the caller leaves them empty when it wants no restriction
    // to uncovered time.
    query.timeOffset = minTimestamp;
    query.windowStart = TextQuery::RequestTime(params.startTime);
    query.windowEnd = TextQuery::RequestTime(params.endTime);
    query.nameFilter = params.name;
    if (!TraceQueryUtil::ReadCommunicationOpTimes(*statement, query, deviceNumber, intervals, rows)) {
        // Index 1 is within range here because QueryCommunicationGroupId has already refused
        // shorter lists.
        ServerLog::Error("Failed to query data for Query Communication Ops Time Data By Group Name: ",
                         params.categoryList[1]);
        return false;
    }
    return true;
}

// Compares the wanted name with the names built by the SQL, row by row. groupId is written only on
// a match, so it keeps its old value whenever false is returned.
bool SystemViewOverallDbRepo::QueryCommunicationGroupId(const Protocol::SystemViewOverallParams& params,
                                                        int32_t deviceNumber, VirtualTraceDatabase& database,
                                                        uint64_t& groupId)
{
    if (params.categoryList.size() < 2) {
        ServerLog::Error("Group Name doesn't exist for Query Communication Ops Time Data By Group Name: ", "");
        return false;
    }
    const std::string& entry = params.categoryList[1];
    // The version is read again: the group numbering of the old schema differs from the others.
    database.LoadSchemaVersion();
    auto statement = database.CreatePreparedStatement(
        database.GetSchemaVersion() == OLD_SCHEMA_VERSION ? OLD_GROUP_ID_SQL : GROUP_ID_SQL);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for Query Communication Group Id By Name.");
        return false;
    }
    auto groups = TextQuery::OrderedBinder(*statement).Int(deviceNumber).Execute();
    if (!groups) {
        ServerLog::Error("Failed to get result set for Query Communication Group Id By Name.",
                         statement->GetErrorMessage());
        ServerLog::Error("Group Name doesn't exist for Query Communication Ops Time Data By Group Name: ", entry);
        return false;
    }
    // "prefix:Group 7 Communication" names the same group as "Group 7 Communication".
    const std::vector<std::string> pieces = StringUtil::SplitByRegex(entry, ":");
    // Binds to one of two existing strings without a copy; both pieces and entry outlive the loop
    // that uses it.
    const std::string& wanted = pieces.size() >= 2 ? pieces[1] : entry;
    // The match is exact, and the first row that fits ends the search.
    while (groups->Next()) {
        if (groups->GetStringByName("groupName") == wanted) {
            groupId = groups->GetUint64("groupId");
            return true;
        }
    }
    ServerLog::Error("Group Name doesn't exist for Query Communication Ops Time Data By Group Name: ", entry);
    return false;
}

}  // namespace Vorn::Module::Timeline
