// The computing half of the profiler overall repository: the host operators that can launch
// cube work, the device kernels with their launch flows, the backward thread, and the
// STRING_IDS names these read.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/systemview/CpuCubeOperatorMatch.h"
#include "modules/timeline/systemview/SystemViewOverallDbRepo.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* PMU_TABLE = "TASK_PMU_INFO";
constexpr const char* PYTORCH_API_TABLE = "PYTORCH_API";

// The temporary tables are named with their schema: an unqualified DROP would drop a profiler
// table of the same name while no temporary one exists yet.
constexpr const char* DROP_PMU = "DROP TABLE IF EXISTS temp.tmpPmu;";
constexpr const char* CREATE_PMU =
    " CREATE temporary table tmpPmu as select globalTaskId, SUM(tpi.value) as cubeTime from TASK_PMU_INFO tpi "
    " left join STRING_IDS pmuSi on tpi.name = pmuSi.id where pmuSi.value in ";
constexpr const char* PMU_METRICS_MAC = " ('mac_time', 'aic_total_time') group by globalTaskId; ";
constexpr const char* PMU_METRICS_AIC_MAC = " ('aic_mac_time', 'aic_total_time') group by globalTaskId; ";
constexpr const char* DROP_ASYNC = " DROP TABLE IF EXISTS temp.asyncNpuConnect; ";
constexpr const char* CREATE_ASYNC =
    " CREATE temporary table asyncNpuConnect as select id, ci.connectionId from CONNECTION_IDS ci "
    " join connectionCats cc on ci.connectionId = cc.connectionId where cat = 'async_npu'; ";
constexpr const char* DROP_FWDBWD = " DROP TABLE IF EXISTS temp.fwdbwdConnect; ";
constexpr const char* CREATE_FWDBWD =
    " create temporary table fwdbwdConnect as select * from connectionCats cCats "
    " where cCats.cat = 'fwdbwd' limit 1;";

constexpr const char* FLOW_SQL =
    "select t.startNs as flowEnd, pa.startNs as flowStart, pa.globalTid as flowStartTrackId from TASK t join "
    " temp.asyncNpuConnect asyncConn on asyncConn.connectionId = t.connectionId join PYTORCH_API pa on "
    "pa.connectionId = asyncConn.id  where t.deviceId = ? ";
constexpr const char* FLOW_WINDOW = " AND t.startNs >= ? AND pa.startNs <= ? ";

constexpr const char* OPERATOR_SQL =
    "select pa.startNs as start, pa.endNs as end, pa.name, pa.globalTid as  track_id from PYTORCH_API pa join "
    "ENUM_API_TYPE apiT on pa.type = apiT.id where apiT.name = 'op' ";
constexpr const char* OPERATOR_WINDOW = " AND pa.endNs >= ? AND pa.startNs <= ? ";
constexpr const char* OPERATOR_ORDER = " order by pa.startNs, pa.endNs;";

constexpr const char* KERNEL_SQL =
    "select t.rowid as opId, depth, cti.name as opName, cti.opType, t.startNs as startTime,  "
    "round((t.endNs - t.startNs)/1000.0, 2) as duration, cubeTime from TASK t join COMPUTE_TASK_INFO cti on  "
    "cti.globalTaskId = t.globalTaskId join temp.tmpPmu pmu on pmu.globalTaskId = t.globalTaskId  "
    "where t.deviceId = ? ";
constexpr const char* KERNEL_WINDOW = " AND t.endNs >= ? AND t.startNs <= ? ";

constexpr const char* BACKWARD_SQL =
    "select pa.startNs, pa.globalTid as track_id from PYTORCH_API pa join CONNECTION_IDS ci on pa.connectionId  "
    "= ci.id join temp.fwdbwdConnect fbc on fbc.connectionId = ci.connectionId order by pa.startNs desc limit 1;";

constexpr const char* STRING_IDS_SQL = "select id, value from STRING_IDS";

uint64_t WindowStart(const Protocol::SystemViewOverallParams& params)
{
    return TextQuery::RequestTime(params.startTime);
}

uint64_t WindowEnd(const Protocol::SystemViewOverallParams& params)
{
    return TextQuery::RequestTime(params.endTime);
}

// The rows of one computing statement, with the device number (when given) and the window
// bound; nothing, with the failure logged under `subject`, when it does not prepare or run.
std::unique_ptr<SqliteResultSet> RunComputingQuery(VirtualTraceDatabase& database, const std::string& sql,
                                                   std::optional<int32_t> deviceNumber,
                                                   const Protocol::SystemViewOverallParams& params,
                                                   const char* subject)
{
    auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql while querying ", subject, " for system view overall.");
        return nullptr;
    }
    TextQuery::OrderedBinder binder(*statement);
    if (deviceNumber) {
        binder.Int(*deviceNumber);
    }
    auto rows = binder.Window(TraceTimeManager::Instance().GetMinTimestamp(), WindowStart(params), WindowEnd(params))
                    .Execute();
    if (!rows) {
        ServerLog::Error("Failed to execute query while querying ", subject, " for system view overall.");
    }
    return rows;
}

}  // namespace

