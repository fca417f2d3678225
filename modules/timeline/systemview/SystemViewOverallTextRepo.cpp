/*
 * Reads the overall statistics of one device from the tables of an imported trace. For the
 * computing part, CheckKeyColumns chooses the time column, then flows, host operators and kernels
 * are read, and the flows tie each kernel to the moment and track of its launch. For the
 * communication part, the not-overlapped slices are found first and then passed on to split the
 * time by group. Markers in the statements are bound by position, so the order of the bind calls
 * has to follow the SQL text. Most failures are logged and leave a list empty or end the step
 * early.
 */
#include "modules/timeline/systemview/SystemViewOverallTextRepo.h"

#include <algorithm>

#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/systemview/OverlapAnalysisRows.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/sql/TextTraceSqlBuilder.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/systemview/CommunicationDetailRows.h"
#include "modules/timeline/systemview/CpuCubeOperatorMatch.h"
#include "modules/timeline/systemview/NotOverlappedSliceSql.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"

namespace Vorn::Module::Timeline {

using Protocol::SystemViewStatItem;
using Server::ServerLog;

namespace {

constexpr const char* KERNEL_TABLE = "kernel_detail";
// Either this column or the next must exist for kernels to be read. KernelSql spells the same
// names out in its text, so a renamed column has to be changed in both places.
constexpr const char* VECTOR_TIME_COLUMN = "aiv_vec_time_us_";
constexpr const char* MAC_TIME_COLUMN = "mac_time_us_";

// The device id text as a number: read from its start, 0 when it is none or out of range.
int32_t DeviceNumber(const Protocol::SystemViewOverallParams& params)
{
    return StringUtil::StringToInt(params.deviceId);
}

// Adds the window to a statement's bindings. In the statements that use it, the window's markers
// come last, so a device has to be bound before this call.
TextQuery::OrderedBinder& BindWindow(TextQuery::OrderedBinder& binder, const Protocol::SystemViewOverallParams& params)
{
    return binder.Window(TraceTimeManager::Instance().GetMinTimestamp(), TextQuery::RequestTime(params.startTime),
                         TextQuery::RequestTime(params.endTime));
}

// Sums the slices of the 'Overlap Analysis' process per thread name, leaving out the
// 'Communication' thread. The low five bits of a process id are compared with the device number,
// so process 35 belongs to device 3. A slice that merely touches the window counts with its full
// duration, and 1234567 ns are delivered as 1234.57.
std::string OverlapCategorySql(bool windowed)
{
    return std::string("with overlap as (select end_time, timestamp, thread_name, s.duration from thread t join "
                       "process p on p.pid = t.pid join slice s on t.track_id = s.track_id where (p.pid & 0x1f) = ? "
                       "and p.process_name = 'Overlap Analysis' and t.thread_name != 'Communication' ") +
           (windowed ? " AND end_time >= ? AND timestamp <= ? " : "") +
           " ) select thread_name as category, round(sum(duration) / 1000.0, 2) as duration from overlap  group by "
           "thread_name order by category;";
}

// A plane thread belongs to the group thread before it. Threads that tie on their sort index
// (a trace without sort indexes: all of them) come by process and by name, never by track id:
// track ids follow the order the import first met the threads, which moves with where the
// file puts its metadata. Threads that tie on all three are planes of one name or groups of
// one name, whose order changes no entry of the group map.
const std::string GROUP_LIST_SQL =
    "SELECT pid as groupName, tid as planeId, thread_name as threadName FROM thread WHERE track_id in (     SELECT "
    "track_id FROM thread thread WHERE pid in (         SELECT pid FROM process process WHERE (process.pid & 0x1f) = "
    "? AND process_name in ('TRELL', 'COMMUNICATION', 'Communication')     ) ) ORDER BY thread_sort_index ASC, pid "
    "ASC, thread_name ASC";

// Every communication slice of the device, numbered per track; a 'Notify_Wait' waits
// unless the two slices before it are 'RDMASend', or the one before those is another
// 'Notify_Wait' preceded by two 'RDMASend'. The window filters only d1.
std::string DetailSql(bool windowed)
{
    // The markers are, in order, the minimum timestamp twice, the device, and then the two window
    // ends, which are compared with times already made relative. Row numbers run on across tracks,
    // so each join also compares the track, or the first slices of a track would see the last ones
    // of the track before. For RDMASend, RDMASend, Notify_Wait, X, Notify_Wait, both waits get
    // flag '0': the first by its two predecessors, the last by the second rule, whatever X is.
    return std::string(
               "WITH data as (    SELECT s.name, s.timestamp - ? as start_time, s.duration, s.end_time - ? as "
               "end_time, t.pid, t.tid, s.track_id,     t.thread_name, CASE WHEN t.thread_name like 'Group%' THEN 1 "
               "ELSE 0 END as type,     row_number() OVER (ORDER by s.track_id ASC, s.timestamp ASC) as row_num FROM "
               "slice s     JOIN thread t ON s.track_id = t.track_id WHERE s.track_id in (         SELECT track_id "
               "FROM thread WHERE pid in (             SELECT pid FROM process WHERE (pid & 0x1f) = ? AND "
               "process_name in ('TRELL', 'COMMUNICATION', 'Communication')         )     ) ) SELECT d1.name as name, "
               "d1.start_time as startTime, d1.duration as duration, d1.end_time as endTime, d1.pid as groupName, "
               "d1.tid as plane, d1.thread_name as threadName, d1.type as type, CASE     WHEN d1.name = 'Notify_Wait' "
               "THEN         CASE             WHEN d2.name = 'RDMASend' AND d3.name = 'RDMASend' OR                 "
               "(d3.name = 'Notify_Wait' AND d4.name = 'RDMASend' AND d5.name = 'RDMASend') THEN '0'             ELSE "
               "'1'         END     ELSE '0' END as flag FROM data d1 LEFT JOIN data d2 ON d2.row_num = d1.row_num - "
               "1 AND d2.track_id = d1.track_id LEFT JOIN data d3 ON d3.row_num = d1.row_num - 2 AND d3.track_id = "
               "d1.track_id LEFT JOIN data d4 ON d4.row_num = d1.row_num - 3 AND d4.track_id = d1.track_id LEFT JOIN "
               "data d5 ON d5.row_num = d1.row_num - 4 AND d5.track_id = d1.track_id ") +
           (windowed ? " WHERE d1.end_time >= ? AND d1.start_time <= ? " : "") + "ORDER BY d1.pid, d1.tid, d1.start_time";
}

// Lists all communication threads of the device. The wanted name is compared in QueryGroupTrackId
// and not in the statement.
const std::string GROUP_ID_SQL =
    "SELECT track_id as groupId, thread_name as groupName FROM thread WHERE pid in (SELECT pid FROM process WHERE "
    "(pid & 0x1f) = ? AND process_name in ('TRELL', 'COMMUNICATION', 'Communication'))";

// Folds the two rows of a flow into one: an 's' row at 100 on track 7 and an 'f' row at 250 give
// start 100, start track 7 and end 250. Flows without exactly one of each are dropped, since their
// ends could not be paired clearly. The window conditions belong to the having part because start
// and end exist only after the grouping.
std::string FlowDictionarySql(bool windowed)
{
    return std::string("select max(case when f.type = 's' then f.timestamp end) as start, max(case when f.type = 's' "
                       "then f.track_id end) as start_track_id, max(case when f.type = 'f' then f.timestamp end)  as "
                       "end from flow f  join thread t on f.track_id = t.track_id  join process p on p.pid = t.pid  "
                       "where f.cat = 'async_npu' group by f.flow_id having count(case when f.type = 's' then 1 end) "
                       "= 1 and  count (case when f.type = 'f' then 1 end) = 1 and (p.pid & 0x1f) = ? ") +
           (windowed ? " AND end >= ? AND start <= ? " : "") + " order by end;";
}

// The order by start time is what the forward sweep in SystemViewOverallService relies on. There
// is no device condition, so operators of the whole trace are read.
std::string CpuOperatorSql(bool windowed)
{
    return std::string("select timestamp as start, end_time as end, name, track_id  from slice where cat = 'cpu_op' ") +
           (windowed ? " AND end >= ? AND start <= ? " : "") + " order by start, end_time;";
}

// Reads the kernels that have a value in the chosen time column. Start times are in ns but
// durations in us, hence the factor in the window condition: a kernel starting at 5000 with
// duration 2.5 ends at 7500. The column mac_time_us_ is selected only in the first form, so the
// reader must use the same useMacTime.
std::string KernelSql(bool windowed, bool useMacTime)
{
    return std::string("select name as opName, op_type as opType, start_time as startTime, duration, ") +
           (useMacTime ? " aicore_time_us_, mac_time_us_ from kernel_detail where deviceId = ? and mac_time_us_ != "
                         "'N/A' and mac_time_us_ != '' "
                       : " aicore_time_us_ from kernel_detail where deviceId = ? and aiv_vec_time_us_ != 'N/A' and "
                         "aiv_vec_time_us_ != '' ") +
           (windowed ? " AND (start_time + duration*1000) >= ? AND start_time <= ? " : "") + " order by start_time;";
}

// One flow end is enough, since its track is taken as the backward track for the whole trace.
constexpr const char* BACKWARD_TRACK_SQL = "select track_id from flow where cat = 'fwdbwd' and type = 'f' limit 1;";

// The not-overlapped slices of the device and their summed duration (ns); false when there
// are none.
bool QueryNotOverlappedSlices(const Protocol::SystemViewOverallParams& params, VirtualTraceDatabase& database,
                              std::vector<Protocol::TraceSliceItem>& slices, uint64_t& totalNs)
{
    // Text traces need their own statement and span kind; the request's times are converted by
    // RequestTime as for the other statements here.
    OverlapQuerySpec spec;
    spec.sql = NotOverlappedSliceSql::ForText(IsWindowed(params));
    spec.spanKind = NotOverlappedSliceSql::TEXT_SPAN_KIND;
    spec.minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    spec.windowStart = TextQuery::RequestTime(params.startTime);
    spec.windowEnd = TextQuery::RequestTime(params.endTime);
    return QueryOverlapAnalysisData(database, spec, slices, DeviceNumber(params), totalNs);
}

// Returns a pointer into the list, or null when the node is missing. The pointer must not be kept
// across an append, which may move the nodes.
SystemViewStatItem* FindCommunicationNode(std::vector<SystemViewStatItem>& data)
{
    const auto found = std::find_if(data.begin(), data.end(), [](const SystemViewStatItem& node) {
        return node.name == SystemViewOverallService::COMMUNICATION_TIME;
    });
    return found == data.end() ? nullptr : &*found;
}

// "<parallel group>:<group thread>" names the group thread; a plain name names itself.
std::string WantedGroupName(const Protocol::SystemViewOverallParams& params)
{
    // With fewer than two categories the name is empty, and the lookup that follows then finds a
    // group only if a thread has an empty name.
    const std::string written = params.categoryList.size() > 1 ? params.categoryList[1] : std::string();
    const auto pieces = StringUtil::SplitByRegex(written, ":");
    // Only the second piece counts, so "a:b" and "a:b:c" both name "b".
    if (pieces.size() >= 2) {
        return pieces[1];
    }
    return pieces.empty() ? std::string() : pieces[0];
}

// The track of the device's communication thread named `groupName`; nothing (logged) when
// the statement fails or no such thread exists.
std::optional<uint64_t> QueryGroupTrackId(const std::string& groupName, int32_t deviceNumber,
                                          VirtualTraceDatabase& database)
{
    constexpr const char* ILLEGAL_GROUP = "Failed to Query Communication Ops Time Data due to illegal group name.";
    auto statement = database.CreatePreparedStatement(GROUP_ID_SQL);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for Query Communication Group Id By Name.");
        return std::nullopt;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Int(deviceNumber).Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for Query Communication Group Id By Name.",
                         statement->GetErrorMessage());
        ServerLog::Error(ILLEGAL_GROUP);
        return std::nullopt;
    }
    while (rows->Next()) {
        // The comparison is exact, including letter case, and the first thread of that name is
        // taken.
        if (rows->GetStringByName("groupName") == groupName) {
            return rows->GetUint64("groupId");
        }
    }
    ServerLog::Error(ILLEGAL_GROUP);
    return std::nullopt;
}

}  // namespace

