/*
 * Builds and runs the SQL of each kind of events view lane: a base text, then window, filter and
 * order clauses, then the bound values. Placeholders are numbered by a running index on the
 * statement, so each query must bind in exactly the order in which its text places them. Most host
 * and device lanes share RunSimpleLane, unions over the four host tables share RunHostUnion, and
 * communication, stream and overlap lanes assemble their own texts. Some lanes report failure with
 * a null result and others throw DatabaseException, so callers must handle both.
 */
#include "modules/timeline/sql/TraceSqlEventsViewLanes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <type_traits>
#include <vector>

#include "common/StringUtil.h"
#include "database/DatabaseException.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"
#include "modules/timeline/repository/NpuInfoRepo.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "modules/timeline/sql/TextTraceSqlBuilder.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

using Protocol::EventsViewParams;

constexpr std::string_view HOST_NAME_COLUMN = "value";
// Qualified because the stream marker text joins STRING_IDS twice, as si and si2, and a bare
// "value" would be ambiguous there.
constexpr std::string_view DEVICE_NAME_COLUMN = "si.value";
// The same overlap test as the ordinary time clause, qualified with main because the KVIX_EVENTS
// table joined to TASK has startNs and endNs too. It keeps the same two placeholders, so it is
// bound in the same way.
constexpr const char* HARDWARE_WINDOW = "  AND main.endNs >= ? AND main.startNs <= ? ";
// A globalTid holds the process number in its upper 32 bits and the thread number in its lower 32.
// The SQL texts split it with a division by 4294967296 and the mask 0xFFFFFFFF.
constexpr int PROCESS_SHIFT = 32;

// The result columns of the communication lanes, which their filters may name.
constexpr std::array<std::string_view, 8> TRELL_COLUMNS{"id",    "name",      "start",    "duration",
                                                        "depth", "processId", "threadId", "threadName"};

// ---- Base texts ----

constexpr const char* KVIX_SQL =
    "SELECT kv.ROWID as id, value AS name, startNs AS start, (endNs - startNs) AS duration, (globalTid & 0xFFFFFFFF) "
    "AS tid, depth, globalTid as processId, domainId as threadId, (globalTid / 4294967296) AS pid FROM KVIX_EVENTS AS "
    "kv LEFT JOIN STRING_IDS AS si ON kv.message = si.id WHERE globalTid = ? ";
// PYTORCH_API keeps its times as text, which sorts after every number: its start is read as
// an integer so that it orders with the other tables' starts.
constexpr const char* PYTORCH_SQL =
    "SELECT pa.ROWID as id, value AS name, CAST(startNs AS INTEGER) AS start, (endNs - startNs) AS duration, "
    "(globalTid & 0xFFFFFFFF) AS tid, depth, globalTid as processId, 'pytorch' as threadId, (globalTid / 4294967296) AS pid FROM PYTORCH_API "
    "AS pa LEFT JOIN STRING_IDS AS si ON pa.name = si.id WHERE globalTid = ? ";
// This table gives no depth, so every row gets 0. The text ends without a blank, so whatever is
// appended must start with one, as the window, filter and order clauses do.
constexpr const char* OSRT_SQL =
    "SELECT osrt.ROWID AS id, value AS name, startNs AS start, (endNs - startNs) AS duration, (globalTid & "
    "0xFFFFFFFF) AS tid, 0 AS depth, globalTid AS processId, 'OSRT_API' AS threadId, (globalTid / 4294967296) AS pid "
    "FROM OSRT_API AS osrt LEFT JOIN STRING_IDS AS si ON osrt.name = si.id WHERE globalTid = ?";
// The shared head of three lanes, left without a WHERE so that each can add its own joins and
// conditions.
constexpr const char* VRAX_COLUMNS =
    "SELECT vx.ROWID as id, value AS name, startNs AS start, (endNs - startNs) AS duration, (globalTid & 0xFFFFFFFF) "
    "AS tid, depth, globalTid as processId, type as threadId, (globalTid / 4294967296) AS pid FROM VRAX_API AS vx LEFT "
    "JOIN STRING_IDS AS si ON vx.name = si.id ";