bool SystemViewOverallDbRepo::QueryComputingEvents(const Protocol::SystemViewOverallParams& params,
                                                   OverallMetricsContext& context,
                                                   const std::shared_ptr<VirtualTraceDatabase>& database)
{
    if (!CheckKeyColumns(*database)) {
        return true;
    }
    if (!CreateComputingTempTables(*database)) {
        return false;
    }
    const int32_t deviceNumber = ParseDeviceNumber(params.deviceId);
    const std::shared_ptr<const StringIdMap> names = GetStringsCache(*database);
    const FlowDictionary flows = QueryFlowDictionary(params, *database, deviceNumber);
    context.cpuCubeOperators = QueryCpuCubeOperators(params, *database, *names);
    context.kernelEvents = QueryKernelEvents(params, *database, flows, deviceNumber, *names);
    QueryBackwardTrackId(*database, context.backwardTrackId);
    return true;
}

bool SystemViewOverallDbRepo::CheckKeyColumns(VirtualTraceDatabase& database)
{
    if (!database.CheckTableExist(PMU_TABLE)) {
        ServerLog::Warn("Missing key table while querying computing data in system view overall. Can't find ",
                        PMU_TABLE);
        return false;
    }
    if (database.CheckStringInColumn("STRING_IDS", "value", "aiv_vec_time")) {
        return true;
    }
    if (database.CheckStringInColumn("STRING_IDS", "value", "mac_time")) {
        database.SetUseMacTime();
        return true;
    }
    ServerLog::Warn("Missing key columns while querying computing data in system view overall. Please ensure that "
                    "the profiling data is set to level 1 or higher and aic_metrics is set to PipeUtilization.");
    return false;
}

bool SystemViewOverallDbRepo::CreateComputingTempTables(VirtualTraceDatabase& database)
{
    const std::string createPmu =
        std::string(CREATE_PMU) + (database.UsesMacTime() ? PMU_METRICS_MAC : PMU_METRICS_AIC_MAC);
    for (const std::string& statement :
         {std::string(DROP_PMU), createPmu, std::string(DROP_ASYNC), std::string(CREATE_ASYNC),
          std::string(DROP_FWDBWD), std::string(CREATE_FWDBWD)}) {
        if (!database.ExecSql(statement)) {
            ServerLog::Error("Failed to create temp table for system view overall.");
            return false;
        }
    }
    return true;
}

SystemViewOverallDbRepo::FlowDictionary SystemViewOverallDbRepo::QueryFlowDictionary(
    const Protocol::SystemViewOverallParams& params, VirtualTraceDatabase& database, int32_t deviceNumber)
{
    FlowDictionary flows;
    const std::string sql = std::string(FLOW_SQL) + (IsWindowed(params) ? FLOW_WINDOW : "") + " ;";
    auto rows = RunComputingQuery(database, sql, deviceNumber, params, "flow dictionary");
    if (!rows) {
        return flows;
    }
    while (rows->Next()) {
        flows[rows->GetUint64("flowEnd")] = {rows->GetUint64("flowStart"), rows->GetUint64("flowStartTrackId")};
    }
    return flows;
}

std::vector<CpuCubeOperator> SystemViewOverallDbRepo::QueryCpuCubeOperators(
    const Protocol::SystemViewOverallParams& params, VirtualTraceDatabase& database, const StringIdMap& names)
{
    std::vector<CpuCubeOperator> operators;
    if (!database.CheckTableExist(PYTORCH_API_TABLE)) {
        ServerLog::Warn("Skip query cpu cube operators for system view overall. Can't find ", PYTORCH_API_TABLE);
        return operators;
    }
    const std::string sql = std::string(OPERATOR_SQL) + (IsWindowed(params) ? OPERATOR_WINDOW : "") + OPERATOR_ORDER;
    auto rows = RunComputingQuery(database, sql, std::nullopt, params, "cpu cube operators");
    if (!rows) {
        return operators;
    }
    while (rows->Next()) {
        const std::string id = rows->GetStringByName("name");
        std::string name = GetStringsCacheValue(names, id);
        if (name.empty()) {
            ServerLog::Warn("Get empty python api when query cpu cube operators for system view overall. name: ", id);
        }
        const std::string lowered = StringUtil::ToLower(name);
        CpuCubeOperator found;
        if (IsBuiltinCubeOperator(lowered)) {
            found.isBuiltinCube = true;
        } else if (const auto rule = FirstMatchingRule(lowered, params.customClassificationRules)) {
            found.ruleIndex = *rule;
        } else {
            continue;
        }
        found.name = std::move(name);
        found.isCubeOperator = true;
        found.trackId = rows->GetUint64("track_id");
        found.start = rows->GetUint64("start");
        found.end = rows->GetUint64("end");
        operators.push_back(std::move(found));
    }
    return operators;
}

