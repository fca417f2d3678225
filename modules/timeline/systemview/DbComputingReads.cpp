#include "modules/timeline/systemview/DbComputingReads.h"

#include <functional>
#include <memory>

#include <sqlite3.h>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"

namespace Vorn::Module::Timeline::DbComputing {

using Server::ServerLog;

namespace {

// The rows of the two cube metrics, in the order the join yields them: that is the order in
// which a GROUP BY over the same join adds them up (SQLite's sorter keeps equal keys in
// insertion order).
constexpr const char* CUBE_TIMES_SQL =
    "select tpi.globalTaskId, typeof(tpi.globalTaskId) as idKind, tpi.value, typeof(tpi.value) as valueKind "
    "from TASK_PMU_INFO tpi left join STRING_IDS pmuSi on tpi.name = pmuSi.id where pmuSi.value in ";
constexpr const char* METRICS_MAC = " ('mac_time', 'aic_total_time');";
constexpr const char* METRICS_AIC_MAC = " ('aic_mac_time', 'aic_total_time');";

constexpr const char* ASYNC_CONNECTIONS_SQL =
    "select ci.id, typeof(ci.id) as idKind, ci.connectionId, typeof(ci.connectionId) as connectionKind from "
    "CONNECTION_IDS ci join connectionCats cc on ci.connectionId = cc.connectionId where cat = 'async_npu';";

constexpr const char* HOST_LAUNCHES_SQL =
    "select pa.rowid as rowNumber, pa.connectionId, typeof(pa.connectionId) as connectionKind, pa.startNs, "
    "typeof(pa.startNs) as startKind, pa.globalTid from PYTORCH_API pa where pa.connectionId is not null ";
constexpr const char* HOST_LAUNCHES_WINDOW = " AND pa.startNs <= ? ";

// ?1 the device, ?2 and ?3 the window's absolute ends. The window flags are worked out by
// SQLite so that they compare exactly as the kernel and flow statements did.
constexpr const char* TASKS_SQL =
    "select t.startNs as startTime, t.connectionId, typeof(t.connectionId) as connectionKind, t.globalTaskId, "
    "typeof(t.globalTaskId) as taskKind, round((t.endNs - t.startNs)/1000.0, 2) as duration, cti.name as opName, "
    "cti.opType, cti.globalTaskId is not null as isKernel ";
constexpr const char* TASKS_FLAGS_ALL = ", 1 as kernelInWindow, 1 as launchInWindow ";
constexpr const char* TASKS_FLAGS_WINDOW =
    ", (t.endNs >= ?2 AND t.startNs <= ?3) as kernelInWindow, (t.startNs >= ?2) as launchInWindow ";
constexpr const char* TASKS_FROM =
    "from TASK t left join COMPUTE_TASK_INFO cti on cti.globalTaskId = t.globalTaskId where t.deviceId = ?1 ";
constexpr const char* TASKS_WINDOW = " AND ((t.endNs >= ?2 AND t.startNs <= ?3) OR t.startNs >= ?2) ";

bool IsInteger(const SqliteResultSet& rows, const char* kindColumn)
{
    return rows.GetStringByName(kindColumn) == "integer";
}

SqlOrderKey OrderKeyOf(const SqliteResultSet& rows, const char* column, const std::string& kind)
{
    SqlOrderKey key;
    if (kind == "null") {
        return key;
    }
    if (kind == "integer" || kind == "real") {
        key.rank = 1;
        key.isInteger = kind == "integer";
        key.integer = rows.GetInt64(column);
        key.number = rows.GetDouble(column);
        return key;
    }
    key.rank = 2;
    key.text = rows.GetStringByName(column);
    return key;
}

std::unique_ptr<SqliteResultSet> Run(Database& database, const std::string& sql, const char* subject,
                                     const std::function<void(TextQuery::OrderedBinder&)>& bind = {})
{
    auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql while querying ", subject, " for system view overall.");
        return nullptr;
    }
    TextQuery::OrderedBinder binder(*statement);
    if (bind) {
        bind(binder);
    }
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Failed to execute query while querying ", subject, " for system view overall.");
    }
    return rows;
}

// False, logged, when the rows ended on an error rather than on their end.
bool ReadToTheEnd(const SqliteResultSet& rows, const char* subject)
{
    if (rows.GetResultCode() == SQLITE_DONE) {
        return true;
    }
    ServerLog::Error("Failed to read every row while querying ", subject, " for system view overall. ",
                     rows.GetErrorMessage());
    return false;
}

}  // namespace

void CubeTimeSum::AddInteger(int64_t value)
{
    ++count;
    real += static_cast<double>(value);
    if (!approximate && !overflow && __builtin_add_overflow(integer, value, &integer)) {
        approximate = true;
        overflow = true;
    }
}

void CubeTimeSum::AddReal(double value)
{
    ++count;
    real += value;
    approximate = true;
}

double CubeTimeSum::Value() const
{
    if (count == 0) {
        return 0.0;
    }
    return approximate ? real : static_cast<double>(integer);
}

bool SqlOrderKey::operator<(const SqlOrderKey& other) const
{
    if (rank != other.rank) {
        return rank < other.rank;
    }
    if (rank == 1) {
        if (isInteger && other.isInteger) {
            return integer < other.integer;
        }
        return number < other.number;
    }
    return rank == 2 && text < other.text;
}