// Runs the category statement for the device and window. An empty result makes QueryOverall show
// an empty tree, while a result without one of the three expected categories makes it fail.
std::vector<OverallKernelEvent> SystemViewOverallTextRepo::QueryOverlapAnalysis(
    const Protocol::SystemViewOverallParams& params, const std::shared_ptr<VirtualTraceDatabase>& database)
{
    auto statement = database->CreatePreparedStatement(OverlapCategorySql(IsWindowed(params)));
    if (!statement) {
        ServerLog::Error("Failed to prepare sql while querying overlap analysis data for overall metrics.");
        return {};
    }
    TextQuery::OrderedBinder binder(*statement);
    // The device marker stands before the window's markers in the statement, so it has to be bound
    // first.
    binder.Int(DeviceNumber(params));
    auto result = BindWindow(binder, params).Execute();
    return ReadOverlapCategories(std::move(result));
}

// First collects the not-overlapped slices, then makes sure that there is a node to hang the
// groups on, then splits the time by group. Of the context it uses the end-to-end time and the
// node ids, and it can be given a separate context and list while the computing data is being
// read.
void SystemViewOverallTextRepo::QueryCommunicationOverall(const Protocol::SystemViewOverallParams& params,
                                                          OverallMetricsContext& context,
                                                          std::vector<SystemViewStatItem>& data,
                                                          const std::shared_ptr<VirtualTraceDatabase>& database)
{
    std::vector<Protocol::TraceSliceItem> uncovered;
    uint64_t totalNs = 0;
    // Without such slices there is nothing to split, and data stays as it was.
    if (!QueryNotOverlappedSlices(params, *database, uncovered, totalNs)) {
        return;
    }
    // After BuildOverlapNodes has added the top nodes this one is already there, with the time
    // from the overlap rows. It is made here only for a list that lacks it.
    if (FindCommunicationNode(data) == nullptr) {
        SystemViewStatItem node;
        // The sum is in ns and the tree in us: 2500000 ns become 2500.
        node.totalTime = static_cast<double>(totalNs) * 0.001;
        node.ratio = SystemViewOverallService::RatioOf(node.totalTime, context.e2eTime);
        node.name = SystemViewOverallService::COMMUNICATION_TIME;
        node.level = 1;
        node.id = context.TakeNodeId();
        data.push_back(std::move(node));
    }
    QueryCommunicationDetailInfo(params, context, data, uncovered, *database);
}

