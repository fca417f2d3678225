/*
 * Runs the SQLite reads for cube metrics, launch connections, host operators and device tasks,
 * then joins their rows in hash maps. Cube rows are summed per task, and connections and operators
 * are reduced to one launch per connection. Task rows then meet the sums in TakeKernels and the
 * launches in CollectFlows, so both maps must be filled before that step. Summing, choosing and
 * joining work on plain vectors and maps without touching the database. A failed read is logged
 * and returns false, and its output container may by then hold some of the rows.
 */
#include "modules/timeline/systemview/DbComputingReads.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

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
// The positions follow the select list of CUBE_TIMES_SQL; a column added or moved there must be
// added or moved here too.
enum CubeColumn { CUBE_TASK, CUBE_TASK_IS_INTEGER, CUBE_VALUE, CUBE_VALUE_IS_INTEGER, CUBE_VALUE_IS_NULL };
// Completes the "in " that ends CUBE_TIMES_SQL. The condition on pmuSi.value also drops metrics
// without a STRING_IDS row, so the left join acts as an inner one.
constexpr const char* METRICS_MAC = " ('mac_time', 'aic_total_time') ";
constexpr const char* METRICS_AIC_MAC = " ('aic_mac_time', 'aic_total_time') ";

// One flag covers both ids: a row is used only when both are integers. Repeated pairs do no harm,
// because ChooseLaunches only collects the ids and looks for the largest.
constexpr const char* ASYNC_CONNECTIONS_SQL =
    "select ci.id, ci.connectionId, typeof(ci.id) = 'integer' and typeof(ci.connectionId) = 'integer' from "
    "CONNECTION_IDS ci join connectionCats cc on ci.connectionId = cc.connectionId where cat = 'async_npu';";
enum AsyncColumn { ASYNC_ID, ASYNC_CONNECTION, ASYNC_ARE_INTEGERS };

// Storage classes come as numbers (0 NULL, 1 integer, 2 real, 3 text or blob).
constexpr const char* HOST_LAUNCHES_SQL =
    "select pa.rowid, pa.connectionId, pa.startNs, case typeof(pa.startNs) when 'null' then 0 when 'integer' then 1 "
    "when 'real' then 2 else 3 end, pa.globalTid, case typeof(pa.globalTid) when 'null' then 0 when 'integer' then "
    "1 when 'real' then 2 else 3 end from PYTORCH_API pa where typeof(pa.connectionId) = 'integer' ";
enum LaunchColumn { LAUNCH_ROW, LAUNCH_CONNECTION, LAUNCH_START, LAUNCH_START_TYPE, LAUNCH_TRACK, LAUNCH_TRACK_TYPE };
// Continues the where clause of HOST_LAUNCHES_SQL and brings the statement's only parameter, so
// the end is bound only when this text is appended. A NULL startNs fails the comparison; such
// operators come only without a window.
constexpr const char* HOST_LAUNCHES_WINDOW = " AND pa.startNs <= ? ";

// ?1 the device, ?2 and ?3 the window's absolute ends. The window flags are worked out by
// SQLite so that they compare exactly as the kernel and flow statements did.
constexpr const char* TASKS_SQL =
    "select t.startNs, t.connectionId, typeof(t.connectionId) = 'integer', t.globalTaskId, "
    "typeof(t.globalTaskId) = 'integer', t.endNs - t.startNs, ";
// SQLite's round() is most of the statement's cost: the durations SqliteRoundedMicroseconds
// rounds as SQLite does are rounded by it, any other by SQLite.
constexpr const char* TASKS_DURATION_HERE =
    "typeof(t.endNs - t.startNs) = 'integer' and t.endNs - t.startNs between 0 and 9999999999999, "
    "case when typeof(t.endNs - t.startNs) = 'integer' and t.endNs - t.startNs between 0 and 9999999999999 then "
    "null else round((t.endNs - t.startNs)/1000.0, 2) end, ";
// The constant 0 stands in the place of the in-range flag, so ReadTaskRows takes the rounded
// column for each row. Both duration variants must yield exactly two columns, or the later
// positions shift.
constexpr const char* TASKS_DURATION_BY_SQLITE = "0, round((t.endNs - t.startNs)/1000.0, 2), ";
constexpr const char* TASKS_NAMES =
    "cti.name, typeof(cti.name) = 'integer', cti.opType, typeof(cti.opType) = 'integer', "
    "cti.globalTaskId is not null ";
