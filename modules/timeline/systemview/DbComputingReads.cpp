#include "modules/timeline/systemview/DbComputingReads.h"

#include <functional>
#include <memory>

#include <sqlite3.h>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"

namespace Vorn::Module::Timeline::DbComputing {

using Server::ServerLog;

namespace {

// Columns are read by position (the reads run over millions of rows); whether a value is an
// integer comes as a column of its own (typeof(x) = 'integer'), as the in-memory joins match
// integers only.

// The rows of the two cube metrics, in the order the join yields them: that is the order in
// which a GROUP BY over the same join adds them up (SQLite's sorter keeps equal keys in
// insertion order).
constexpr const char* CUBE_TIMES_SQL =
    "select tpi.globalTaskId, typeof(tpi.globalTaskId) = 'integer', tpi.value, typeof(tpi.value) = 'integer', "
    "tpi.value is null from TASK_PMU_INFO tpi left join STRING_IDS pmuSi on tpi.name = pmuSi.id where pmuSi.value "
    "in ";
enum CubeColumn { CUBE_TASK, CUBE_TASK_IS_INTEGER, CUBE_VALUE, CUBE_VALUE_IS_INTEGER, CUBE_VALUE_IS_NULL };
constexpr const char* METRICS_MAC = " ('mac_time', 'aic_total_time');";
constexpr const char* METRICS_AIC_MAC = " ('aic_mac_time', 'aic_total_time');";

constexpr const char* ASYNC_CONNECTIONS_SQL =
    "select ci.id, ci.connectionId, typeof(ci.id) = 'integer' and typeof(ci.connectionId) = 'integer' from "
    "CONNECTION_IDS ci join connectionCats cc on ci.connectionId = cc.connectionId where cat = 'async_npu';";
enum AsyncColumn { ASYNC_ID, ASYNC_CONNECTION, ASYNC_ARE_INTEGERS };

constexpr const char* HOST_LAUNCHES_SQL =
    "select pa.rowid, pa.connectionId, pa.startNs, typeof(pa.startNs), pa.globalTid, typeof(pa.globalTid) from "
    "PYTORCH_API pa where typeof(pa.connectionId) = 'integer' ";
enum LaunchColumn { LAUNCH_ROW, LAUNCH_CONNECTION, LAUNCH_START, LAUNCH_START_TYPE, LAUNCH_TRACK, LAUNCH_TRACK_TYPE };
constexpr const char* HOST_LAUNCHES_WINDOW = " AND pa.startNs <= ? ";

// ?1 the device, ?2 and ?3 the window's absolute ends. The window flags are worked out by
// SQLite so that they compare exactly as the kernel and flow statements did.
constexpr const char* TASKS_SQL =
    "select t.startNs, t.connectionId, typeof(t.connectionId) = 'integer', t.globalTaskId, "
    "typeof(t.globalTaskId) = 'integer', round((t.endNs - t.startNs)/1000.0, 2), cti.name, cti.opType, "
    "cti.globalTaskId is not null ";
enum TaskColumn {
    TASK_START,
    TASK_CONNECTION,
    TASK_CONNECTION_IS_INTEGER,
    TASK_ID,
    TASK_ID_IS_INTEGER,
    TASK_DURATION,
    TASK_NAME,
    TASK_TYPE,
    TASK_IS_KERNEL,
    TASK_KERNEL_IN_WINDOW,
    TASK_LAUNCH_IN_WINDOW
};
constexpr const char* TASKS_FLAGS_ALL = ", 1, 1 ";
constexpr const char* TASKS_FLAGS_WINDOW = ", (t.endNs >= ?2 AND t.startNs <= ?3), (t.startNs >= ?2) ";

constexpr const char* TASKS_FROM =
    "from TASK t left join COMPUTE_TASK_INFO cti on cti.globalTaskId = t.globalTaskId where t.deviceId = ?1 ";
constexpr const char* TASKS_WINDOW = " AND ((t.endNs >= ?2 AND t.startNs <= ?3) OR t.startNs >= ?2) ";

bool IsTrueAt(const SqliteResultSet& rows, int column)
{
    return rows.GetInt64At(column) != 0;
}

uint64_t NonNegativeAt(const SqliteResultSet& rows, int column)
{
    const int64_t value = rows.GetInt64At(column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// `typeColumn` holds typeof() of the value.
SqlOrderKey OrderKeyAt(const SqliteResultSet& rows, int column, int typeColumn)
{
    SqlOrderKey key;
    const std::string kind = rows.GetString(typeColumn);
    if (kind == "null") {
        return key;
    }
    if (kind == "integer" || kind == "real") {
        key.rank = 1;
        key.isInteger = kind == "integer";
        key.integer = rows.GetInt64At(column);
        key.number = rows.GetDoubleAt(column);
        return key;
    }
    key.rank = 2;
    key.text = rows.GetString(column);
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
        if (!IsTrueAt(*rows, CUBE_TASK_IS_INTEGER)) {
            continue;
        }
        CubeTimeSum& sum = cubeTimes[rows->GetInt64At(CUBE_TASK)];
        if (IsTrueAt(*rows, CUBE_VALUE_IS_INTEGER)) {
            sum.AddInteger(rows->GetInt64At(CUBE_VALUE));
        } else if (!IsTrueAt(*rows, CUBE_VALUE_IS_NULL)) {
            sum.AddReal(rows->GetDoubleAt(CUBE_VALUE));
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
        if (IsTrueAt(*rows, ASYNC_ARE_INTEGERS)) {
            idsByConnection[rows->GetInt64At(ASYNC_CONNECTION)].push_back(rows->GetInt64At(ASYNC_ID));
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
        const int64_t id = rows->GetInt64At(LAUNCH_CONNECTION);
        if (connectionsById.find(id) == connectionsById.end()) {
            continue;
        }
        Best candidate;
        candidate.start = OrderKeyAt(*rows, LAUNCH_START, LAUNCH_START_TYPE);
        candidate.track = OrderKeyAt(*rows, LAUNCH_TRACK, LAUNCH_TRACK_TYPE);
        candidate.rowNumber = rows->GetInt64At(LAUNCH_ROW);
        candidate.launch = {NonNegativeAt(*rows, LAUNCH_START), NonNegativeAt(*rows, LAUNCH_TRACK)};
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
    // At most one kernel per task with a cube time (more only for repeated COMPUTE_TASK_INFO rows).
    kernels.reserve(kernels.size() + cubeTimes.size());
    while (rows->Next()) {
        const uint64_t start = NonNegativeAt(*rows, TASK_START);
        if (rows->GetInt64At(TASK_LAUNCH_IN_WINDOW) != 0 && IsTrueAt(*rows, TASK_CONNECTION_IS_INTEGER)) {
            const auto launch = launches.find(rows->GetInt64At(TASK_CONNECTION));
            if (launch != launches.end()) {
                flows[start] = launch->second;
            }
        }
        if (rows->GetInt64At(TASK_IS_KERNEL) == 0 || rows->GetInt64At(TASK_KERNEL_IN_WINDOW) == 0 ||
            !IsTrueAt(*rows, TASK_ID_IS_INTEGER)) {
            continue;
        }
        const auto cube = cubeTimes.find(rows->GetInt64At(TASK_ID));
        if (cube == cubeTimes.end()) {
            continue;
        }
        KernelRow kernel;
        kernel.nameId = rows->GetString(TASK_NAME);
        kernel.typeId = rows->GetString(TASK_TYPE);
        kernel.startTime = start;
        kernel.duration = rows->GetDoubleAt(TASK_DURATION);
        kernel.cubeTime = cube->second.Value();
        kernels.push_back(std::move(kernel));
    }
    return ReadToTheEnd(*rows, "kernel events");
}

}  // namespace Vorn::Module::Timeline::DbComputing