// The type is stored as a number, so it is joined to ENUM_API_TYPE to be chosen by name. The lane
// takes a single key, the globalTid.
constexpr const char* HOST_TRELL_WHERE =
    " LEFT JOIN ENUM_API_TYPE AS enum ON enum.id = vx.type WHERE globalTid = ? AND enum.name = 'trell' ";
constexpr const char* VRAX_WHERE =
    " LEFT JOIN ENUM_API_TYPE AS enum ON enum.id = vx.type WHERE globalTid = ? AND enum.name IN ('runtime', 'node', "
    "'model', 'brq') ";
// Compares the type number directly and so needs no join. Its two keys are bound as globalTid,
// then type.
constexpr const char* SUB_VRAX_WHERE = "WHERE globalTid = ? AND vx.type = ? ";

// The four parts of a host union; each ends in "WHERE <key> = ? ", the key written in.
constexpr std::array<const char*, 4> HOST_UNION_PARTS{
    "SELECT pa.ROWID as id, value AS name, CAST(startNs AS INTEGER) AS start, (endNs - startNs) AS duration, "
    "(globalTid & 0xFFFFFFFF) AS tid, (globalTid / 4294967296) AS pid, depth, globalTid as processId, 'pytorch' as "
    "threadId FROM "
    "PYTORCH_API AS pa LEFT JOIN STRING_IDS AS si ON pa.name = si.id WHERE ",
    " UNION SELECT vx.ROWID as id, value AS name, startNs AS start, (endNs - startNs) AS duration, (globalTid & "
    "0xFFFFFFFF) AS tid, (globalTid / 4294967296) AS pid, depth, globalTid as processId, type as threadId FROM "
    "VRAX_API AS vx LEFT JOIN STRING_IDS AS si ON vx.name = si.id WHERE ",
    " UNION SELECT kv.ROWID as id, value AS name, startNs AS start, (endNs - startNs) AS duration, (globalTid & "
    "0xFFFFFFFF) AS tid, (globalTid / 4294967296) AS pid, depth, globalTid as processId, domainId as threadId FROM "
    "KVIX_EVENTS AS kv LEFT JOIN STRING_IDS AS si ON kv.message = si.id WHERE ",
    " UNION SELECT osrt.ROWID as id, value AS name, startNs AS start, (endNs - startNs) AS duration, (globalTid & "
    "0xFFFFFFFF) AS tid, (globalTid / 4294967296) AS pid, 0 AS depth, globalTid as processId, 'OSRT_API' as threadId "
    "FROM OSRT_API AS osrt LEFT JOIN STRING_IDS AS si ON osrt.name = si.id WHERE ",
};

// The name is looked up from the first id that isn't NULL: compute task, schedule task, marker
// message, then task type. If CTI.name is NULL and schedule.name is 17, the row shows string 17.
// The LEFT JOINs keep tasks that match none of the side tables, and a task is repeated when
// several markers share its connectionId.
constexpr const char* HARDWARE_SQL =
    "SELECT main.ROWID as id, si.value AS name, main.startNs AS start, main.endNs - main.startNs as duration, "
    "'Stream '||streamId as threadName, main.depth, 'Zorbel Hardware' as processId, streamId as threadId  FROM TASK "
    "AS main LEFT JOIN COMPUTE_TASK_INFO AS CTI on CTI.globalTaskId = main.globalTaskId  LEFT JOIN "
    "COMMUNICATION_SCHEDULE_TASK_INFO schedule ON main.globalTaskId = schedule.globalTaskId  LEFT JOIN KVIX_EVENTS "
    "kvix ON main.connectionId = kvix.connectionId  LEFT JOIN STRING_IDS AS si ON si.id = coalesce(CTI.name, "
    "schedule.name, kvix.message, main.taskType) WHERE main.deviceId = ? ";
constexpr const char* CCU_SQL =
    "SELECT ccu.ROWID as id, si.value AS name, ccu.startNs AS start, ccu.endNs - ccu.startNs as duration, "
    "'communication' as threadName, 0 as depth, 'CCU' as processId, ccu.deviceId as threadId FROM CCU AS ccu LEFT "
    "JOIN STRING_IDS AS si ON si.id = ccu.name WHERE ccu.deviceId = ? ";