// Numbers the columns across the pieces ReadTaskRows joins: TASKS_SQL, one duration variant,
// TASKS_NAMES and one flags variant. A change in a piece must be matched here and in its
// alternative.
enum TaskColumn {
    TASK_START,
    TASK_CONNECTION,
    TASK_CONNECTION_IS_INTEGER,
    TASK_ID,
    TASK_ID_IS_INTEGER,
    TASK_DURATION_NS,
    TASK_DURATION_NS_IN_RANGE,
    TASK_DURATION,
    TASK_NAME,
    TASK_NAME_IS_INTEGER,
    TASK_TYPE,
    TASK_TYPE_IS_INTEGER,
    TASK_IS_KERNEL,
    TASK_KERNEL_IN_WINDOW,
    TASK_LAUNCH_IN_WINDOW
};
// Without a window both flags hold for each task, and neither ?2 nor ?3 occurs, so only the device
// is bound.
constexpr const char* TASKS_FLAGS_ALL = ", 1, 1 ";
// The two flags differ on purpose. For a window of 100 to 200, a task from 50 to 120 overlaps it
// and may be a kernel but is no launch end; a task from 250 to 300 is no kernel but may still be a
// launch end.
constexpr const char* TASKS_FLAGS_WINDOW = ", (t.endNs >= ?2 AND t.startNs <= ?3), (t.startNs >= ?2) ";

// The left join keeps tasks without a COMPUTE_TASK_INFO row, since they may still end a launch.
// Several such rows for one task repeat the task.
constexpr const char* TASKS_FROM =
    "from TASK t left join COMPUTE_TASK_INFO cti on cti.globalTaskId = t.globalTaskId where t.deviceId = ?1 ";
// The two window flags joined by OR, so SQLite drops the rows that neither use could take.
constexpr const char* TASKS_WINDOW = " AND ((t.endNs >= ?2 AND t.startNs <= ?3) OR t.startNs >= ?2) ";

// " AND <alias>.rowid between first and last" (our own numbers, never outside input).
std::string RangeCondition(const char* alias, std::optional<RowIdRange> range)
{
    if (!range) {
        return "";
    }
    // Both ends are included, so ranges read side by side must not share a rowid. The text starts
    // with AND and therefore needs a statement that already has a where clause.
    return std::string(" AND ") + alias + ".rowid between " + std::to_string(range->first) + " and " +
           std::to_string(range->last) + " ";
}

bool IsTrueAt(const SqliteResultSet& rows, int column)
{
    return rows.GetInt64At(column) != 0;
}

