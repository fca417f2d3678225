// The pipeline view of the parallel-strategy analysis (forward/backward phases, point-to-point
// operators, marker step phases, send/receive operators with their connection ids) and the
// byte-alignment data of the communication advisor, over a profiler database.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/TraceSqlPipeline.h"

namespace Vorn::Module::FullDb {

using Timeline::TraceQueryUtil;
using Communication::ByteAlignmentOperatorInfo;
using Communication::ByteAlignmentTaskInfo;
using Protocol::TraceSliceItem;
using Server::ServerLog;

namespace {

constexpr const char* STEP_TASK_INFO = "StepTaskInfo";
constexpr const char* ENUM_TRELL_TRANSPORT_TYPE = "ENUM_TRELL_TRANSPORT_TYPE";
constexpr const char* ENUM_TRELL_LINK_TYPE = "ENUM_TRELL_LINK_TYPE";
// OperatorNamesSql uses both this text and its length, so the compared substring keeps fitting
// when the prefix changes.
constexpr const char* COMMUNICATION_OP_PREFIX = "trellop";
// Must agree with the literal 'Memcpy' in OperatorTasksSql, which selects the tasks that are later
// sorted by this prefix.
constexpr std::string_view MEMCPY_TASK_PREFIX = "Memcpy";
constexpr const char* STEP_PHASE_THREAD = "FP/BP";

// Rebuilds this connection's temporary table of forward/backward pairs: the framework "op"
// calls linked through CONNECTION_IDS to a "fwdbwd" flow, every two calls of one flow a pair
// (the earlier one forward), numbered by forward start. The table is qualified: unqualified,
// the DROP would take a profiler table of that name when the connection has no temporary one.
constexpr const char* FWD_BWD_PAIRS_SCRIPT =
    "DROP TABLE IF EXISTS temp.tmpFwdbwdFlow;CREATE TEMPORARY TABLE tmpFwdbwdFlow AS with type as ( \n"
    "    SELECT id FROM ENUM_API_TYPE WHERE name = 'op' \n"
    "), flowCat as ( \n"
    "    SELECT connectionId \n"
    "    FROM connectionCats WHERE cat = 'fwdbwd' ORDER BY connectionId \n"
    "), flowTable as ( \n"
    "    SELECT ids.id as flowId, ids.connectionId as connectionId \n"
    "    FROM flowCat cats JOIN CONNECTION_IDS ids \n"
    "    ON cats.connectionId = ids.connectionId ORDER by ids.id ASC \n"
    "), apiTable as ( \n"
    "    SELECT CAST(startNs AS INTEGER) AS startNs, CAST(endNs AS INTEGER) AS endNs, connectionId FROM PYTORCH_API \n"
    "    WHERE connectionId IS NOT NULL AND type in type \n"
    "    ORDER BY connectionId \n"
    "), combined as ( \n"
    "    SELECT startNs, endNs, flow.connectionId FROM flowTable flow join apiTable api \n"
    "    ON flow.flowId = api.connectionId ORDER BY flow.connectionId ASC \n"
    "), flowsAscByFwd as (\n"
    "    SELECT s.startNs as fwdStart, s.endNs as fwdEnd, f.startNs as bwdStart, f.endNs as bwdEnd, \n"
    "    ROW_NUMBER() OVER (ORDER BY s.startNs) AS rowNum \n"
    "    FROM combined s JOIN combined f \n"
    "    ON s.connectionId = f.connectionId AND s.startNs < f.startNs \n"
    ") SELECT fwdStart, fwdEnd, bwdStart, bwdEnd, rowNum FROM flowsAscByFwd;";

// Three placeholders, in order: the offset subtracted from each start, then the lower and the
// upper bound. The bounds are compared with the stored times, not the shifted ones, and an
// operator must lie wholly inside them. Joining TASK on connection id and start time supplies the
// pid; an operator without such a task gives no row.
const std::string& PointToPointOperatorsSql()
{
    static const std::string sql =
        std::string("SELECT task.globalPid as pid, 0 as tid, op.startNs - ? as startTime, op.endNs - op.startNs as "
                    "duration, str.value as name FROM ") +
        TableName::COMMUNICATION_OP + " op JOIN " + TableName::STRING_IDS + " str ON op.opName = str.id JOIN " +
        TableName::TASK +
        " task ON op.connectionId = task.connectionId AND op.startNs = task.startNs WHERE (LOWER(str.value) like "
        "'trellop_send%' or LOWER(str.value) like 'trellop_receive%' or LOWER(str.value) like "
        "'trellop_batchsendrecv%') AND op.startNs >= ? AND op.endNs <= ? ORDER BY op.startNs ASC";
    return sql;
}

// The names of the communication operators (names beginning "trellop").
const std::string& OperatorNamesSql()
{
    static const std::string sql = [] {
        const std::string strings = TableName::STRING_IDS;
        const std::string operators = TableName::COMMUNICATION_OP;
        const std::string prefix = COMMUNICATION_OP_PREFIX;
        // Comparing a SUBSTR with = is case-sensitive, unlike the lower-cased matching of the
        // point-to-point query. A name comes back once per operator row, and the reader collapses
        // the repeats.
        return "SELECT " + strings + ".value FROM " + operators + " INNER JOIN " + strings + " ON " + operators +
               ".opName = " + strings + ".id WHERE SUBSTR(" + strings + ".value, 1, " +
               std::to_string(prefix.size()) + ") = '" + prefix + "'";
    }();
    return sql;
}

// Memory-copy and reduce tasks: operator name, task type, size, transport type, link type.
const std::string& OperatorTasksSql()
{
    // The five columns are read by position, so their order is fixed by
    // QueryByteAlignmentAnalyzerData. The inner joins drop a task whose name, type, transport or
    // link id has no entry in its lookup table. Only the two task kinds pass the filter, which
    // lets the reader treat whatever is not a memory copy as a reduce task.
    static const std::string sql = [] {
        const std::string tasks = TableName::COMMUNICATION_TASK_INFO;
        const std::string strings = TableName::STRING_IDS;
        const std::string transport = ENUM_TRELL_TRANSPORT_TYPE;
        const std::string link = ENUM_TRELL_LINK_TYPE;
        return "SELECT ID1.value, ID2.value, " + tasks + ".size, " + transport + ".name, " + link + ".name FROM " +
               tasks + " INNER JOIN " + strings + " AS ID1 ON " + tasks + ".name = ID1.id INNER JOIN " + strings +
               " AS ID2 ON " + tasks + ".taskType = ID2.id INNER JOIN " + transport + " ON " + tasks +
               ".transportType = " + transport + ".id INNER JOIN " + link + " ON " + tasks + ".linkType = " + link +
               ".id WHERE (SUBSTR(ID2.value, 1, 6) = 'Memcpy' OR SUBSTR(ID2.value, 1, 6) = 'Reduce')";
    }();
    return sql;
}

// Takes no parameters: every stored step is returned with its absolute times, ordered by start.
const std::string& StepPhasesSql()
{
    static const std::string sql = std::string("Select name, startNs, endNs, type from ") + STEP_TASK_INFO +
                                   " order by startNs";
    return sql;
}

// The texts may occur anywhere in the name, so a batched "sendrecv" operator is found through
// "send". There is no ordering and no time window, so callers get the matches in whatever order
// SQLite reads them.
const std::string& SendReceiveOperatorsSql()
{
    static const std::string sql =
        std::string("select str.value as name, op.startNs, op.endNs, op.opConnectionId from ") +
        TableName::COMMUNICATION_OP + " as op LEFT JOIN " + TableName::STRING_IDS +
        " as str ON str.id = op.opName WHERE LOWER(name) LIKE '%send%' OR LOWER(name) LIKE '%receive%'";
    return sql;
}

// The rows of `sql`; empty after logging `prepareFailure`, or `runFailure` with SQLite's message.
std::unique_ptr<SqliteResultSet> QueryRows(Database& database, const std::string& sql, const char* prepareFailure,
                                           const char* runFailure)
{
    const std::unique_ptr<SqliteStatement> statement = database.CreatePreparedStatement(sql);
    // Both failures reach the caller as a null pointer, which is distinct from a result set
    // without rows: the first is an error, the second a valid empty answer.
    if (!statement) {
        ServerLog::Error(prepareFailure);
        return nullptr;
    }
    std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error(runFailure, statement->GetErrorMessage());
    }
    return rows;
}

// An item of the stored span [startNs, endNs]; a span that ends before it starts lasts 0.
TraceSliceItem AbsoluteSpanItem(const SqliteResultSet& row)
{
    TraceSliceItem item;
    item.name = row.GetStringByName("name");
    item.startTime = TraceQueryUtil::NonNegative(row.GetInt64("startNs"));
    item.endTime = TraceQueryUtil::NonNegative(row.GetInt64("endNs"));
    // Comparing before subtracting means a span stored as 50 to 40 gets duration 0 and not a
    // negative or wrapped difference. Start and end themselves are kept as read.
    item.duration = item.endTime > item.startTime ? item.endTime - item.startTime : 0;
    return item;
}

}  // namespace