// Reads the group names, then the slices, and only at the end touches the tree. A failure in
// either read therefore leaves the node without children instead of half filled.
void SystemViewOverallTextRepo::QueryCommunicationDetailInfo(const Protocol::SystemViewOverallParams& params,
                                                             OverallMetricsContext& context,
                                                             std::vector<SystemViewStatItem>& data,
                                                             const std::vector<Protocol::TraceSliceItem>& uncovered,
                                                             VirtualTraceDatabase& database)
{
    const int32_t deviceNumber = DeviceNumber(params);
    std::map<std::string, std::string> groupNames;
    // The map has to be complete before the slices are read, because the next call uses it to
    // assign them to their groups.
    if (!QueryCommunicationGroupData(database, GROUP_LIST_SQL, deviceNumber, groupNames)) {
        return;
    }
    CommunicationGroupMap groups;
    if (!QueryCommunicationDetailGroups(database, DetailSql(IsWindowed(params)), deviceNumber, params, groupNames,
                                        uncovered, groups)) {
        return;
    }
    // Looked up by name at this point, as appending the node in the caller may have moved the
    // list.
    if (auto* node = FindCommunicationNode(data)) {
        TraceSql::AppendGroupedSliceItems(groups, context, *node);
    }
}

// Lists the operations of one group in two steps: the group's name gives its track, and the track
// then selects the slices. False means that the name was unknown or a statement failed.
bool SystemViewOverallTextRepo::QueryCommunicationOpsByGroup(const Protocol::SystemViewOverallParams& params,
                                                             uint64_t minTimestamp,
                                                             const std::vector<Protocol::TraceSliceItem>& intervals,
                                                             std::vector<OverallDetailRow>& rows,
                                                             const std::shared_ptr<VirtualTraceDatabase>& database)
{
    const int32_t deviceNumber = DeviceNumber(params);
    // The lookup is limited to the device, so a group of the same name on another device is not
    // found.
    const auto trackId = QueryGroupTrackId(WantedGroupName(params), deviceNumber, *database);
    if (!trackId) {
        return false;
    }
    auto statement = database->CreatePreparedStatement(TextTraceSqlBuilder::BuildCommunicationOpSliceSql(params));
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query communication ops time data for text scene.");
        return false;
    }
    // Gathers what the shared reader needs. The offset is the minimum timestamp handed in by the
    // caller, while the window comes from the request.
    CommunicationOpQuery query;
    query.trackId = *trackId;
    query.timeOffset = minTimestamp;
    query.windowStart = TextQuery::RequestTime(params.startTime);
    query.windowEnd = TextQuery::RequestTime(params.endTime);
    query.nameFilter = params.name;
    if (!TraceQueryUtil::ReadCommunicationOpTimes(*statement, query, deviceNumber, intervals, rows)) {
        ServerLog::Error("Failed to Query Communication Ops Time Data due to incorrect sql execution.");
        return false;
    }
    return true;
}