uint64_t NonNegativeAt(const SqliteResultSet& rows, int column)
{
    // A plain cast would turn -1 into 18446744073709551615, so negative values become 0.
    const int64_t value = rows.GetInt64At(column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// `classColumn` holds the storage class of the value (0 NULL, 1 integer, 2 real, 3 text).
SqlOrderKey OrderKeyAt(const SqliteResultSet& rows, int column, int classColumn)
{
    SqlOrderKey key;
    const int64_t storage = rows.GetInt64At(classColumn);
    if (storage == 0) {
        return key;
    }
    // Numbers are kept in both forms: the integer for exact comparison with another integer, the
    // double for comparison with a real.
    if (storage == 1 || storage == 2) {
        key.rank = 1;
        key.isInteger = storage == 1;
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
    // A null result covers both a failed prepare and a failed execute. Either is logged here, so
    // callers only pass the failure on.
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

// Whether SqliteRoundedMicroseconds agrees with this SQLite's round() on every half and its
// neighbours below 20000 ns and on halves up to 10^13 ns; false when it cannot be asked.
bool RoundsAsSqlite(Database& database)
{
    // The first half tries 0 to 20000 ns one by one. The second spreads the same counter over the
    // range in steps of 499999975 ns: 2 gives 999999955 and 20000 gives 9999999500005, still below
    // 10^13. Even counters end in 5, which is exactly half of the 10 ns that the second decimal
    // stands for.
    auto statement = database.CreatePreparedStatement(
        "with recursive n(ns) as (select 0 union all select ns + 1 from n where ns < 20000) select ns, "
        "round(ns/1000.0, 2) from n union all select ns * 499999975 + 5, round((ns * 499999975 + 5)/1000.0, 2) "
        "from n");
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        const double expected = rows->GetDoubleAt(1);
        const double computed = SqliteRoundedMicroseconds(rows->GetInt64At(0));
        // Compares the bits, so even a difference in the last binary digit counts as a
        // disagreement.
        if (std::memcmp(&expected, &computed, sizeof(double)) != 0) {
            ServerLog::Warn("Kernel durations are rounded by SQLite: its round() differs at ", rows->GetInt64At(0),
                            " ns.");
            return false;
        }
    }
    // An error also ends the loop; only a finished read counts as agreement.
    return rows->GetResultCode() == SQLITE_DONE;
}

// False, logged, when the rows ended on an error rather than on their end.
bool ReadToTheEnd(const SqliteResultSet& rows, const char* subject)
{
    // Next() stops on the end and on an error alike. Without this check a partial read would pass
    // for a complete one.
    if (rows.GetResultCode() == SQLITE_DONE) {
        return true;
    }
    ServerLog::Error("Failed to read every row while querying ", subject, " for system view overall. ",
                     rows.GetErrorMessage());
    return false;
}

}  // namespace

// The double sum runs along from the first value, because a real may still follow: {2, 0.5} has
// 2.0 ready when 0.5 arrives. Once the sum is approximate the integer side is no longer updated
// and cannot overflow, so overflow is raised only while all values so far were integers.
void CubeTimeSum::AddInteger(int64_t value)
{
    ++count;
    real += static_cast<double>(value);
    if (!approximate && !overflow && __builtin_add_overflow(integer, value, &integer)) {
        approximate = true;
        overflow = true;
    }
}

// One real is enough to make the double sum the result for good, whatever integers follow.
void CubeTimeSum::AddReal(double value)
{
    ++count;
    real += value;
    approximate = true;
}

// The integer sum is converted once, at the end, which keeps large sums exact. For 2^53, 1 and 1
// it gives 9007199254740994, while adding as doubles would stay at 9007199254740992.
double CubeTimeSum::Value() const
{
    if (count == 0) {
        return 0.0;
    }
    return approximate ? real : static_cast<double>(integer);
}

// Example: 1005 ns is 1.005, stored as a double slightly below that. Adding 0.005 alone stays just
// under 1.01 and would be cut to 1.00; the nudge lifts it over, the floor gives 101 and the result
// is 1.01. The bits must equal SQLite's, so the order of the operations and their long double type
// matter.
double SqliteRoundedMicroseconds(int64_t durationNs)
{
    // round(x, 2) prints x + 0.005 (nudged up by 3e-16 of x, so that a half rounds up) with
    // two decimals in long double, and reads the digits back as their integer over 100.
    const double micros = static_cast<double>(durationNs) / 1000.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &micros, sizeof(bits));
    // Takes the binary exponent from the double's bits: 0 for values from 1 up to 2, and 33 at the
    // top of the permitted range.
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    long double rounder = 0.005;
    // Counts about three bits per decimal digit and nudges only while the digits stay below 15.
    // Within the permitted range this holds throughout, as exponent 33 gives 2 + 11 = 13.
    if (2 + exponent / 3 < 15) {
        rounder += static_cast<long double>(micros) * 3e-16;
    }
    const long double hundredths = std::floor((static_cast<long double>(micros) + rounder) * 100.0L);
    return static_cast<double>(hundredths / 100.0L);
}

// Two NULL keys are equal: neither is less than the other. ChooseLaunches relies on this when it
// tests for "not less" in both directions.
bool SqlOrderKey::operator<(const SqlOrderKey& other) const
{
    if (rank != other.rank) {
        return rank < other.rank;
    }
    if (rank == 1) {
        // Two integers are compared as integers, since doubles can no longer tell neighbours above
        // 2^53 apart. A mixed pair is compared as doubles.
        if (isInteger && other.isInteger) {
            return integer < other.integer;
        }
        return number < other.number;
    }
    return rank == 2 && text < other.text;
}

// Whoever fills a split map and whoever looks into it must use the same number of parts, or keys
// are sought in the wrong one. The product wraps at 64 bits and its upper half picks the part; 0
// or 1 parts give part 0, which also avoids a division by zero.
size_t PartOf(uint64_t key, size_t parts)
{
    // Task ids and starts are often multiples of a round number: mixed before the split.
    return parts <= 1 ? 0 : static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) % parts;
}