// The first half of the stream query. It leaves out the marker message as a source of names,
// because tasks tied to a marker are listed by the second half.
constexpr const char* STREAM_TASKS_SQL =
    "SELECT main.ROWID as id, si.value AS name, main.startNs AS start, main.endNs - main.startNs as duration, "
    "'Stream '||streamId as threadName, main.depth, 'Zorbel Hardware' as processId, streamId as threadId FROM TASK AS "
    "main  LEFT JOIN COMPUTE_TASK_INFO AS CTI on CTI.globalTaskId = main.globalTaskId  LEFT JOIN "
    "COMMUNICATION_SCHEDULE_TASK_INFO schedule ON main.globalTaskId = schedule.globalTaskId  LEFT JOIN STRING_IDS AS "
    "si ON si.id = coalesce(CTI.name, schedule.name, main.taskType) WHERE main.deviceId = ? ";
// The second half: tasks tied to a marker by connectionId, on lanes of their own. Stream 3 with
// domain 7 gets the key "3_7". The inner joins drop tasks without a marker or message text, while
// the outer join on si2 keeps markers whose domain has no name and shortens the title instead.
constexpr const char* STREAM_MARKERS_SQL =
    " UNION ALL SELECT main.ROWID as id, si.value AS name, main.startNs AS start, main.endNs - main.startNs as "
    "duration, 'Stream '|| streamId || ' KVIX' || (CASE WHEN si2.value IS NULL THEN '' ELSE ' domain ' || si2.value "
    "END) AS threadName, main.depth, 'Zorbel Hardware' as processId, streamId || '_' || domainId as threadId FROM TASK "
    "AS main  INNER JOIN KVIX_EVENTS kvix ON main.connectionId = kvix.connectionId  INNER JOIN STRING_IDS AS si ON "
    "si.id = kvix.message  LEFT JOIN STRING_IDS AS si2 ON kvix.domainId = si2.id WHERE main.deviceId = ? ";

// DENSE_RANK gives all rows of a group the same number, and taking 1 off starts the count at 0:
// groups a, a, b become 0, 0, 1. SQL applies WHERE before window functions, so the groups are
// numbered among the rows that pass the appended conditions. There is no WHERE at the end of this
// text, so the first condition has to bring it.
constexpr const char* TRELL_RANK_SQL =
    "with sub as (select COMMUNICATION_OP.ROWID, startNs, endNs, endNs-startNs as duration, si.value as name, "
    "groupName from COMMUNICATION_OP LEFT JOIN STRING_IDS AS si ON si.id = opName) select ROWID as id, name, startNs "
    "as start, duration, 0 as depth, 'TRELL' as processId, groupName||'group' as threadId, 'Group '||((DENSE_RANK() "
    "OVER (ORDER BY groupName)) - 1)||' Communication' AS threadName from sub ";
// The device placeholder stands inside the subquery, ahead of everything appended, so the device
// id is bound first.
constexpr const char* TRELL_DEVICE_SQL =
    "with sub as (select COMMUNICATION_OP.ROWID, startNs, endNs, endNs-startNs as duration, si.value as "
    "name,groupName from COMMUNICATION_OP LEFT JOIN STRING_IDS AS si ON si.id = opName where deviceId = ?) select "
    "ROWID as id, name, startNs as start, duration, 0 as depth, 'TRELL' as processId, groupName||'group' as threadId, "
    "'Group '||((DENSE_RANK() OVER (ORDER BY groupName)) - 1)||' Communication' AS threadName from sub ";
// The title is passed in here because a rank taken over the rows of one group would make each of
// them "Group 0". The text already has a WHERE, so further conditions start with AND.
constexpr const char* TRELL_GROUP_RANK_SQL =
    "with sub as (select COMMUNICATION_OP.ROWID, startNs, endNs, endNs-startNs as duration, si.value as name, "
    "groupName from COMMUNICATION_OP LEFT JOIN STRING_IDS AS si ON si.id = opName) select ROWID as id, name, startNs "
    "as start, duration, 0 as depth, 'TRELL' as processId, groupName||'group' as threadId, ? AS threadName from sub "
    "WHERE groupName||'group' = ? ";
