// The computing half of the profiler overall repository: the host operators that can launch
// cube work, the device kernels with their launch flows (DbComputingReads.h: one read of each
// table, joined in memory), the backward thread, and the STRING_IDS names these read.

#include <algorithm>
#include <charconv>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "common/WorkerThreads.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/systemview/CpuCubeOperatorMatch.h"
#include "modules/timeline/systemview/DbComputingParallel.h"
#include "modules/timeline/systemview/DbComputingReads.h"
#include "modules/timeline/systemview/SystemViewOverallDbRepo.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* PMU_TABLE = "TASK_PMU_INFO";
constexpr const char* PYTORCH_API_TABLE = "PYTORCH_API";

constexpr const char* OPERATOR_SQL =
    "select pa.startNs as start, pa.endNs as end, pa.name, pa.globalTid as  track_id from PYTORCH_API pa join "
    "ENUM_API_TYPE apiT on pa.type = apiT.id where apiT.name = 'op' ";
constexpr const char* OPERATOR_WINDOW = " AND pa.endNs >= ? AND pa.startNs <= ? ";
constexpr const char* OPERATOR_ORDER = " order by pa.startNs, pa.endNs;";

// The first 'fwdbwd' connection as a subquery: the same row a table made of it would hold.
constexpr const char* BACKWARD_SQL =
    "select pa.startNs, pa.globalTid as track_id from PYTORCH_API pa join CONNECTION_IDS ci on pa.connectionId  "
    "= ci.id join (select * from connectionCats cCats where cCats.cat = 'fwdbwd' limit 1) fbc on "
    "fbc.connectionId = ci.connectionId order by pa.startNs desc limit 1;";

// Fewer kernels than this per share are not worth a thread of their own.
constexpr size_t MIN_RECORDS_PER_SHARE = 50000;

constexpr const char* STRING_IDS_SQL = "select id, value from STRING_IDS";

uint64_t WindowStart(const Protocol::SystemViewOverallParams& params)
{
    return TextQuery::RequestTime(params.startTime);
}

uint64_t WindowEnd(const Protocol::SystemViewOverallParams& params)
{
    return TextQuery::RequestTime(params.endTime);
}

// The window's absolute ends when the request has one.
std::optional<std::pair<uint64_t, uint64_t>> AbsoluteWindow(const Protocol::SystemViewOverallParams& params)
{
    if (!IsWindowed(params)) {
        return std::nullopt;
    }
    // Bound as the statements' window binds are: the sum stops at the largest value.
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    const auto absolute = [minTimestamp](uint64_t time) {
        return time > std::numeric_limits<uint64_t>::max() - minTimestamp ? std::numeric_limits<uint64_t>::max()
                                                                            : minTimestamp + time;
    };
    return std::make_pair(absolute(WindowStart(params)), absolute(WindowEnd(params)));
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
    const int32_t deviceNumber = ParseDeviceNumber(params.deviceId);
    const std::shared_ptr<const StringIdMap> names = GetStringsCache(*database);
    const std::optional<std::pair<uint64_t, uint64_t>> window = AbsoluteWindow(params);
    const DbComputing::TaskPassQuery query{deviceNumber, window};
    const std::optional<uint64_t> launchWindowEnd = window ? std::optional(window->second) : std::nullopt;
    if (readShares.maxParts > 0) {
        // The big reads on connections of their own, and the kernel records made from them,
        // while the host operators are read here.
        std::vector<OverallKernelEvent> kernels;
        const std::string path = database->GetDbPath();
        const bool useMacTime = database->UsesMacTime();
        auto parallel = std::async(std::launch::async, [&] {
            DbComputing::ParallelReads reads;
            if (!DbComputing::ReadInParallel(path, useMacTime, query, launchWindowEnd, readShares, reads)) {
                return false;
            }
            kernels = BuildKernelEvents(reads.kernels, *names, readShares.maxParts);
            return true;
        });
        uint64_t backwardTrackId = context.backwardTrackId;
        auto backward = std::async(std::launch::async, [&] {
            Database reader(std::make_shared<std::recursive_mutex>());
            return reader.OpenDbReadOnly(path, Database::ConnectionUse::ONE_THREAD) &&
                   reader.CheckTablesExist({"PYTORCH_API", "CONNECTION_IDS", "connectionCats"}) &&
                   QueryBackwardTrackId(reader, backwardTrackId);
        });
        std::vector<CpuCubeOperator> operators = QueryCpuCubeOperators(params, *database, *names);
        if (!backward.get()) {
            backwardTrackId = context.backwardTrackId;
            QueryBackwardTrackId(*database, backwardTrackId);
        }
        if (parallel.get()) {
            context.cpuCubeOperators = std::move(operators);
            context.kernelEvents = std::move(kernels);
            context.backwardTrackId = backwardTrackId;
            return true;
        }
    }
    // What the kernels and launches are joined to, read before anything else so that a file
    // without them leaves the context untouched.
    DbComputing::CubeTimes cubeTimes;
    DbComputing::AsyncConnections asyncIds;
    if (!DbComputing::ReadCubeTimes(*database, database->UsesMacTime(), cubeTimes) ||
        !DbComputing::ReadAsyncConnections(*database, asyncIds)) {
        ServerLog::Error("Failed to create temp table for system view overall.");
        return false;
    }
    DbComputing::LaunchesByConnection launches;
    if (!DbComputing::ReadHostLaunches(*database, asyncIds, launchWindowEnd, launches)) {
        launches.clear();
    }
    context.cpuCubeOperators = QueryCpuCubeOperators(params, *database, *names);
    context.kernelEvents = QueryKernelEvents(*database, query, cubeTimes, launches, *names);
    QueryBackwardTrackId(*database, context.backwardTrackId);
    return true;
}