// Fills the context for QueryComputingData. The column check must run first, since it may switch
// the database to the mac time that QueryKernelEvents asks for, and the flows must be read before
// the kernels that look themselves up in them.
bool SystemViewOverallTextRepo::QueryComputingEvents(const Protocol::SystemViewOverallParams& params,
                                                     OverallMetricsContext& context,
                                                     const std::shared_ptr<VirtualTraceDatabase>& database)
{
    // Without the table or a usable column the context is left untouched. CheckKeyColumns has
    // already logged the reason.
    if (!CheckKeyColumns(*database)) {
        return true;
    }
    const FlowDictionary flows = QueryFlowDictionary(params, *database);
    context.cpuCubeOperators = QueryCpuCubeOperators(params, *database);
    // These are replaced and not appended to, so reading again into the same context does not
    // double the kernels.
    context.kernelEvents = QueryKernelEvents(params, flows, *database);
    QueryBackwardTrackId(*database, context.backwardTrackId);
    return true;
}

// Decides whether kernels can be read, and from which column. It does more than check, as it may
// change the state of the database object.
bool SystemViewOverallTextRepo::CheckKeyColumns(VirtualTraceDatabase& database)
{
    if (!database.CheckTableExist(KERNEL_TABLE)) {
        ServerLog::Warn("Missing key table while querying computing data in system view overall. Can't find ",
                        KERNEL_TABLE);
        return false;
    }
    // The vector time is preferred: when both columns exist, the mac time is not switched on.
    if (database.CheckColumnExist(KERNEL_TABLE, VECTOR_TIME_COLUMN)) {
        return true;
    }
    if (database.CheckColumnExist(KERNEL_TABLE, MAC_TIME_COLUMN)) {
        // The choice is remembered in the database object and read back through UsesMacTime, so no
        // flag has to be passed between the methods.
        database.SetUseMacTime();
        return true;
    }
    ServerLog::Warn("Missing key columns while querying computing data in system view overall. Please ensure that "
                    "the profiling data is set to level 1 or higher and aic_metrics is set to PipeUtilization.");
    return false;
}