std::vector<OverallKernelEvent> SystemViewOverallDbRepo::QueryKernelEvents(
    const Protocol::SystemViewOverallParams& params, VirtualTraceDatabase& database, const FlowDictionary& flows,
    int32_t deviceNumber, const StringIdMap& names)
{
    std::vector<OverallKernelEvent> kernels;
    const std::string sql = std::string(KERNEL_SQL) + (IsWindowed(params) ? KERNEL_WINDOW : "") + " ;";
    auto rows = RunComputingQuery(database, sql, deviceNumber, params, "kernel events");
    if (!rows) {
        return kernels;
    }
    while (rows->Next()) {
        OverallKernelEvent kernel;
        const std::string nameId = rows->GetStringByName("opName");
        const std::string typeId = rows->GetStringByName("opType");
        kernel.opName = GetStringsCacheValue(names, nameId);
        kernel.opType = GetStringsCacheValue(names, typeId);
        if (kernel.opName.empty() || kernel.opType.empty()) {
            ServerLog::Warn("Get empty operator name or type when query kernel events for system view overall. "
                            "opName: ",
                            nameId, ", opType: ", typeId);
        }
        kernel.startTime = rows->GetUint64("startTime");
        kernel.duration = rows->GetDouble("duration");
        kernel.cubeTime = rows->GetDouble("cubeTime");
        if (const auto flow = flows.find(kernel.startTime); flow != flows.end()) {
            kernel.flowStartTime = flow->second.first;
            kernel.flowStartTrackId = flow->second.second;
        }
        kernels.push_back(std::move(kernel));
    }
    std::sort(kernels.begin(), kernels.end(), [](const OverallKernelEvent& left, const OverallKernelEvent& right) {
        return left.flowStartTime < right.flowStartTime;
    });
    return kernels;
}

void SystemViewOverallDbRepo::QueryBackwardTrackId(VirtualTraceDatabase& database, uint64_t& backwardTrackId)
{
    auto statement = database.CreatePreparedStatement(BACKWARD_SQL);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql while querying backward track id for system view overall.");
        return;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to execute query while querying backward track id for system view overall.");
        return;
    }
    if (rows->Next()) {
        backwardTrackId = rows->GetUint64("track_id");
    }
}

std::shared_ptr<const SystemViewOverallDbRepo::StringIdMap> SystemViewOverallDbRepo::GetStringsCache(
    VirtualTraceDatabase& database)
{
    const std::string path = database.GetDbPath();
    const std::lock_guard<std::recursive_mutex> lock(stringsCacheLock);
    // Emptied with the overall results: a file imported again at the same path may hold other names.
    const uint64_t generation = TimelineCaches::Instance().GetOverallGeneration();
    if (generation != stringsCacheGeneration) {
        stringsCache.clear();
        stringsCacheGeneration = generation;
    }
    if (stringsCache.find(path) == stringsCache.end() && !UpdateStringsCache(database, path)) {
        return std::make_shared<const StringIdMap>();
    }
    return stringsCache.at(path);
}

bool SystemViewOverallDbRepo::UpdateStringsCache(VirtualTraceDatabase& database, const std::string& path)
{
    const std::lock_guard<std::recursive_mutex> lock(stringsCacheLock);
    auto statement = database.CreatePreparedStatement(STRING_IDS_SQL);
    if (!statement) {
        ServerLog::Error("Update strings cache value. Failed to prepare sql.");
        return false;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Update strings cache value. Failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    auto names = std::make_shared<StringIdMap>();
    while (rows->Next()) {
        names->try_emplace(rows->GetStringByName("id"), rows->GetStringByName("value"));
    }
    if (rows->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Update strings cache value. Failed to read every row.", rows->GetErrorMessage());
        return false;
    }
    if (names->empty()) {
        return false;
    }
    stringsCache[path] = std::move(names);
    return true;
}

std::string SystemViewOverallDbRepo::GetStringsCacheValue(VirtualTraceDatabase& database, const std::string& id)
{
    return GetStringsCacheValue(*GetStringsCache(database), id);
}

std::string SystemViewOverallDbRepo::GetStringsCacheValue(const StringIdMap& names, const std::string& id)
{
    const auto found = names.find(id);
    if (found == names.end()) {
        ServerLog::Warn("Get strings cache value. Failed to get db string value by key.");
        return {};
    }
    return found->second;
}

}  // namespace Vorn::Module::Timeline