// Binds in text order: device id in the subquery, then the title in the select list, then the lane
// key.
constexpr const char* TRELL_GROUP_DEVICE_SQL =
    "with sub as (select COMMUNICATION_OP.ROWID, startNs, endNs, endNs-startNs as duration, si.value as "
    "name,groupName from COMMUNICATION_OP LEFT JOIN STRING_IDS AS si ON si.id = opName where deviceId = ?) select "
    "ROWID as id, name, startNs as start, duration, 0 as depth, 'TRELL' as processId, groupName||'group' as threadId, "
    "? AS threadName from sub WHERE groupName||'group' = ? ";

// The type code serves as name, title and lane key at once. It is turned into a display name only
// after the page has been cut.
constexpr const char* OVERLAP_SQL =
    "select OVERLAP_ANALYSIS.ROWID as id, type AS name, startNs as start, endNs - startNs as duration, type AS "
    "threadName, 0 as depth, 'OVERLAP_ANALYSIS' as processId, type as threadId from OVERLAP_ANALYSIS where deviceId = "
    "? ";
constexpr const char* OVERLAP_TYPE_SQL =
    "select OVERLAP_ANALYSIS.ROWID as id, type AS name, startNs as start, endNs - startNs as duration, type AS "
    "threadName, 0 as depth, 'OVERLAP_ANALYSIS' as processId, type as threadId from OVERLAP_ANALYSIS where deviceId = "
    "? AND type = ? ";

// ---- Binding at the running index ----

void BindText(SqliteStatement& statement, std::string_view text)
{
    // Taking an index also advances it, so the order of the calls alone decides which placeholder
    // gets the value.
    statement.BindText(statement.TakeNextParamIndex(), text);
}

void BindNumber(SqliteStatement& statement, uint64_t value)
{
    statement.BindUint64(statement.TakeNextParamIndex(), value);
}

// Looks at the clause rather than the request times, so that the values bound always agree with
// the text that was built.
bool HasWindow(const EventsViewQueryContext& context)
{
    return !context.timeClause.empty();
}

// Window start and end, absolute; only when the statement has a window condition.
void BindWindow(SqliteStatement& statement, const EventsViewParams& params, const EventsViewQueryContext& context)
{
    if (HasWindow(context)) {
        BindRequestWindow(statement, params.startTime, params.endTime, context.minTimestamp);
    }
}

// One value for each filter, in the order in which the conditions were written. "Mat" becomes
// "%Mat%" and, with lower() on both sides, finds "matmul". A % or _ typed in the filter acts as a
// wildcard.
void BindFilters(SqliteStatement& statement, const EventsViewParams& params)
{
    for (const Protocol::ColumnFilter& filter : params.filterCondition) {
        BindText(statement, "%" + filter.value + "%");
    }
}

// Prepares and rewinds; false when the text does not prepare.
bool PrepareLane(SqliteStatement& statement, const std::string& sql)
{
    if (!statement.Prepare(sql)) {
        return false;
    }
    statement.Reset();
    return true;
}

// The common shape: base + time clause + name conditions + order; binds the keys, the
// window and the filters. Nothing when the statement is missing (logged) or the text does
// not prepare.
LaneRows RunSimpleLane(SqliteStatement* statement, const EventsViewParams& params,
                       const EventsViewQueryContext& context, const char* failureText, std::string sql,
                       std::string_view nameColumn, std::initializer_list<std::string_view> keys,
                       std::string_view timeClause)
{
    if (statement == nullptr) {
        Server::ServerLog::Error(failureText);
        return nullptr;
    }
    // The clause is passed apart from the context so that a lane can use a qualified form.
    // BindWindow still checks the context, so both must be empty or both present.
    sql += timeClause;
    // The result needs no check: a filter is refused only when no override column is given, and
    // the callers here always give one.
    AppendNameFilters(sql, nameColumn, params);
    sql += context.orderClause;
    if (!PrepareLane(*statement, sql)) {
        return nullptr;
    }
    // Keys come first because their placeholders are in the base text, ahead of the window and the
    // filters.
    for (const std::string_view key : keys) {
        BindText(*statement, key);
    }
    BindWindow(*statement, params, context);
    BindFilters(*statement, params);
    return statement->ExecuteQuery();
}

LaneRows RunHostLane(SqliteStatement* statement, const EventsViewParams& params,
                     const EventsViewQueryContext& context, const char* failureText, std::string sql,
                     std::initializer_list<std::string_view> keys)
{
    return RunSimpleLane(statement, params, context, failureText, std::move(sql), HOST_NAME_COLUMN, keys,
                         context.timeClause);
}