bool ReadCubeTimes(Database& database, bool useMacTime, CubeTimes& cubeTimes)
{
    const std::string sql = std::string(CUBE_TIMES_SQL) + (useMacTime ? METRICS_MAC : METRICS_AIC_MAC);
    auto rows = Run(database, sql, "cube times");
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        // A task id that is no integer never equals a TASK id; NULL values add nothing but
        // still give the task its (empty) sum.
        if (!IsInteger(*rows, "idKind")) {
            continue;
        }
        CubeTimeSum& sum = cubeTimes[rows->GetInt64("globalTaskId")];
        const std::string kind = rows->GetStringByName("valueKind");
        if (kind == "integer") {
            sum.AddInteger(rows->GetInt64("value"));
        } else if (kind != "null") {
            sum.AddReal(rows->GetDouble("value"));
        }
        if (sum.overflow) {
            ServerLog::Error("Failed to sum the cube time of a task for system view overall: integer overflow.");
            return false;
        }
    }
    return ReadToTheEnd(*rows, "cube times");
}

bool ReadAsyncConnections(Database& database, std::unordered_map<int64_t, std::vector<int64_t>>& idsByConnection)
{
    auto rows = Run(database, ASYNC_CONNECTIONS_SQL, "launch connections");
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        if (IsInteger(*rows, "idKind") && IsInteger(*rows, "connectionKind")) {
            idsByConnection[rows->GetInt64("connectionId")].push_back(rows->GetInt64("id"));
        }
    }
    return ReadToTheEnd(*rows, "launch connections");
}

bool ReadHostLaunches(Database& database, const std::unordered_map<int64_t, std::vector<int64_t>>& idsByConnection,
                      std::optional<uint64_t> windowEnd, LaunchesByConnection& launches)
{
    // CONNECTION_IDS id -> the connections that map to it.
    std::unordered_map<int64_t, std::vector<int64_t>> connectionsById;
    for (const auto& [connection, ids] : idsByConnection) {
        for (const int64_t id : ids) {
            connectionsById[id].push_back(connection);
        }
    }
    const std::string sql = std::string(HOST_LAUNCHES_SQL) + (windowEnd ? HOST_LAUNCHES_WINDOW : "") + ";";
    auto rows = Run(database, sql, "flow dictionary", [&windowEnd](TextQuery::OrderedBinder& binder) {
        if (windowEnd) {
            binder.Uint64(*windowEnd);
        }
    });
    if (!rows) {
        return false;
    }
    struct Best {
        SqlOrderKey start;
        SqlOrderKey track;
        int64_t rowNumber = 0;
        HostLaunch launch;
    };
    // The winning operator of each CONNECTION_IDS id.
    std::unordered_map<int64_t, Best> bestById;
    while (rows->Next()) {
        if (!IsInteger(*rows, "connectionKind")) {
            continue;
        }
        const int64_t id = rows->GetInt64("connectionId");
        if (connectionsById.find(id) == connectionsById.end()) {
            continue;
        }
        Best candidate;
        candidate.start = OrderKeyOf(*rows, "startNs", rows->GetStringByName("startKind"));
        candidate.track.rank = rows->IsNull("globalTid") ? 0 : 1;
        candidate.track.isInteger = true;
        candidate.track.integer = rows->GetInt64("globalTid");
        candidate.track.number = rows->GetDouble("globalTid");
        candidate.rowNumber = rows->GetInt64("rowNumber");
        candidate.launch = {rows->GetUint64("startNs"), rows->GetUint64("globalTid")};
        auto [entry, added] = bestById.try_emplace(id, candidate);
        const Best& current = entry->second;
        // Rows come in rowid order, so a candidate equal in start and thread is the later one.
        const bool later = current.start < candidate.start ||
                           (!(candidate.start < current.start) && !(candidate.track < current.track));
        if (!added && later) {
            entry->second = std::move(candidate);
        }
    }
    if (!ReadToTheEnd(*rows, "flow dictionary")) {
        return false;
    }
    for (const auto& [connection, ids] : idsByConnection) {
        const int64_t* chosen = nullptr;
        for (const int64_t& id : ids) {
            if (bestById.count(id) != 0 && (chosen == nullptr || *chosen <= id)) {
                chosen = &id;
            }
        }
        if (chosen != nullptr) {
            launches[connection] = bestById.at(*chosen).launch;
        }
    }
    return true;
}

bool ReadTasks(Database& database, const TaskPassQuery& query, const CubeTimes& cubeTimes,
               const LaunchesByConnection& launches, std::vector<KernelRow>& kernels, FlowDictionary& flows)
{
    const std::string sql = std::string(TASKS_SQL) + (query.window ? TASKS_FLAGS_WINDOW : TASKS_FLAGS_ALL) +
                            TASKS_FROM + (query.window ? TASKS_WINDOW : "") + ";";
    auto rows = Run(database, sql, "kernel events", [&query](TextQuery::OrderedBinder& binder) {
        binder.Int(query.deviceNumber);
        if (query.window) {
            binder.Uint64(query.window->first).Uint64(query.window->second);
        }
    });
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        const uint64_t start = rows->GetUint64("startTime");
        if (rows->GetInt64("launchInWindow") != 0 && IsInteger(*rows, "connectionKind")) {
            const auto launch = launches.find(rows->GetInt64("connectionId"));
            if (launch != launches.end()) {
                flows[start] = launch->second;
            }
        }
        if (rows->GetInt64("isKernel") == 0 || rows->GetInt64("kernelInWindow") == 0 ||
            !IsInteger(*rows, "taskKind")) {
            continue;
        }
        const auto cube = cubeTimes.find(rows->GetInt64("globalTaskId"));
        if (cube == cubeTimes.end()) {
            continue;
        }
        KernelRow kernel;
        kernel.nameId = rows->GetStringByName("opName");
        kernel.typeId = rows->GetStringByName("opType");
        kernel.startTime = start;
        kernel.duration = rows->GetDouble("duration");
        kernel.cubeTime = cube->second.Value();
        kernels.push_back(std::move(kernel));
    }
    return ReadToTheEnd(*rows, "kernel events");
}

}  // namespace Vorn::Module::Timeline::DbComputing