bool ReadCubeRows(Database& database, bool useMacTime, std::optional<RowIdRange> range, std::vector<CubeRow>& rows)
{
    const std::string sql = std::string(CUBE_TIMES_SQL) + (useMacTime ? METRICS_MAC : METRICS_AIC_MAC) +
                            RangeCondition("tpi", range);
    auto read = Run(database, sql, "cube times");
    if (!read) {
        return false;
    }
    while (read->Next()) {
        // A task id that is no integer never equals a TASK id; NULL values add nothing but
        // still give the task its (empty) sum.
        if (!IsTrueAt(*read, CUBE_TASK_IS_INTEGER)) {
            continue;
        }
        CubeRow row;
        row.taskId = read->GetInt64At(CUBE_TASK);
        if (IsTrueAt(*read, CUBE_VALUE_IS_INTEGER)) {
            row.kind = CubeRow::INTEGER;
            row.integer = read->GetInt64At(CUBE_VALUE);
        } else if (!IsTrueAt(*read, CUBE_VALUE_IS_NULL)) {
            // Any other storage class, text included, is taken as the column's double. A NULL
            // keeps the default kind NULL_VALUE.
            row.kind = CubeRow::REAL;
            row.real = read->GetDoubleAt(CUBE_VALUE);
        }
        rows.push_back(row);
    }
    return ReadToTheEnd(*read, "cube times");
}

bool AddCubeRows(const std::vector<CubeRow>& rows, size_t part, size_t parts, CubeTimes& cubeTimes)
{
    for (const CubeRow& row : rows) {
        // Each part goes over all the rows and takes its own tasks only. Parts with maps of their
        // own therefore need no lock, and the values of one task are still added in row order.
        if (parts > 1 && PartOf(static_cast<uint64_t>(row.taskId), parts) != part) {
            continue;
        }
        // The lookup creates the entry even for a NULL row. A task with nothing but NULL values
        // thus has a cube time of 0 and still passes as a kernel in TakeKernels.
        CubeTimeSum& sum = cubeTimes[row.taskId];
        if (row.kind == CubeRow::INTEGER) {
            sum.AddInteger(row.integer);
        } else if (row.kind == CubeRow::REAL) {
            sum.AddReal(row.real);
        }
        // Checked after each row, so the sums are incomplete when false is returned and must not
        // be used.
        if (sum.overflow) {
            ServerLog::Error("Failed to sum the cube time of a task for system view overall: integer overflow.");
            return false;
        }
    }
    return true;
}

bool ReadCubeTimes(Database& database, bool useMacTime, CubeTimes& cubeTimes)
{
    std::vector<CubeRow> rows;
    return ReadCubeRows(database, useMacTime, std::nullopt, rows) && AddCubeRows(rows, 0, 1, cubeTimes);
}

bool ReadAsyncConnections(Database& database, AsyncConnections& connections)
{
    auto rows = Run(database, ASYNC_CONNECTIONS_SQL, "launch connections");
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        if (IsTrueAt(*rows, ASYNC_ARE_INTEGERS)) {
            connections.push_back({rows->GetInt64At(ASYNC_CONNECTION), rows->GetInt64At(ASYNC_ID)});
        }
    }
    return ReadToTheEnd(*rows, "launch connections");
}

bool ReadLaunchCandidates(Database& database, std::optional<uint64_t> windowEnd,
                          std::vector<LaunchCandidate>& candidates)
{
    const std::string sql = std::string(HOST_LAUNCHES_SQL) + (windowEnd ? HOST_LAUNCHES_WINDOW : "") + ";";
    auto rows = Run(database, sql, "flow dictionary", [&windowEnd](TextQuery::OrderedBinder& binder) {
        // The placeholder exists only with a window end, so the value is bound under the same
        // condition.
        if (windowEnd) {
            binder.Uint64(*windowEnd);
        }
    });
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        LaunchCandidate candidate;
        candidate.id = rows->GetInt64At(LAUNCH_CONNECTION);
        candidate.start = OrderKeyAt(*rows, LAUNCH_START, LAUNCH_START_TYPE);
        candidate.track = OrderKeyAt(*rows, LAUNCH_TRACK, LAUNCH_TRACK_TYPE);
        // The launch carries values clamped at 0, while the keys above keep the stored ones. A
        // negative start thus still sorts below 0 when candidates are compared.
        candidate.launch = {NonNegativeAt(*rows, LAUNCH_START), NonNegativeAt(*rows, LAUNCH_TRACK)};
        candidates.push_back(std::move(candidate));
    }
    return ReadToTheEnd(*rows, "flow dictionary");
}