// "4294967296" -> 1; anything that is not an unsigned 64-bit decimal number -> 0.
uint64_t ProcessNumber(const std::string& pid)
{
    uint64_t globalTid = 0;
    const char* end = pid.data() + pid.size();
    const auto [stop, error] = std::from_chars(pid.data(), end, globalTid);
    // The whole text must be consumed, so "12x" is refused like an empty or overflowing number.
    if (pid.empty() || error != std::errc() || stop != end) {
        return 0;
    }
    // For example, 8589934597 is 2 x 4294967296 + 5 and gives process 2.
    return globalTid >> PROCESS_SHIFT;
}

// Four parts, each with its own window and name conditions, then one order for the union.
template <typename Key>
LaneRows RunHostUnion(SqliteStatement* statement, const EventsViewParams& params,
                      const EventsViewQueryContext& context, const char* failureText, std::string_view keyCondition,
                      const Key& key)
{
    if (statement == nullptr) {
        Server::ServerLog::Error(failureText);
        return nullptr;
    }
    std::string sql;
    // Conditions are repeated inside each part because a WHERE belongs to one select of a union,
    // not to the union as a whole.
    for (const char* part : HOST_UNION_PARTS) {
        sql += part;
        sql += keyCondition;
        sql += context.timeClause;
        AppendNameFilters(sql, HOST_NAME_COLUMN, params);
    }
    // The order clause stands once, after the last part, and sorts the combined rows. UNION pairs
    // columns by position, so the parts must keep the same column order, and it merges rows that
    // are equal in every column.
    sql += context.orderClause;
    if (!PrepareLane(*statement, sql)) {
        return nullptr;
    }
    // Each part repeats its own placeholders. With a window and one filter that makes 1 + 2 + 1 =
    // 4 values for each part and 16 in all.
    for (size_t part = 0; part < HOST_UNION_PARTS.size(); ++part) {
        // The key keeps its type. The process condition compares pid, an alias for a computed
        // number, and SQLite applies no column affinity to such an expression, so a text key would
        // not equal it.
        if constexpr (std::is_integral_v<Key>) {
            BindNumber(*statement, key);
        } else {
            BindText(*statement, key);
        }
        BindWindow(*statement, params, context);
        BindFilters(*statement, params);
    }
    return statement->ExecuteQuery();
}

bool HasThreadKeys(const EventsViewParams& params)
{
    return !params.tid.empty() || !params.threadName.empty();
}

// " WHERE lower("name") LIKE lower(?) AND endNs >= ? AND startNs <= ?": the filters on
// their own columns, then the window; false when a filter names another column.
bool AppendTrellConditions(std::string& sql, const EventsViewParams& params, bool window)
{
    std::vector<std::string> conditions;
    for (const Protocol::ColumnFilter& filter : params.filterCondition) {
        // The column name goes into the SQL text, so it has to be one of the listed result
        // columns. Conditions are collected first, which leaves sql unchanged when a filter is
        // refused.
        if (std::find(TRELL_COLUMNS.begin(), TRELL_COLUMNS.end(), filter.columnName) == TRELL_COLUMNS.end()) {
            SqlText::LogRefusedParam("filter");
            return false;
        }
        conditions.push_back("lower(" + QuoteIdentifier(filter.columnName) + ") LIKE lower(?)");
    }
    // The window comes after the filters here, unlike in the other lanes, so callers must bind the
    // filter values first.
    if (window) {
        conditions.emplace_back("endNs >= ?");
        conditions.emplace_back("startNs <= ?");
    }
    for (size_t i = 0; i < conditions.size(); ++i) {
        // The base texts used with this end without a WHERE, so the first condition opens it: one
        // filter and a window give WHERE, AND, AND.
        sql += i == 0 ? " WHERE " : " AND ";
        sql += conditions[i];
    }
    return true;
}