// ---- Pipeline view ----

bool DbTraceDataBase::QueryFwdBwdDataByFlow(const std::string& rankId, uint64_t timeOffset,
                                            const Timeline::TraceSql::TimeRange& range,
                                            std::vector<TraceSliceItem>& slices)
{
    // These are the tables the pairs script reads. Checking them first means a database without
    // one of them fails here, with the temporary table and `slices` untouched.
    if (!CheckTablesExist({TableName::PYTORCH_API, CONNECTION_CATS_TABLE, TableName::CONNECTION_IDS,
                           TableName::ENUM_API_TYPE})) {
        ServerLog::Error("Failed to check dependent table for query fwdbwd data in the DB scenario.");
        return false;
    }
    // The script and the query are one unit on this connection.
    const auto lock = LockPath();
    // The temporary table stays on the connection after the call, which is why the script begins
    // by dropping it. A flow whose calls start at 10, 30 and 50 gives the pairs 10-30, 10-50 and
    // 30-50; two calls with the same start give none.
    if (!ExecSql(FWD_BWD_PAIRS_SCRIPT)) {
        ServerLog::Error("Failed to create temp fwdbwd table in the DB scenario.");
        return false;
    }
    // SQLite resolves table names while preparing, so a query over the pairs can be prepared only
    // after the script has created their table.
    const std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(Timeline::TraceSql::FWD_BWD_PHASES_SQL);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query fwd/bwd data by flow in the DB scenario.");
        return false;
    }
    return Timeline::TraceSql::QueryFpBpData(statement.get(), rankId, timeOffset, range, slices);
}