RowIdPartBudget SystemViewOverallDbRepo::DefaultReadShares()
{
    // Half the processors at most: the reads share the machine with other requests. Each table
    // takes every share its row ids allow: the cube table is a fifth of the tasks and still
    // worth its threads. Less than two processors give no share: the reads stay here.
    if (ProcessorCount() / HALVING_DIVISOR == 0) {
        return {0, 1};
    }
    return {WorkerThreadCount(MAX_ROW_ID_PARTS, HALVING_DIVISOR), 1};
}

void SystemViewOverallDbRepo::SetReadShares(size_t shares)
{
    // A share count set by hand holds for the smallest file: the cuts fall where it puts them.
    readShares = {shares, 1};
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
    VirtualTraceDatabase& database, const DbComputing::TaskPassQuery& query, const DbComputing::CubeTimes& cubeTimes,
    const DbComputing::LaunchesByConnection& launches, const StringIdMap& names)
{
    std::vector<DbComputing::KernelRow> rows;
    DbComputing::FlowDictionary flows;
    flows.reserve(launches.size());
    if (!DbComputing::ReadTasks(database, query, cubeTimes, launches, rows, flows)) {
        return {};
    }
    std::vector<const DbComputing::KernelRow*> inOrder;
    inOrder.reserve(rows.size());
    for (DbComputing::KernelRow& row : rows) {
        if (const auto flow = flows.find(row.startTime); flow != flows.end()) {
            row.launch = &flow->second;
        }
        inOrder.push_back(&row);
    }
    return BuildKernelEvents(inOrder, names, 1);
}

namespace {

// STRING_IDS ids that are integers (their text as SQLite writes an integer) -> value.
std::unordered_map<int64_t, const std::string*> IntegerNames(const std::unordered_map<std::string, std::string>& names)
{
    std::unordered_map<int64_t, const std::string*> byInteger;
    byInteger.reserve(names.size());
    for (const auto& [id, value] : names) {
        int64_t number = 0;
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
        if (error == std::errc() && end == id.data() + id.size() && std::to_string(number) == id) {
            byInteger.emplace(number, &value);
        }
    }
    return byInteger;
}

}  // namespace

std::vector<OverallKernelEvent> SystemViewOverallDbRepo::BuildKernelEvents(
    const std::vector<const DbComputing::KernelRow*>& rows, const StringIdMap& names, size_t shares)
{
    // Sorted as (launch start, position) pairs compared by launch start alone: std::sort takes
    // the same steps for the same comparisons, so the kernels end in the order that sorting
    // the kernels themselves gives, without moving them around.
    std::vector<std::pair<uint64_t, size_t>> order;
    order.reserve(rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        order.emplace_back(rows[index]->launch == nullptr ? 0 : rows[index]->launch->start, index);
    }
    std::sort(order.begin(), order.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
    const auto byInteger = IntegerNames(names);
    const auto nameOf = [&names, &byInteger](const DbComputing::NameRef& id) {
        if (id.IsInteger()) {
            if (const auto found = byInteger.find(id.integer); found != byInteger.end()) {
                return *found->second;
            }
            return GetStringsCacheValue(names, std::to_string(id.integer));
        }
        return GetStringsCacheValue(names, *id.text);
    };
    const auto idText = [](const DbComputing::NameRef& id) {
        return id.IsInteger() ? std::to_string(id.integer) : *id.text;
    };
    std::vector<OverallKernelEvent> kernels(rows.size());
    // Each position is filled on its own: the records are built in shares side by side.
    const auto fill = [&](size_t from, size_t to) {
        for (size_t position = from; position < to; ++position) {
            const DbComputing::KernelRow& row = *rows[order[position].second];
            OverallKernelEvent& kernel = kernels[position];
            kernel.opName = nameOf(row.name);
            kernel.opType = nameOf(row.type);
            if (kernel.opName.empty() || kernel.opType.empty()) {
                ServerLog::Warn("Get empty operator name or type when query kernel events for system view overall. "
                                "opName: ",
                                idText(row.name), ", opType: ", idText(row.type));
            }
            kernel.startTime = row.startTime;
            kernel.duration = row.duration;
            kernel.cubeTime = row.cubeTime;
            if (row.launch != nullptr) {
                kernel.flowStartTime = row.launch->start;
                kernel.flowStartTrackId = row.launch->trackId;
            }
        }
    };
    ForEachPart(rows.size(), [&fill](size_t, size_t from, size_t to) { fill(from, to); }, MIN_RECORDS_PER_SHARE,
                shares);
    return kernels;
}

bool SystemViewOverallDbRepo::QueryBackwardTrackId(Database& database, uint64_t& backwardTrackId)
{
    auto statement = database.CreatePreparedStatement(BACKWARD_SQL);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql while querying backward track id for system view overall.");
        return false;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to execute query while querying backward track id for system view overall.");
        return false;
    }
    if (rows->Next()) {
        backwardTrackId = rows->GetUint64("track_id");
        return true;
    }
    return rows->GetResultCode() == SQLITE_DONE;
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