LaneRows RunOverlapLane(SqliteStatement* statement, const EventsViewParams& params,
                        const EventsViewQueryContext& context, std::string sql, bool byType)
{
    sql += context.timeClause;
    // Only the device, the type and the window are bound below, so whatever this call adds must
    // bring no placeholder of its own.
    sql = TextTraceSqlBuilder::AppendOverlapCategoryFilter(params, std::move(sql));
    sql += context.orderClause;
    PrepareOrThrow(statement, sql);
    BindText(*statement, context.deviceId);
    if (byType) {
        BindText(*statement, params.tid);
    }
    BindWindow(*statement, params, context);
    LaneRows rows = statement->ExecuteQuery();
    // Overlap lanes throw where most others return null, so a failure here reaches the caller's
    // exception handler.
    if (!rows) {
        throw DatabaseException("Failed to ExecuteQuery.");
    }
    return rows;
}

}  // namespace

// Writes one condition for each filter in one of two ways. With an override, every filter searches
// that column whatever column it names; without one, each filter searches its own column, which
// must be in the list. An override of si.value adds " AND lower(si.value) LIKE lower(?) ". The
// text must already hold a WHERE, and BindFilters has to supply the values in the same order.
bool AppendNameFilters(std::string& sql, std::string_view columnOverride, const EventsViewParams& params,
                       SqlText::ColumnNames columns)
{
    std::string conditions;
    for (const Protocol::ColumnFilter& filter : params.filterCondition) {
        conditions += " AND lower(";
        if (!columnOverride.empty()) {
            conditions += columnOverride;
        } else if (std::find(columns.begin(), columns.end(), filter.columnName) != columns.end()) {
            conditions += QuoteIdentifier(filter.columnName);
        } else {
            // The conditions collected so far are dropped, so the caller's text stays as it was.
            SqlText::LogRefusedParam("filter");
            return false;
        }
        conditions += ") LIKE lower(?) ";
    }
    sql += conditions;
    return true;
}

// ---- Host lanes ----

LaneRows QueryKvixEvents(SqliteStatement* statement, const EventsViewParams& params,
                         const EventsViewQueryContext& context)
{
    // In the host lanes params.pid carries the whole globalTid, not just the process number.
    return RunHostLane(statement, params, context, "Query events view for KVIX failed to prepare sql.", KVIX_SQL,
                       {params.pid});
}

LaneRows QueryPytorchApiEvents(SqliteStatement* statement, const EventsViewParams& params,
                               const EventsViewQueryContext& context)
{
    return RunHostLane(statement, params, context, "Query events view for pytorch failed to prepare sql.",
                       PYTORCH_SQL, {params.pid});
}

LaneRows QueryOsrtEvents(SqliteStatement* statement, const EventsViewParams& params,
                         const EventsViewQueryContext& context)
{
    return RunHostLane(statement, params, context, "Query events view for sub OSRT failed to prepare sql.", OSRT_SQL,
                       {params.pid});
}

// Reads the same table as the other VRAX lanes, cut down to one API type.
LaneRows QueryHostTrellEvents(SqliteStatement* statement, const EventsViewParams& params,
                              const EventsViewQueryContext& context)
{
    return RunHostLane(statement, params, context, "Query events view for host trell failed to prepare sql.",
                       std::string(VRAX_COLUMNS) + HOST_TRELL_WHERE, {params.pid});
}

LaneRows QueryVraxEvents(SqliteStatement* statement, const EventsViewParams& params,
                         const EventsViewQueryContext& context)
{
    return RunHostLane(statement, params, context, "Query events view for vrax failed to prepare sql.",
                       std::string(VRAX_COLUMNS) + VRAX_WHERE, {params.pid});
}

LaneRows QuerySubVraxEvents(SqliteStatement* statement, const EventsViewParams& params,
                            const EventsViewQueryContext& context)
{
    // The key order follows SUB_VRAX_WHERE: globalTid, then type.
    return RunHostLane(statement, params, context, "Query events view for sub vrax failed to prepare sql.",
                       std::string(VRAX_COLUMNS) + SUB_VRAX_WHERE, {params.pid, params.tid});
}