void ChooseLaunches(const AsyncConnections& connections, const std::vector<LaunchCandidate>& candidates,
                    LaunchesByConnection& launches)
{
    // Ids outside the async connections can never be chosen, so their candidates are skipped
    // before any comparison.
    std::unordered_set<int64_t> wanted;
    wanted.reserve(connections.size());
    for (const AsyncConnection& connection : connections) {
        wanted.insert(connection.id);
    }
    // The winning candidate of each CONNECTION_IDS id. Candidates come in rowid order, so one
    // equal in start and thread to the current winner is the later one and wins.
    std::unordered_map<int64_t, const LaunchCandidate*> bestById;
    // The map points into `candidates`, which must stay unchanged until the launches are copied
    // out below.
    bestById.reserve(wanted.size());
    for (const LaunchCandidate& candidate : candidates) {
        if (wanted.count(candidate.id) == 0) {
            continue;
        }
        auto [entry, added] = bestById.try_emplace(candidate.id, &candidate);
        const LaunchCandidate& current = *entry->second;
        // True for a larger start, or for an equal start with an equal or larger thread. After
        // (100, 5), a candidate (100, 5) replaces it and (100, 4) does not.
        const bool later = current.start < candidate.start ||
                           (!(candidate.start < current.start) && !(candidate.track < current.track));
        if (!added && later) {
            entry->second = &candidate;
        }
    }
    // Of several ids of one connection the largest with a candidate.
    std::unordered_map<int64_t, int64_t> chosen;
    chosen.reserve(connections.size());
    for (const AsyncConnection& connection : connections) {
        // Ids without a candidate must drop out before the largest is sought. If connection 7 has
        // ids 1, 2 and 3 and only 1 and 2 have operators, id 2 is chosen.
        if (bestById.count(connection.id) == 0) {
            continue;
        }
        auto [entry, added] = chosen.try_emplace(connection.connection, connection.id);
        if (!added && entry->second < connection.id) {
            entry->second = connection.id;
        }
    }
    launches.reserve(launches.size() + chosen.size());
    for (const auto& [connection, id] : chosen) {
        // Each chosen id passed the check above, so at() finds it. The launch is copied and
        // replaces an entry the map already had for this connection.
        launches[connection] = bestById.at(id)->launch;
    }
}

bool ReadHostLaunches(Database& database, const AsyncConnections& connections, std::optional<uint64_t> windowEnd,
                      LaunchesByConnection& launches)
{
    // The candidates live only for this call; the launches are copies and keep no pointer into
    // them.
    std::vector<LaunchCandidate> candidates;
    if (!ReadLaunchCandidates(database, windowEnd, candidates)) {
        return false;
    }
    ChooseLaunches(connections, candidates, launches);
    return true;
}

namespace {

NameRef NameAt(const SqliteResultSet& rows, int column, int isIntegerColumn)
{
    NameRef name;
    // A NULL is no integer either and takes the text branch, so IsInteger() is false for it.
    if (IsTrueAt(rows, isIntegerColumn)) {
        name.integer = rows.GetInt64At(column);
    } else {
        name.text = std::make_unique<std::string>(rows.GetString(column));
    }
    return name;
}

}  // namespace