bool DbTraceDataBase::QueryP2PCommunicationOpData(const std::string& rankId, uint64_t timeOffset,
                                                  const Timeline::TraceSql::TimeRange& range,
                                                  std::vector<TraceSliceItem>& slices)
{
    // There is no table check here; a missing table makes the preparation fail, and the call
    // returns false with `slices` unchanged.
    const std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(PointToPointOperatorsSql());
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query p2p communication op data in the DB scenario.");
        return false;
    }
    return Timeline::TraceSql::QueryP2POperatorData(statement.get(), rankId, timeOffset, range, slices);
}

bool DbTraceDataBase::QueryFwdBwdDataFromKvix(std::vector<TraceSliceItem>& slices)
{
    const std::unique_ptr<SqliteResultSet> rows =
        QueryRows(*this, StepPhasesSql(), "Failed to prepare sql for query fwd/bwd data from kvix in the DB scenario.",
                  "Failed to get result set for query fwd/bwd data from kvix.");
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        // Takes neither an offset nor a range, so these items carry absolute times, while the
        // point-to-point query subtracts the offset from its starts. A caller that mixes the two
        // has to allow for that.
        TraceSliceItem item = AbsoluteSpanItem(*rows);
        // The step's numeric type travels as decimal text in cname: type 2 becomes "2".
        item.cname = std::to_string(TraceQueryUtil::NonNegative(rows->GetInt64("type")));
        // Every step gets the same thread id, so all phases share one lane.
        item.threadId = STEP_PHASE_THREAD;
        slices.push_back(std::move(item));
    }
    return true;
}