// The kind alone doesn't settle the query, so the prefix of the process name does. A "Thread"
// process shows either everything on the thread or its trell calls; a "VRAX" process shows one API
// type when a thread key is given, and the four listed types otherwise.
LaneRows QueryVraxApiLaneEvents(SqliteStatement* statement, const EventsViewParams& params,
                                const EventsViewQueryContext& context)
{
    const EventsViewQueryContext own = context;
    if (params.processName.starts_with("Thread")) {
        if (params.threadName.empty()) {
            return QueryThreadEvents(statement, params, own);
        }
        if (params.threadName == "trell") {
            return QueryHostTrellEvents(statement, params, own);
        }
        // Any other thread name has no query. The null result makes QueryEventsViewDb log an error
        // and answer false.
        return nullptr;
    }
    if (params.processName.starts_with("VRAX")) {
        return HasThreadKeys(params) ? QuerySubVraxEvents(statement, params, own)
                                     : QueryVraxEvents(statement, params, own);
    }
    return nullptr;
}

// ---- Host unions ----

LaneRows QueryThreadEvents(SqliteStatement* statement, const EventsViewParams& params,
                           const EventsViewQueryContext& context)
{
    // Selects one thread by its full globalTid, which is passed on as text.
    return RunHostUnion(statement, params, context, "Query events view for thread failed to prepare sql.",
                        "globalTid = ? ", params.pid);
}

LaneRows QueryProcessEvents(SqliteStatement* statement, const EventsViewParams& params,
                            const EventsViewQueryContext& context)
{
    // Selects all threads of a process, so the packed id is first reduced to its process number.
    // An unreadable id becomes 0 and is searched for as process 0.
    return RunHostUnion(statement, params, context, "Query events view for process failed to prepare sql.",
                        "pid = ? ", ProcessNumber(params.pid));
}

// ---- Device lanes ----

LaneRows QueryHardwareEvents(SqliteStatement* statement, const EventsViewParams& params,
                             const EventsViewQueryContext& context)
{
    return RunSimpleLane(statement, params, context, "Query events view for hardware failed to prepare sql.",
                         HARDWARE_SQL, DEVICE_NAME_COLUMN, {context.deviceId},
                         HasWindow(context) ? HARDWARE_WINDOW : "");
}

LaneRows QueryCcuEvents(SqliteStatement* statement, const EventsViewParams& params,
                        const EventsViewQueryContext& context)
{
    // The plain window clause is enough here: the one joined table, STRING_IDS, has no times to
    // confuse it with.
    return RunSimpleLane(statement, params, context, "Query events view for CCU failed to prepare sql.", CCU_SQL,
                         DEVICE_NAME_COLUMN, {context.deviceId}, context.timeClause);
}

// Each half holds, in this order, the device, the optional window, the lane list and the filters;
// QueryHardwareStreamEvents binds the same sequence twice. The window is decided from the request
// times, by the same test that is used when binding.
std::string BuildHardwareStreamEventsSql(const EventsViewParams& params, std::string_view orderClause)
{
    const bool window = SqlText::HasWindow(params.startTime, params.endTime);
    const std::string windowText = window ? HARDWARE_WINDOW : "";
    const std::string list = StringUtil::MakePlaceholders(params.threadIdList.size());
    // The full list goes into both halves, and each entry fits only one of them. "3" matches a
    // stream number here and never a marker key, while "3_7" matches only the marker half. The NOT
    // IN keeps tasks tied to a marker out of the plain stream lanes.
    std::string sql = STREAM_TASKS_SQL + windowText + " AND main.connectionId NOT IN (SELECT connectionId FROM "
                      "KVIX_EVENTS) AND main.streamId IN ( " + list + " ) ";
    AppendNameFilters(sql, DEVICE_NAME_COLUMN, params);
    sql += STREAM_MARKERS_SQL + windowText + "AND main.streamId || '_' || kvix.domainId IN ( " + list + " ) ";
    AppendNameFilters(sql, DEVICE_NAME_COLUMN, params);
    // Written after the last half, the order applies to the rows of both.
    sql += orderClause;
    return sql;
}