bool ReadTaskRows(Database& database, const TaskPassQuery& query, std::optional<RowIdRange> range,
                  std::vector<TaskRow>& rows)
{
    // Asked once per process, by the first call, and kept for all later databases; threads
    // arriving meanwhile wait for the answer. If the question fails, the result is false and
    // SQLite does the rounding.
    static const bool roundsAsSqlite = RoundsAsSqlite(database);
    const std::string sql = std::string(TASKS_SQL) +
                            (roundsAsSqlite ? TASKS_DURATION_HERE : TASKS_DURATION_BY_SQLITE) + TASKS_NAMES +
                            (query.window ? TASKS_FLAGS_WINDOW : TASKS_FLAGS_ALL) + TASKS_FROM +
                            (query.window ? TASKS_WINDOW : "") + RangeCondition("t", range) + ";";
    auto read = Run(database, sql, "kernel events", [&query](TextQuery::OrderedBinder& binder) {
        // The order of the calls gives the parameter numbers: device ?1, window start ?2, window
        // end ?3.
        binder.Int(query.deviceNumber);
        if (query.window) {
            binder.Uint64(query.window->first).Uint64(query.window->second);
        }
    });
    if (!read) {
        return false;
    }
    while (read->Next()) {
        TaskRow row;
        // A row can be a launch end, a kernel or both. The flags decide which fields below are
        // filled and which later step uses the row.
        row.launches = read->GetInt64At(TASK_LAUNCH_IN_WINDOW) != 0 && IsTrueAt(*read, TASK_CONNECTION_IS_INTEGER);
        row.kernel = read->GetInt64At(TASK_IS_KERNEL) != 0 && read->GetInt64At(TASK_KERNEL_IN_WINDOW) != 0 &&
                     IsTrueAt(*read, TASK_ID_IS_INTEGER);
        if (!row.launches && !row.kernel) {
            continue;
        }
        // The same clamped start becomes the key in the flow dictionary and the start time of the
        // kernel, so the two agree.
        row.start = NonNegativeAt(*read, TASK_START);
        row.connection = read->GetInt64At(TASK_CONNECTION);
        if (row.kernel) {
            row.taskId = read->GetInt64At(TASK_ID);
            // When the flag is set the statement leaves the rounded column NULL, so only the
            // nanoseconds may be used; otherwise SQLite's rounded value is read.
            row.duration = IsTrueAt(*read, TASK_DURATION_NS_IN_RANGE)
                               ? SqliteRoundedMicroseconds(read->GetInt64At(TASK_DURATION_NS))
                               : read->GetDoubleAt(TASK_DURATION);
            row.name = NameAt(*read, TASK_NAME, TASK_NAME_IS_INTEGER);
            row.type = NameAt(*read, TASK_TYPE, TASK_TYPE_IS_INTEGER);
        }
        // Rows can only be moved, because a NameRef owns its text through a unique_ptr.
        rows.push_back(std::move(row));
    }
    return ReadToTheEnd(*read, "kernel events");
}

void TakeKernels(std::vector<TaskRow>& rows, std::span<const CubeTimes> cubeTimes, std::vector<KernelRow>& kernels)
{
    for (TaskRow& row : rows) {
        if (!row.kernel) {
            continue;
        }
        // The span needs at least one map, and as many maps as parts were used in AddCubeRows.
        // With a single map the index is 0.
        const CubeTimes& part = cubeTimes[PartOf(static_cast<uint64_t>(row.taskId), cubeTimes.size())];
        const auto cube = part.find(row.taskId);
        // A task without any row of the two cube metrics is not reported as a kernel.
        if (cube == part.end()) {
            continue;
        }
        KernelRow kernel;
        // The names are moved out, so a second pass over the same rows would find text names
        // emptied. CollectFlows uses only fields left intact here and may run before or after.
        kernel.name = std::move(row.name);
        kernel.type = std::move(row.type);
        kernel.startTime = row.start;
        kernel.duration = row.duration;
        kernel.cubeTime = cube->second.Value();
        kernels.push_back(std::move(kernel));
    }
}

void CollectFlows(const std::vector<TaskRow>& rows, const LaunchesByConnection& launches,
                  std::vector<std::pair<uint64_t, HostLaunch>>& flows)
{
    for (const TaskRow& row : rows) {
        if (!row.launches) {
            continue;
        }
        // Tasks whose connection has no chosen operator add nothing. Repeated starts are all kept,
        // which leaves the choice among them to whoever fills the dictionary.
        if (const auto launch = launches.find(row.connection); launch != launches.end()) {
            flows.emplace_back(row.start, launch->second);
        }
    }
}

bool ReadTasks(Database& database, const TaskPassQuery& query, const CubeTimes& cubeTimes,
               const LaunchesByConnection& launches, std::vector<KernelRow>& kernels, FlowDictionary& flows)
{
    std::vector<TaskRow> rows;
    if (!ReadTaskRows(database, query, std::nullopt, rows)) {
        return false;
    }
    std::vector<std::pair<uint64_t, HostLaunch>> entries;
    CollectFlows(rows, launches, entries);
    // Entries are stored in table order, so the last one wins: of two tasks starting at 500 ns,
    // the launch of the second remains.
    for (const auto& [start, launch] : entries) {
        flows[start] = launch;
    }
    // At most one kernel per task with a cube time (more only for repeated COMPUTE_TASK_INFO rows).
    kernels.reserve(kernels.size() + cubeTimes.size());
    // The undivided map is passed as a span of one. The kernels come back with a null `launch`,
    // which is not set in this pass.
    TakeKernels(rows, std::span<const CubeTimes>(&cubeTimes, 1), kernels);
    return true;
}

}  // namespace Vorn::Module::Timeline::DbComputing