// Maps the end of each flow to its start time and start track. The end is the key because a kernel
// is recognised by starting exactly when its flow ends. On failure the map is empty, and the
// kernels are still read but without a launch.
SystemViewOverallTextRepo::FlowDictionary SystemViewOverallTextRepo::QueryFlowDictionary(
    const Protocol::SystemViewOverallParams& params, VirtualTraceDatabase& database)
{
    FlowDictionary flows;
    constexpr const char* FAILURE = "Failed to query flow dictionary for system view overall.";
    auto statement = database.CreatePreparedStatement(FlowDictionarySql(IsWindowed(params)));
    if (!statement) {
        ServerLog::Error(FAILURE);
        return flows;
    }
    TextQuery::OrderedBinder binder(*statement);
    binder.Int(DeviceNumber(params));
    auto rows = BindWindow(binder, params).Execute();
    if (!rows) {
        ServerLog::Error(FAILURE);
        return flows;
    }
    while (rows->Next()) {
        // A later flow ending at the same time replaces an earlier one.
        flows[rows->GetUint64("end")] = {rows->GetUint64("start"), rows->GetUint64("start_track_id")};
    }
    return flows;
}

// Keeps only the host operators that matter for classification: the built-in cube operators and
// those that match a rule. They stay in the statement's order by start time, which the later
// sweeps need.
std::vector<CpuCubeOperator> SystemViewOverallTextRepo::QueryCpuCubeOperators(
    const Protocol::SystemViewOverallParams& params, VirtualTraceDatabase& database)
{
    std::vector<CpuCubeOperator> operators;
    constexpr const char* FAILURE = "Failed to query cpu cube operators for system view overall.";
    auto statement = database.CreatePreparedStatement(CpuOperatorSql(IsWindowed(params)));
    if (!statement) {
        ServerLog::Error(FAILURE);
        return operators;
    }
    TextQuery::OrderedBinder binder(*statement);
    // This statement has no device marker, so the window is the first thing bound.
    auto rows = BindWindow(binder, params).Execute();
    if (!rows) {
        ServerLog::Error(FAILURE);
        return operators;
    }
    while (rows->Next()) {
        CpuCubeOperator op;
        op.name = rows->GetStringByName("name");
        // Lowered once for both tests, while the operator keeps its name as written.
        const std::string lowered = StringUtil::ToLower(op.name);
        // The built-in test goes first, so an operator that would also match a rule counts as
        // built-in and gets no rule index.
        if (IsBuiltinCubeOperator(lowered)) {
            op.isBuiltinCube = true;
        } else if (const auto rule = FirstMatchingRule(lowered, params.customClassificationRules)) {
            // The index refers to the rules of this request. QueryComputingData must be given the
            // same rules in the same order, or the operators end up under the wrong rule.
            op.ruleIndex = *rule;
        } else {
            // Any other operator is dropped here, so a kernel launched by it is not linked to a
            // host operator later.
            continue;
        }
        op.isCubeOperator = true;
        op.trackId = rows->GetUint64("track_id");
        op.start = rows->GetUint64("start");
        op.end = rows->GetUint64("end");
        operators.push_back(std::move(op));
    }
    return operators;
}