LaneRows QueryHardwareStreamEvents(SqliteStatement* statement, const EventsViewParams& params,
                                   const EventsViewQueryContext& context)
{
    if (statement == nullptr) {
        throw DatabaseException("Failed to prepare sql.");
    }
    // When the text does not prepare, binding is skipped but ExecuteQuery is still called, and a
    // null result from it becomes the exception.
    if (PrepareLane(*statement, BuildHardwareStreamEventsSql(params, context.orderClause))) {
        // One pass for each half. Two streams, a window and one filter make 1 + 2 + 2 + 1 = 6
        // values for a half and 12 in all.
        for (int part = 0; part < 2; ++part) {
            BindText(*statement, context.deviceId);
            if (SqlText::HasWindow(params.startTime, params.endTime)) {
                BindRequestWindow(*statement, params.startTime, params.endTime, context.minTimestamp);
            }
            for (const std::string& stream : params.threadIdList) {
                BindText(*statement, stream);
            }
            BindFilters(*statement, params);
        }
    }
    LaneRows rows = statement->ExecuteQuery();
    if (!rows) {
        throw DatabaseException("Failed to ExecuteQuery.");
    }
    return rows;
}

// ---- Communication lanes ----

LaneRows QueryTrellEvents(SqliteStatement* statement, const EventsViewParams& params,
                          const EventsViewQueryContext& context)
{
    const bool singleNpu = HasSingleNpu(params.rankId);
    if (statement == nullptr) {
        Server::ServerLog::Error(singleNpu ? "Query events view for rank trell failed to prepare sql."
                                           : "Query events view for device trell failed to prepare sql.");
        return nullptr;
    }
    const bool window = SqlText::HasWindow(params.startTime, params.endTime);
    // The choice of text also decides the binding below: the rank form has no device condition, so
    // the device id may be bound only for the other form.
    std::string sql = singleNpu ? TRELL_RANK_SQL : TRELL_DEVICE_SQL;
    // A refused filter ends the call before the statement is prepared.
    if (!AppendTrellConditions(sql, params, window)) {
        return nullptr;
    }
    sql += context.orderClause;
    if (!PrepareLane(*statement, sql)) {
        return nullptr;
    }
    if (!singleNpu) {
        BindText(*statement, context.deviceId);
    }
    // Filters go before the window because AppendTrellConditions writes them in that order.
    BindFilters(*statement, params);
    if (window) {
        BindRequestWindow(*statement, params.startTime, params.endTime, context.minTimestamp);
    }
    return statement->ExecuteQuery();
}

LaneRows QueryTrellGroupEvents(SqliteStatement* statement, const EventsViewParams& params,
                               const EventsViewQueryContext& context)
{
    const bool singleNpu = HasSingleNpu(params.rankId);
    if (statement == nullptr) {
        Server::ServerLog::Error(singleNpu ? "Query events view for rank group failed to prepare sql."
                                           : "Query events view for group failed to prepare sql.");
        return nullptr;
    }
    std::string sql = singleNpu ? TRELL_GROUP_RANK_SQL : TRELL_GROUP_DEVICE_SQL;
    // The subquery passes startNs and endNs through under their own names, which lets the plain
    // window clause work on its rows.
    sql += context.timeClause;
    // The empty override makes each filter search the column it names, and a column outside
    // TRELL_COLUMNS ends the query. Unlike in QueryTrellEvents, the filters come after the window.
    if (!AppendNameFilters(sql, {}, params, TRELL_COLUMNS)) {
        return nullptr;
    }
    sql += context.orderClause;
    if (!PrepareLane(*statement, sql)) {
        return nullptr;
    }
    if (!singleNpu) {
        BindText(*statement, context.deviceId);
    }
    // The title comes before the key because its placeholder is in the select list, ahead of the
    // WHERE. Swapping the two would search for the title as a lane key.
    BindText(*statement, params.threadName);
    BindText(*statement, params.tid);
    BindWindow(*statement, params, context);
    BindFilters(*statement, params);
    return statement->ExecuteQuery();
}

// ---- Overlap lanes ----

LaneRows QueryOverlapEvents(SqliteStatement* statement, const EventsViewParams& params,
                            const EventsViewQueryContext& context)
{
    // The flag must agree with the text: false here, because OVERLAP_SQL has only the device
    // placeholder.
    return RunOverlapLane(statement, params, context, OVERLAP_SQL, false);
}

LaneRows QueryOverlapTypeEvents(SqliteStatement* statement, const EventsViewParams& params,
                                const EventsViewQueryContext& context)
{
    // True adds params.tid as the second key, for the type placeholder that follows the device in
    // this text.
    return RunOverlapLane(statement, params, context, OVERLAP_TYPE_SQL, true);
}

}  // namespace Vorn::Module::Timeline::TraceSql