bool DbTraceDataBase::QueryCommunicationOpsWithConnectionId(std::vector<TraceSliceItem>& slices)
{
    const std::unique_ptr<SqliteResultSet> rows = QueryRows(
        *this, SendReceiveOperatorsSql(),
        "Failed to prepare sql for query communication op data have connection id in the DB scenario.",
        "Failed to get result set for query communication op data have connection id in the DB scenario.");
    if (!rows) {
        return false;
    }
    while (rows->Next()) {
        TraceSliceItem item = AbsoluteSpanItem(*rows);
        // The type is worked out from the operator's name alone; no other column takes part.
        item.cname = Timeline::TraceSql::PointToPointType(item.name);
        // The connection id is the only value in the item that links it to other operators, and it
        // is passed on as text.
        item.extra = rows->GetStringByName("opConnectionId");
        slices.push_back(std::move(item));
    }
    return true;
}

// ---- Communication advisor ----

bool DbTraceDataBase::QueryByteAlignmentAnalyzerData(std::vector<ByteAlignmentOperatorInfo>& operators)
{
    // A task as delivered holds just its size, transport and link. The operator name and task type
    // are needed only to file it, so they are kept beside it and dropped afterwards. The field
    // order must match the braces that fill it below.
    struct TaskRow {
        std::string operatorName;
        std::string taskType;
        ByteAlignmentTaskInfo task;
    };
    std::vector<std::string> names;
    std::vector<TaskRow> taskRows;
    const std::unique_ptr<SqliteStatement> statement = CreateStatement();
    // Failures in here are logged and the call still returns true. If this preparation fails, both
    // lists stay empty and no operator is appended; if only the second one fails, the operators
    // are appended with empty task lists.
    if (!statement->Prepare(OperatorNamesSql())) {
        ServerLog::Error("Failed to prepare sql for query byte alignment analyzer large operator data. Error: ",
                         GetErrorMessage());
    } else {
        sqlite3_stmt* raw = statement->GetRawStatement();
        while (sqlite3_step(raw) == SQLITE_ROW) {
            names.push_back(GetColumnText(raw, firstColumnIndex));
        }
        if (!statement->Prepare(OperatorTasksSql())) {
            ServerLog::Error("Failed to prepare sql for query byte alignment analyzer small operator data. Error: ",
                             GetErrorMessage());
        } else {
            // The same statement object now holds another query, so the raw handle is fetched
            // again; the earlier one belonged to the names query.
            raw = statement->GetRawStatement();
            while (sqlite3_step(raw) == SQLITE_ROW) {
                const int32_t column = firstColumnIndex;
                // Offsets 0 to 4 follow the SELECT list of OperatorTasksSql: operator name, task
                // type, size, transport, link.
                taskRows.push_back({GetColumnText(raw, column), GetColumnText(raw, column + 1),
                                    {TraceQueryUtil::NonNegative(sqlite3_column_int64(raw, column + 2)),
                                     GetColumnText(raw, column + 3), GetColumnText(raw, column + 4)}});
            }
        }
    }
    // Keyed by name, so an operator that ran many times gets one entry, and the output comes in
    // name order.
    std::map<std::string, ByteAlignmentOperatorInfo> byName;
    for (const std::string& name : names) {
        // A repeated name overwrites its entry with an equally empty one. That is harmless only
        // because all names are entered before the first task is attached; in a combined loop it
        // would erase tasks already filed.
        byName[name] = ByteAlignmentOperatorInfo{name, {}, {}};
    }
    for (TaskRow& row : taskRows) {
        const auto entry = byName.find(row.operatorName);
        // Tasks are selected without regard to the operator prefix, so those of other operators
        // turn up here and are skipped.
        if (entry == byName.end()) {
            continue;
        }
        // The type is matched by its beginning, so any longer name starting with "Memcpy" goes to
        // the copies. The rest begin with "Reduce", as the query lets nothing else through.
        auto& list = row.taskType.starts_with(MEMCPY_TASK_PREFIX) ? entry->second.memcpyTasks
                                                                   : entry->second.reduceTasks;
        list.push_back(std::move(row.task));
    }
    for (auto& [name, info] : byName) {
        // The entries can be moved out because the map ends with this call. They are added behind
        // whatever `operators` already holds.
        operators.push_back(std::move(info));
    }
    return true;
}

}  // namespace Vorn::Module::FullDb