// Reads the kernels of the device, attaches the launch found in the flows, and orders them for the
// sweep.
std::vector<OverallKernelEvent> SystemViewOverallTextRepo::QueryKernelEvents(
    const Protocol::SystemViewOverallParams& params, const FlowDictionary& flows, VirtualTraceDatabase& database)
{
    std::vector<OverallKernelEvent> kernels;
    constexpr const char* FAILURE = "Failed to query kernel events for system view overall.";
    // Read once and used both for building the statement and for reading its rows, so that
    // mac_time_us_ is asked for only when it was selected.
    const bool useMacTime = database.UsesMacTime();
    auto statement = database.CreatePreparedStatement(KernelSql(IsWindowed(params), useMacTime));
    if (!statement) {
        ServerLog::Error(FAILURE);
        return kernels;
    }
    TextQuery::OrderedBinder binder(*statement);
    // Here the device is bound as text, as deviceId is compared directly, while the other
    // statements compare a number with bits of the process id.
    binder.Text(params.deviceId);
    auto rows = BindWindow(binder, params).Execute();
    if (!rows) {
        ServerLog::Error(FAILURE);
        return kernels;
    }
    while (rows->Next()) {
        OverallKernelEvent kernel;
        kernel.opName = rows->GetStringByName("opName");
        kernel.opType = rows->GetStringByName("opType");
        kernel.startTime = rows->GetUint64("startTime");
        kernel.duration = rows->GetDouble("duration");
        // The times must be equal to the nanosecond. A kernel without such a flow keeps its
        // initial launch time, and later steps read 0 as "not launched by a known operator".
        if (const auto flow = flows.find(kernel.startTime); flow != flows.end()) {
            kernel.flowStartTime = flow->second.first;
            kernel.flowStartTrackId = flow->second.second;
        }
        // The value is fetched as text and then converted, because the time columns are stored as
        // text that can also be 'N/A'.
        kernel.aicoreTime = StringUtil::StringToFloat(rows->GetStringByName("aicore_time_us_"));
        if (useMacTime) {
            kernel.macTime = StringUtil::StringToFloat(rows->GetStringByName("mac_time_us_"));
        }
        kernels.push_back(std::move(kernel));
    }
    // The statement orders by kernel start, but the sweep needs launch order. Kernels launched at
    // 8, 5 and 9 are put in the order 5, 8, 9; left as they were, the sweep for 8 would skip an
    // operator that ended at 6 and the kernel launched at 5 would miss it. Being stable, the sort
    // keeps kernels with the same launch time, such as all those without a flow, in order of their
    // start.
    std::stable_sort(kernels.begin(), kernels.end(), [](const OverallKernelEvent& left, const OverallKernelEvent& right) {
        return left.flowStartTime < right.flowStartTime;
    });
    return kernels;
}

// Writes trackId only when a backward flow exists. Otherwise the caller's value stays, and a trace
// without such flows is not an error.
void SystemViewOverallTextRepo::QueryBackwardTrackId(VirtualTraceDatabase& database, uint64_t& trackId)
{
    constexpr const char* FAILURE = "Failed to query backward track id for system view overall.";
    auto statement = database.CreatePreparedStatement(BACKWARD_TRACK_SQL);
    if (!statement) {
        ServerLog::Error(FAILURE);
        return;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error(FAILURE);
        return;
    }
    if (rows->Next()) {
        trackId = rows->GetUint64("track_id");
    }
}

}  // namespace Vorn::Module::Timeline
