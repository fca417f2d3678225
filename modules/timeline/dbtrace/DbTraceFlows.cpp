// Flows of a selected slice and the flow categories of a profiler database.
//
// Every end of a flow carries the same connection id: a host API call and the device work it
// launched, a framework operator and its device work, a marker and its device task, an enqueue
// and its dequeue, a forward operator and its backward partner. The framework table reaches
// the id only through CONNECTION_IDS.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/RankIds.h"
#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceStringsCache.h"
#include "modules/timeline/dbtrace/DbReadAhead.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/repository/HardWareRepo.h"
#include "modules/timeline/sql/TraceSqlConnection.h"
#include "modules/timeline/sql/TraceQueryUtil.h"

namespace Vorn::Module::FullDb {

using Timeline::TraceQueryUtil;
using Protocol::FlowDetailItem;
using Protocol::FlowEventItem;
using Protocol::UnitFlowGroup;
using Server::ServerLog;

namespace {

constexpr const char* HOST_TO_DEVICE = "HostToDevice";
constexpr const char* ASYNC_NPU = "async_npu";
constexpr const char* ASYNC_TASK_QUEUE = "async_task_queue";
constexpr const char* FWD_BWD = "fwdbwd";
constexpr const char* KVIX = "KvIx";
constexpr const char* HARDWARE_META_TYPE = "Zorbel Hardware";
constexpr std::string_view ENQUEUE_PREFIX = "Enqueue";
constexpr std::string_view DEQUEUE_PREFIX = "Dequeue";
// Connection ids that link nothing: the profiler writes these for rows without a flow.
constexpr std::string_view NO_CONNECTION = "-1";
constexpr std::string_view UNSET_CONNECTION = "4294967295";
constexpr uint64_t UNSET_CONNECTION_VALUE = 4294967295ULL;

// The flow-end queries. Each selects id, tid, depth, startTime, duration, pid, metaType, name
// (a STRING_IDS id) and deviceId (empty for host rows); the bound values are the time offset,
// the connection id and, for the one-device operator query, the device id.
constexpr const char* FLOW_END_PREFIX = "with constValue as (select ? as minTime, ? as connectionId) ";
constexpr const char* FLOW_END_SUFFIX = " order by startTime ";

constexpr const char* FRAMEWORK_ENDS =
    "select api.ROWID as id, CASE WHEN api.type = 50003 THEN 'python_stack:' || api.globalTid ELSE 'pytorch' END "
    "as tid, depth, startNs - constValue.minTime as startTime, endNs - startNs as duration, globalTid as pid, "
    "CASE WHEN api.type = 50003 THEN 'PYTORCH_API_PYTHON_STACK' ELSE 'PYTORCH_API' END as metaType, name, "
    "'' as deviceId from PYTORCH_API api join constValue      join CONNECTION_IDS ids on api.connectionId = ids.id "
    "and ids.connectionId = constValue.connectionId";
constexpr const char* RUNTIME_ENDS =
    "select api.ROWID as id, type as tid, depth, startNs - constValue.minTime as startTime, endNs - startNs as "
    "duration, globalTid as pid, 'VRAX_API' as metaType, name, '' as deviceId from VRAX_API api join constValue      "
    "where api.connectionId = constValue.connectionId";
// The task's own columns are qualified: the marker table joined in has the same time columns.
constexpr const char* TASK_ENDS =
    "select task.ROWID as id, task.streamId as tid, task.depth as depth, task.startNs - constValue.minTime as "
    "startTime, task.endNs - task.startNs as duration, 'Zorbel Hardware' as pid, 'Zorbel Hardware' as metaType, "
    "task.taskType as name, task.deviceId as deviceId, m.domainId as domainId from TASK task join constValue  left "
    "join KVIX_EVENTS m on task.connectionId = m.connectionId  where task.connectionId = constValue.connectionId  "
    "and task.connectionId != 4294967295 ";
constexpr const char* SINGLE_DEVICE_OPERATOR_ENDS =
    "select op.ROWID as id, groupName||'group' as tid, 0 as depth, op.startNs-constValue.minTime as startTime, "
    "op.endNs - op.startNs as duration, 'TRELL' as pid, 'TRELL' as metaType, opName as name, ? as deviceId from "
    "COMMUNICATION_OP op join constValue      where op.connectionId = constValue.connectionId group by opId ";
constexpr const char* MULTI_DEVICE_OPERATOR_ENDS =
    "select op.ROWID as id, groupName||'group' as tid, 0 as depth, op.startNs-constValue.minTime as startTime, "
    "op.endNs - op.startNs as duration, 'TRELL' as pid, 'TRELL' as metaType, opName as name, task.deviceId as "
    "deviceId from COMMUNICATION_OP op join constValue join TASK task on task.connectionId = op.connectionId      "
    "where op.connectionId = constValue.connectionId group by opId ";
constexpr const char* MARKER_ENDS =
    "select api.ROWID as id, domainId as tid, depth, startNs - constValue.minTime as startTime, endNs - startNs as "
    "duration, globalTid as pid, 'KVIX_EVENTS' as metaType, message as name, '' as deviceId from KVIX_EVENTS api "
    "join constValue      where api.connectionId = constValue.connectionId and api.connectionId != 4294967295";

// connectionCats: the connection ids reaching a communication operator or a compute task;
// runtime calls and framework operators reaching them; connection ids shared by several
// framework operators (a task queue when more than one of them is an enqueue or dequeue,
// else a forward/backward pair); markers reaching a task.
constexpr const char* CONNECTION_CATS_SELECT =
    " with operateConnIds as (select op.connectionId from "
    "COMMUNICATION_OP op    UNION all select connectionId from TASK task  join COMPUTE_TASK_INFO CTI on "
    "task.globalTaskId = CTI.globalTaskId) "
    " select api.connectionId, 'HostToDevice' as cat  from VRAX_API api  join operateConnIds on api.connectionId = "
    "operateConnIds.connectionId "
    " union select api.connectionId, 'async_npu' as cat from CONNECTION_IDS api  join operateConnIds on "
    "api.connectionId = operateConnIds.connectionId union  select conn.connectionId, case when count(case when "
    "ids.value like 'Enqueue%'  or ids.value like 'Dequeue%' then 1 end) > 1 then 'async_task_queue' else 'fwdbwd' "
    "end as cat from CONNECTION_IDS conn join PYTORCH_API PA  on conn.id = PA.connectionId join STRING_IDS ids on "
    "ids.id = PA.name  group by conn.connectionId having count(1) > 1 "
    " union select api.connectionId, 'KvIx' as cat  from KVIX_EVENTS api       join Task task on api.connectionId = "
    "task.connectionId where api.connectionId != 4294967295 ";
const std::string CREATE_CONNECTION_CATS =
    std::string("CREATE TABLE IF NOT EXISTS connectionCats as ") + CONNECTION_CATS_SELECT;
// The table as CREATE TABLE ... AS makes it from the select above, without its rows: the
// columns are named and typed after the first part of the compound select.
constexpr const char* CONNECTION_CATS_SHAPE =
    "CREATE TABLE connectionCats AS SELECT api.connectionId, 'HostToDevice' as cat FROM VRAX_API api WHERE 0";
constexpr const char* CONNECTION_CATS_INSERT = "INSERT INTO connectionCats (connectionId, cat) VALUES (?, ?)";

bool IsUsableConnectionId(const std::optional<std::string>& connectionId)
{
    return connectionId && !connectionId->empty() && *connectionId != NO_CONNECTION &&
           *connectionId != UNSET_CONNECTION;
}

int32_t DepthOf(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

// A decimal text as a number; nothing for anything else (signs, blanks, overflow).
std::optional<int64_t> ParseInteger(std::string_view text)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// True when rank `candidate` sorts before `current`: numbers by value and before other texts.
bool RankBefore(const std::string& candidate, const std::string& current)
{
    const std::optional<int64_t> left = ParseInteger(candidate);
    const std::optional<int64_t> right = ParseInteger(current);
    if (left && right) {
        return *left < *right;
    }
    if (left || right) {
        return left.has_value();
    }
    return candidate < current;
}

// A task end's row id as the repository takes it: out-of-range and unreadable ids become
// 4294967295, which names no task.
uint64_t TaskRowId(const std::string& id)
{
    const std::optional<int64_t> value = ParseInteger(id);
    if (!value || *value < 0 || static_cast<uint64_t>(*value) > UNSET_CONNECTION_VALUE) {
        return UNSET_CONNECTION_VALUE;
    }
    return static_cast<uint64_t>(*value);
}

// The name of a string id: its text when this database's names hold it, "" when they do not,
// and the id itself when no name of the database was ever loaded.
std::string NameOf(const std::string& path, const std::string& id)
{
    const StringsCache& cache = StringsCache::Instance();
    if (std::optional<std::string> name = cache.Find(path, id)) {
        return std::move(*name);
    }
    return cache.IsLoaded(path) ? std::string() : id;
}

FlowEventItem MakeFlow(const char* category, const std::string& connectionId, const FlowDetailItem& from,
                       const FlowDetailItem& to)
{
    FlowEventItem flow;
    flow.cat = category;
    flow.id = connectionId;
    flow.from = from;
    flow.to = to;
    return flow;
}

void AppendCategory(const char* category, std::vector<FlowEventItem>&& flows, std::vector<UnitFlowGroup>& categories)
{
    UnitFlowGroup group;
    group.cat = category;
    group.flows = std::move(flows);
    categories.push_back(std::move(group));
}

// One category from `source` to the first task and the first operator of its rank id.
bool AppendSourceFlows(const char* category, const std::string& connectionId, const DbTraceDataBase::FlowEnds& source,
                       const DbTraceDataBase::FlowEnds& tasks, const DbTraceDataBase::FlowEnds& communicationOps,
                       std::vector<UnitFlowGroup>& categories)
{
    if (source.empty()) {
        return false;
    }
    std::vector<FlowEventItem> flows;
    for (const DbTraceDataBase::FlowEnds* device : {&tasks, &communicationOps}) {
        if (!device->empty() && source.front().rankId == device->front().rankId) {
            flows.push_back(MakeFlow(category, connectionId, source.front(), device->front()));
        }
    }
    if (flows.empty()) {
        return false;
    }
    AppendCategory(category, std::move(flows), categories);
    return true;
}

}  // namespace

// ---- Flows of one slice ----

bool DbTraceDataBase::QueryUnitFlows(const Protocol::UnitFlowsParams& params, std::vector<UnitFlowGroup>& categories,
                                     uint64_t timeOffset, uint64_t /*trackId*/)
{
    const std::unique_ptr<SqliteStatement> lookup = CreateStatement();
    const std::optional<std::string> connectionId = Timeline::TraceSql::QueryConnectionIdByRow(lookup.get(), params);
    if (!IsUsableConnectionId(connectionId)) {
        ServerLog::Warn("Connection id of current operator is null or invalid value.");
        return false;
    }
    FlowSelection selection{params, timeOffset, *connectionId, std::nullopt, std::nullopt};
    // This file's own devices: the rank id may mean another file of the same machine.
    if (const std::vector<uint64_t> devices = QueryNpuIds(GetDbPath()); devices.size() == 1) {
        selection.singleDeviceId = devices.front();
    }
    const FlowEnds frameworkCalls = QueryFlowEnds(selection, FRAMEWORK_ENDS, FlowEndForm::Plain);
    const FlowEnds runtimeCalls = QueryFlowEnds(selection, RUNTIME_ENDS, FlowEndForm::Plain);
    FlowEnds tasks = QueryFlowEnds(selection, TASK_ENDS, FlowEndForm::TaskWithMarkerDomain);
    CompleteHardwareNames(params.rankId, tasks);
    const FlowEnds communicationOps =
        selection.singleDeviceId ? QueryFlowEnds(selection, SINGLE_DEVICE_OPERATOR_ENDS, FlowEndForm::BoundDevice)
                                 : QueryFlowEnds(selection, MULTI_DEVICE_OPERATOR_ENDS, FlowEndForm::Plain);
    const FlowEnds markers = QueryFlowEnds(selection, MARKER_ENDS, FlowEndForm::Plain);

    const std::string& id = selection.connectionId;
    const bool found = FindKvixFlow(id, markers, tasks, categories) ||
                       FindHostToDeviceFlows(id, frameworkCalls, runtimeCalls, tasks, communicationOps, categories) ||
                       FindAsyncTaskQueueFlow(id, frameworkCalls, categories) ||
                       FindFwdBwdFlow(id, frameworkCalls, categories);
    if (!found) {
        ServerLog::Warn("Failed to find relevant flow event for current operator.");
    }
    return found;
}

DbTraceDataBase::FlowEnds DbTraceDataBase::QueryFlowEnds(FlowSelection& selection, const char* fragment,
                                                         FlowEndForm form)
{
    const std::unique_ptr<SqliteStatement> statement = CreateStatement();
    PrepareStatementOrThrow(statement.get(), std::string(FLOW_END_PREFIX) + fragment + FLOW_END_SUFFIX);
    statement->BindUint64(statement->TakeNextParamIndex(), selection.timeOffset);
    statement->BindText(statement->TakeNextParamIndex(), selection.connectionId);
    if (form == FlowEndForm::BoundDevice) {
        statement->BindUint64(statement->TakeNextParamIndex(), *selection.singleDeviceId);
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        throw DatabaseException("Failed to ExecuteQuery.");
    }
    const std::string path = GetDbPath();
    // A device end names the rank by host and device; on the baseline's card it names the
    // baseline's card, as the host ends do, so both ends of a flow stay on the card asked.
    const std::optional<std::string> baselineRank = RankOfBaselineId(selection.params.rankId);
    const bool onBaselineCard = baselineRank && !baselineRank->empty();
    FlowEnds ends;
    while (rows->Next()) {
        FlowDetailItem end;
        end.tid = rows->GetStringByName("tid");
        end.id = rows->GetStringByName("id");
        end.metaType = rows->GetStringByName("metaType");
        end.pid = rows->GetStringByName("pid");
        end.depth = DepthOf(rows->GetInt64("depth"));
        end.timestamp = TraceQueryUtil::NonNegative(rows->GetInt64("startTime"));
        end.duration = rows->GetUint64("duration");
        end.dbPath = selection.params.dbPath;
        const std::string deviceId = rows->GetStringByName("deviceId");
        if (deviceId.empty()) {
            end.rankId = selection.params.rankId;
        } else {
            if (!selection.deviceRanks) {
                selection.deviceRanks = QueryDeviceRanks();
            }
            const auto rank = selection.deviceRanks->find(deviceId);
            const RankId deviceRank(GetHostName() + (rank == selection.deviceRanks->end() ? deviceId : rank->second));
            end.rankId = onBaselineCard ? BaselineFileId(deviceRank).Text() : deviceRank.Text();
        }
        end.name = NameOf(path, rows->GetStringByName("name"));
        if (form == FlowEndForm::TaskWithMarkerDomain) {
            // A task a marker links to lives in the marker domain's lane of its stream.
            if (const std::string domain = rows->GetStringByName("domainId"); !domain.empty()) {
                end.tid += "_" + domain;
            }
        }
        ends.push_back(std::move(end));
    }
    return ends;
}

std::unordered_map<std::string, std::string> DbTraceDataBase::QueryDeviceRanks()
{
    std::unordered_map<std::string, std::string> deviceRanks;
    for (const auto& [rank, device] : QueryRankDeviceMap()) {
        const auto [entry, added] = deviceRanks.try_emplace(device, rank);
        if (!added && RankBefore(rank, entry->second)) {
            entry->second = rank;
        }
    }
    return deviceRanks;
}

void DbTraceDataBase::CompleteHardwareNames(const std::string& rankId, FlowEnds& taskEnds)
{
    std::vector<uint64_t> rowIds;
    for (const FlowDetailItem& end : taskEnds) {
        if (end.metaType == HARDWARE_META_TYPE) {
            rowIds.push_back(TaskRowId(end.id));
        }
    }
    if (rowIds.empty()) {
        return;
    }
    Timeline::HardWareRepo repository;
    Timeline::SliceQuery query;
    query.rankId = RankId(rankId);
    std::vector<Timeline::CompeteSlice> slices;
    repository.QueryCompeteSlice(query, rowIds, slices);
    std::unordered_map<std::string, std::string> names;
    for (Timeline::CompeteSlice& slice : slices) {
        names.emplace(std::to_string(slice.id), std::move(slice.name));
    }
    for (FlowDetailItem& end : taskEnds) {
        if (const auto name = names.find(end.id); name != names.end()) {
            end.name = name->second;
        }
    }
}

// ---- Pairing ----

bool DbTraceDataBase::FindKvixFlow(const std::string& connectionId, const FlowEnds& markers, const FlowEnds& tasks,
                                   std::vector<UnitFlowGroup>& categories)
{
    if (markers.empty() || tasks.empty() || markers.front().rankId != tasks.front().rankId) {
        return false;
    }
    AppendCategory(KVIX, {MakeFlow(KVIX, connectionId, markers.front(), tasks.front())}, categories);
    return true;
}

bool DbTraceDataBase::FindHostToDeviceFlows(const std::string& connectionId, const FlowEnds& frameworkCalls,
                                            const FlowEnds& runtimeCalls, const FlowEnds& tasks,
                                            const FlowEnds& communicationOps, std::vector<UnitFlowGroup>& categories)
{
    if (tasks.empty() && communicationOps.empty()) {
        return false;
    }
    const bool fromRuntime =
        AppendSourceFlows(HOST_TO_DEVICE, connectionId, runtimeCalls, tasks, communicationOps, categories);
    const bool fromFramework =
        AppendSourceFlows(ASYNC_NPU, connectionId, frameworkCalls, tasks, communicationOps, categories);
    return fromRuntime || fromFramework;
}

bool DbTraceDataBase::FindAsyncTaskQueueFlow(const std::string& connectionId, const FlowEnds& frameworkCalls,
                                             std::vector<UnitFlowGroup>& categories)
{
    std::vector<const FlowDetailItem*> queueCalls;
    for (const FlowDetailItem& call : frameworkCalls) {
        if (call.name.starts_with(ENQUEUE_PREFIX) || call.name.starts_with(DEQUEUE_PREFIX)) {
            queueCalls.push_back(&call);
        }
    }
    if (queueCalls.size() < 2) {
        return false;
    }
    AppendCategory(ASYNC_TASK_QUEUE, {MakeFlow(ASYNC_TASK_QUEUE, connectionId, *queueCalls[0], *queueCalls[1])},
                   categories);
    return true;
}

bool DbTraceDataBase::FindFwdBwdFlow(const std::string& connectionId, const FlowEnds& frameworkCalls,
                                     std::vector<UnitFlowGroup>& categories)
{
    if (frameworkCalls.size() < 2) {
        return false;
    }
    AppendCategory(FWD_BWD, {MakeFlow(FWD_BWD, connectionId, frameworkCalls[0], frameworkCalls[1])}, categories);
    return true;
}

// ---- Flow categories ----

DbTraceDataBase::ConnectionCategoryRows DbTraceDataBase::ReadConnectionCategories()
{
    ConnectionCategoryRows read;
    read.exists = CheckTableExist(CONNECTION_CATS_TABLE);
    if (read.exists) {
        return read;
    }
    const auto statement = CreatePreparedStatement(CONNECTION_CATS_SELECT);
    if (!statement) {
        return read;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
        ConnectionCategoryRows::Row row;
        const int type = sqlite3_column_type(raw, 0);
        row.type = static_cast<uint8_t>(type);
        if (type == SQLITE_INTEGER) {
            row.integer = sqlite3_column_int64(raw, 0);
        } else if (type == SQLITE_FLOAT) {
            row.real = sqlite3_column_double(raw, 0);
        } else if (type != SQLITE_NULL) {
            row.type = SQLITE_TEXT;
            row.integer = static_cast<int64_t>(read.texts.size());
            read.texts.push_back(Database::GetColumnText(raw, 0));
        }
        const std::string cat = Database::GetColumnText(raw, 1);
        const auto known = std::find(read.cats.begin(), read.cats.end(), cat);
        row.cat = static_cast<uint32_t>(known - read.cats.begin());
        if (known == read.cats.end()) {
            read.cats.push_back(cat);
        }
        read.rows.push_back(row);
    }
    read.read = code == SQLITE_DONE;
    if (!read.read) {
        read.rows.clear();
    }
    return read;
}

bool DbTraceDataBase::WriteConnectionCategories(const ConnectionCategoryRows& read)
{
    const auto lock = LockPath();
    if (!BeginTransaction()) {
        return false;
    }
    if (CheckTableExist(CONNECTION_CATS_TABLE)) {
        return Commit();  // made meanwhile: its content is never refreshed
    }
    const auto insert = ExecSql(CONNECTION_CATS_SHAPE) ? CreatePreparedStatement(CONNECTION_CATS_INSERT) : nullptr;
    bool written = insert != nullptr;
    for (size_t i = 0; written && i < read.rows.size(); ++i) {
        const ConnectionCategoryRows::Row& row = read.rows[i];
        insert->Reset();
        if (row.type == SQLITE_INTEGER) {
            insert->BindInt64(1, row.integer);
        } else if (row.type == SQLITE_FLOAT) {
            insert->BindDouble(1, row.real);
        } else if (row.type == SQLITE_TEXT) {
            insert->BindText(1, read.texts[static_cast<size_t>(row.integer)]);
        } else {
            insert->BindNull(1);
        }
        insert->BindText(2, read.cats[row.cat]);
        written = insert->Execute();
    }
    if (written && Commit()) {
        return true;
    }
    ServerLog::Error("Failed to write connectionCats: ", GetErrorMessage());
    RollbackIfOpen();
    return false;
}

bool DbTraceDataBase::CreateConnectionCatsTable()
{
    // Read ahead on another connection: the same rows in the order the creation inserts them.
    const std::optional<ConnectionCategoryRows> read = DbReadAhead::Instance().TakeConnectionCategories(GetDbPath());
    if (read && read->read && WriteConnectionCategories(*read)) {
        return true;
    }
    const auto lock = LockPath();
    return ExecSql(CREATE_CONNECTION_CATS);
}

bool DbTraceDataBase::QueryFlowCategoryList(std::vector<std::string>& categories)
{
    const std::unique_ptr<SqliteStatement> statement =
        CreatePreparedStatement(std::string("select cat from ") + CONNECTION_CATS_TABLE + " group by cat");
    if (!statement) {
        return false;
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        categories.push_back(rows->GetStringByName("cat"));
    }
    return true;
}

}  // namespace Vorn::Module::FullDb
