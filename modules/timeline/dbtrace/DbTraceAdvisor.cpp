// The advice queries over a profiler database: optimizer calls, AI CPU operators,
// operator-library launches, affinity API calls, fusible operator runs and single-operator
// dispatch. Statement texts come from the timeline's statement builders where one exists.

#include <array>
#include <functional>
#include <string_view>
#include <utility>

#include "common/NumberUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceKernel.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/sql/AffinityCallScan.h"
#include "modules/timeline/sql/AnalysisSqlBuilder.h"
#include "modules/timeline/sql/FusionRunScan.h"
#include "modules/timeline/sql/FusionSqlBuilder.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/sql/TraceSqlTopLevel.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

// The result columns a request may order the dispatch rows by.
constexpr std::array<std::string_view, 7> DISPATCH_COLUMNS = {"id",  "name", "startTime", "duration",
                                                              "pid", "tid",  "depth"};

// The log lines of one query: when its statement cannot be made, and when it gives no rows
// to read.
struct QueryMessages {
    // Logged when CreatePreparedStatement gives no statement; resultFailure below it is logged
    // when the prepared statement gives no result set, with the statement's error text as an
    // argument.
    const char* prepareFailure;
    const char* resultFailure;
    // When true, the database's error text is passed along with prepareFailure. Initialisers that
    // list just the two texts keep it false.
    bool prepareFailureNamesConnectionError = false;
};

// Carries the ordering and the window to the statement builders. The device, page and time offset
// are left out, because they reach the statements as bound values.
Timeline::AdviceSqlParams ToSqlParams(const Advisor::AdvisorQueryParams& params)
{
    return {params.orderBy, params.order, params.startTime, params.endTime};
}

// The rank's device as the profiler tables number it; a text that is no 32-bit number gives 0.
int32_t DeviceNumber(const Advisor::AdvisorQueryParams& params)
{
    return StringUtil::StringToInt<int32_t>(params.deviceId);
}

// Binds the two leading placeholders of the device operator statements, the offset first and the
// device second. TakeNextParamIndex hands out the positions, so the order of the calls is the
// order of the placeholders, and this must run before BindWindow.
void BindOffsetAndDevice(SqliteStatement& statement, const Advisor::AdvisorQueryParams& params, uint64_t timeOffset)
{
    statement.BindUint64(statement.TakeNextParamIndex(), timeOffset);
    statement.BindInt(statement.TakeNextParamIndex(), DeviceNumber(params));
}

// The window's absolute bounds, only when its ends differ (as the statements are written).
void BindWindow(SqliteStatement& statement, const Advisor::AdvisorQueryParams& params, uint64_t timeOffset)
{
    // This has to agree with the choice made when the statement text was built. If the text lacks
    // the window but the bounds are bound, the values that follow, such as a threshold or a page
    // size, land on the wrong placeholders.
    if (Timeline::SqlText::HasWindow(params.startTime, params.endTime)) {
        // Request times count from the offset while the tables hold absolute times, so a start of
        // 100 with an offset of 1000 is bound as 1100. The start goes first, to match the end-time
        // comparison that comes first in DispatchSql's window.
        statement.BindUint64(statement.TakeNextParamIndex(), params.startTime + timeOffset);
        statement.BindUint64(statement.TakeNextParamIndex(), params.endTime + timeOffset);
    }
}

// Depth columns read as non-negative 32-bit numbers.
int32_t ClampDepth(uint64_t depth)
{
    // The comparison is made in 64 bits before the cast, so 2147483648 becomes 2147483647 instead
    // of turning negative.
    return depth > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(depth);
}

// The statement has to name a result column "depth"; the readers below share this so that their
// depths are limited in the same way.
int32_t ReadDepth(const SqliteResultSet& row)
{
    return ClampDepth(row.GetUint64("depth"));
}

// The columns every operator query selects.
Protocol::AdvisorOpItem ReadOpItem(const SqliteResultSet& row)
{
    // The names used here are a contract with the statements: each one read through this function
    // must alias its columns as id, name, startTime, duration, pid, tid and depth. DispatchSql
    // shows the pattern, with startTime already reduced by the offset.
    Protocol::AdvisorOpItem item;
    item.id = row.GetStringByName("id");
    item.name = row.GetStringByName("name");
    item.startTime = row.GetUint64("startTime");
    item.duration = row.GetUint64("duration");
    item.pid = row.GetStringByName("pid");
    item.tid = row.GetStringByName("tid");
    // The field is 64 bits wide, but the value passes through ReadDepth first, so it stays within
    // 0 to INT32_MAX.
    item.depth = static_cast<uint64_t>(ReadDepth(row));
    return item;
}

// Prepares `sql`, lets `bind` bind it, and hands every row to `readRow` until the rows end
// (a step that fails ends them too). False, after the query's log line, when the statement
// cannot be made or gives no rows to read.
bool RunAdviceQuery(Database& database, const std::string& sql, const QueryMessages& messages,
                    const std::function<void(SqliteStatement&)>& bind,
                    const std::function<void(const SqliteResultSet&)>& readRow)
{
    // The statement is declared before the rows, so on return the rows are destroyed first, while
    // the statement they read from still exists.
    const std::unique_ptr<SqliteStatement> statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        if (messages.prepareFailureNamesConnectionError) {
            ServerLog::Error(messages.prepareFailure, database.GetErrorMessage());
        } else {
            ServerLog::Error(messages.prepareFailure);
        }
        return false;
    }
    // Binding comes between preparing and executing. The callback runs once and must fill the
    // placeholders in the order of the text.
    bind(*statement);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error(messages.resultFailure, statement->GetErrorMessage());
        return false;
    }
    // A result without rows is still a success: readRow is not called and the answer is true.
    // Callers therefore tell "nothing found" from "failed" by the return value, not by an empty
    // output.
    while (rows->Next()) {
        readRow(*rows);
    }
    return true;
}

// Turns the scan's rows into protocol items and appends them, keeping what the result already
// holds. The rank id is passed in and given to each item.
void AppendFusionRows(const std::string& rankId, const Timeline::FusionScanAnswer& answer,
                      Protocol::FusibleOperatorResult& result)
{
    for (const Timeline::FusionMatchRow& row : answer.rows) {
        result.data.push_back(Timeline::ToFusibleOperatorItem(row, rankId));
    }
    // As the statement's rows carry it: only a page with rows tells the number of all matches.
    if (!answer.rows.empty()) {
        // A page beyond the last match has no rows, so result.count keeps the value it had before
        // the call, just as it does when the statement returns no rows.
        result.count = answer.total;
    }
}

std::string DispatchSql(const Advisor::AdvisorQueryParams& params)
{
    // The first placeholder is the time offset, taken from startNs to make the start relative; the
    // window's two placeholders follow if there is a window. The pid column carries the global
    // thread id and tid carries the API type.
    std::string sql = "SELECT  ca.ROWID as id,   s.value as name,   ca.startNs - ? as startTime,   (ca.endNs - "
                      "ca.startNs) as duration,   ca.globalTid as pid,   ca.type as tid,   ca.depth as depth FROM ";
    // Both joins are inner, so a call whose type or name id has no matching row drops out. The
    // pattern's leading % accepts any text before the operator call's name, so prefixed names
    // match too.
    sql += std::string(TableName::VRAX_API) + " ca JOIN " + TableName::ENUM_API_TYPE + " enum ON ca.type = enum.id JOIN " +
           TableName::STRING_IDS + " s ON ca.name = s.id WHERE s.value LIKE '%brqopCompileAndExecute' ";
    // Keeps calls that overlap the window, not just those inside it. For a window of 100 to 200, a
    // call from 50 to 120 stays and one that starts at 201 does not.
    Timeline::SqlText::AppendWindow(sql, params.startTime, params.endTime, " AND ca.endNs >= ? AND ca.startNs <= ? ");
    // A column name cannot be bound as a parameter, so the order column goes into the text and is
    // checked against DISPATCH_COLUMNS. When the helper refuses the order, the result is an empty
    // text and not an unordered statement.
    if (!Timeline::SqlText::AppendAdviceOrder(sql, ToSqlParams(params), DISPATCH_COLUMNS)) {
        return {};
    }
    return sql;
}

}  // namespace

// Appends the matching optimizer calls to slices. The optimizer list goes into the statement
// builder, so the values bound here are just the offset and the window.
bool DbTraceDataBase::QueryAffinityOptimizer(const Advisor::AdvisorQueryParams& params,
                                             const std::string& optimizerList,
                                             std::vector<Protocol::TraceSliceItem>& slices, uint64_t timeOffset)
{
    // Tested first so that a database without this table gives a warning and false, and does not
    // reach the error logged for a failed prepare.
    if (!CheckTableExist(TableName::PYTORCH_API)) {
        ServerLog::Warn("The PYTORCH_API table isn't exist.");
        return false;
    }
    // The closing true adds the database's error text to the prepare failure; the other queries
    // here leave it out.
    const QueryMessages messages{"Fail to prepare sql for Query Affinity Optimizer by DB.",
                                 "Failed to get result set for Query Affinity Optimizer by DB.", true};
    return RunAdviceQuery(
        *this, Timeline::AnalysisSqlBuilder::BuildDbAffinityOptimizerSql(optimizerList, ToSqlParams(params)), messages,
        [&](SqliteStatement& statement) {
            // This statement is not filtered by device, so a single offset comes before the window
            // and BindOffsetAndDevice does not fit.
            statement.BindUint64(statement.TakeNextParamIndex(), timeOffset);
            BindWindow(statement, params, timeOffset);
        },
        [&slices](const SqliteResultSet& row) {
            Protocol::TraceSliceItem slice;
            slice.id = row.GetStringByName("id");
            slice.startTime = row.GetUint64("startTime");
            slice.name = row.GetStringByName("originOptimizer");
            slice.duration = row.GetUint64("duration");
            slice.threadId = row.GetStringByName("tid");
            slice.processId = row.GetStringByName("pid");
            slice.depth = ReadDepth(row);
            slices.push_back(std::move(slice));
        });
}

// Appends AI CPU tasks to ops. The listed types and the rules shape the statement text, while the
// offset, device, window and duration threshold are bound.
bool DbTraceDataBase::QueryAICpuOpCanBeOptimized(const Advisor::AdvisorQueryParams& params,
                                                 const std::vector<std::string>& listedTypes,
                                                 const Timeline::AiCpuRuleTable& rules,
                                                 std::vector<Protocol::AdvisorOpItem>& ops, uint64_t timeOffset)
{
    // Tasks of at least this many nanoseconds are reported whatever their types.
    constexpr int32_t DURATION_THRESHOLD_NS = 20;
    const QueryMessages messages{"Failed to prepare sql for AICpuOpCanBeOptimized.",
                                 "Failed to get result set for AICpuOpCanBeOptimized."};
    return RunAdviceQuery(
        *this, Timeline::AnalysisSqlBuilder::BuildDbAiCpuOperatorSql(listedTypes, ToSqlParams(params), rules),
        messages,
        [&](SqliteStatement& statement) {
            BindOffsetAndDevice(statement, params, timeOffset);
            BindWindow(statement, params, timeOffset);
            // Bound last because its placeholder follows the window. It is the third value without
            // a window and the fifth with one, which is why the position is taken from the
            // statement and not written as a number.
            statement.BindInt(statement.TakeNextParamIndex(), DURATION_THRESHOLD_NS);
        },
        [&ops](const SqliteResultSet& row) {
            // The shared columns come from ReadOpItem; type, input and output are extra columns
            // that this statement has to select as well.
            Protocol::AdvisorOpItem item = ReadOpItem(row);
            item.type = row.GetStringByName("type");
            item.input = row.GetStringByName("input");
            item.output = row.GetStringByName("output");
            ops.push_back(std::move(item));
        });
}

// Appends the operator launches that the statement selects with the caller's threshold. It follows
// the same binding order as the AI CPU query: offset, device, window, threshold.
bool DbTraceDataBase::QueryBrqnnOpExceedThreshold(const Advisor::AdvisorQueryParams& params, uint64_t threshold,
                                                  std::vector<Protocol::AdvisorOpItem>& ops, uint64_t timeOffset)
{
    const QueryMessages messages{"Fail to prepare sql for Brqnn Op Exceed Threshold.",
                                 "Failed to get result set for Brqnn Op Exceed Threshold."};
    return RunAdviceQuery(
        *this, Timeline::AnalysisSqlBuilder::BuildDbBrqnnOperatorSql(ToSqlParams(params)), messages,
        [&](SqliteStatement& statement) {
            BindOffsetAndDevice(statement, params, timeOffset);
            BindWindow(statement, params, timeOffset);
            statement.BindUint64(statement.TakeNextParamIndex(), threshold);
        },
        [&ops](const SqliteResultSet& row) { ops.push_back(ReadOpItem(row)); });
}

// Tries the direct scan first and falls back to the SQL statement for any outcome other than
// Answered. Both routes report through the same maps, keyed by global thread id, so a caller
// cannot tell which one ran.
bool DbTraceDataBase::QueryAffinityApi(const Advisor::AdvisorQueryParams& params,
                                       const std::set<std::string>& apiNames, uint64_t timeOffset,
                                       std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                                       std::map<uint64_t, std::vector<uint32_t>>& hits)
{
    // Matches whole names exactly. The lambda refers to the caller's set and is used only while
    // this call runs.
    const auto isListed = [&apiNames](const std::string& name) { return apiNames.count(name) != 0; };
    const Timeline::AffinityScanRequest request{params.startTime, params.endTime, timeOffset};
    if (Timeline::ScanAffinityCalls(*this, request, isListed, calls, hits) == Timeline::AffinityScanOutcome::Answered) {
        return true;
    }
    return QueryAffinityApiByStatement(params, apiNames, timeOffset, calls, hits);
}

bool DbTraceDataBase::QueryAffinityCallTable(const Advisor::AdvisorQueryParams& params,
                                             const std::set<std::string>& apiNames, uint64_t timeOffset,
                                             Timeline::AffinityCallTable& table)
{
    const auto isListed = [&apiNames](const std::string& name) { return apiNames.count(name) != 0; };
    const Timeline::AffinityScanRequest request{params.startTime, params.endTime, timeOffset};
    // The scan fills a local table, so the caller's table is replaced only after a complete answer
    // and a partly filled one is dropped.
    Timeline::AffinityCallTable scanned;
    if (Timeline::ScanAffinityCallTable(*this, request, isListed, scanned) == Timeline::AffinityScanOutcome::Answered) {
        table = std::move(scanned);
        return true;
    }
    // The fallback yields maps by thread, not a table, so they are collected here and converted
    // below. When the statement fails, the caller's table stays as it was.
    std::map<uint64_t, std::vector<Protocol::FlowDetailItem>> calls;
    std::map<uint64_t, std::vector<uint32_t>> hits;
    if (!QueryAffinityApiByStatement(params, apiNames, timeOffset, calls, hits)) {
        return false;
    }
    table = Timeline::ToAffinityCallTable(calls, hits);
    return true;
}

// Works in two stages: the rows are first gathered by thread, then the top-level calls of each
// thread are selected. The selection needs a thread's whole list, and since it starts after the
// query has succeeded, a failed query leaves calls and hits untouched.
bool DbTraceDataBase::QueryAffinityApiByStatement(const Advisor::AdvisorQueryParams& params,
                                                  const std::set<std::string>& apiNames, uint64_t timeOffset,
                                                  std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                                                  std::map<uint64_t, std::vector<uint32_t>>& hits)
{
    const auto isListed = [&apiNames](const std::string& name) { return apiNames.count(name) != 0; };
    // Each thread's calls in start order, by global thread id.
    std::map<uint64_t, std::vector<Protocol::FlowDetailItem>> threads;
    const QueryMessages messages{"Failed to prepare sql for Affinity API.",
                                 "Failed to get result set for Affinity API data."};
    const bool ran = RunAdviceQuery(
        *this, Timeline::AnalysisSqlBuilder::BuildDbAffinityApiSql(ToSqlParams(params)), messages,
        [&](SqliteStatement& statement) {
            // The statement has two offset placeholders ahead of the window. Leaving one out would
            // move the window's bounds one place forward.
            statement.BindUint64(statement.TakeNextParamIndex(), timeOffset);
            statement.BindUint64(statement.TakeNextParamIndex(), timeOffset);
            BindWindow(statement, params, timeOffset);
        },
        [&threads](const SqliteResultSet& row) {
            Protocol::FlowDetailItem call;
            call.id = row.GetStringByName("id");
            call.name = row.GetStringByName("name");
            call.timestamp = row.GetUint64("startTime");
            call.duration = row.GetUint64("endTime");  // the end, as the top-level selection reads it
            call.pid = row.GetStringByName("pid");
            call.tid = row.GetStringByName("tid");
            call.depth = ReadDepth(row);
            // The pid column is read twice, as text for the call and as a number for the key. Rows
            // are appended as they arrive, so the statement's order within a thread is kept for
            // the selection.
            threads[row.GetUint64("pid")].push_back(std::move(call));
        });
    if (!ran) {
        return false;
    }
    // Indexing creates the entries, so each thread with rows gets a key in both maps, even if no
    // listed call is found on it.
    for (const auto& [thread, threadCalls] : threads) {
        Timeline::TraceSql::SelectTopLevelSlices(threadCalls, isListed, calls[thread], hits[thread]);
    }
    return true;
}

// Answers one page of fusible operator runs. The scan gets the first try and can answer, fail, or
// ask for the statement; the SQL below runs only in the last case.
bool DbTraceDataBase::QueryFusibleOperators(const Advisor::AdvisorQueryParams& params,
                                            const std::vector<Advisor::FusionRule>& rules,
                                            Protocol::FusibleOperatorResult& result, uint64_t timeOffset)
{
    if (rules.empty()) {
        return true;  // nothing can match
    }
    const Timeline::FusionScanRequest request{ToSqlParams(params), DeviceNumber(params), timeOffset, params.pageSize,
                                              PageOffset(params.currentPage, params.pageSize)};
    Timeline::FusionScanAnswer answer;
    const auto scanned = Timeline::ScanFusibleOperators(*this, request, rules, answer);
    // The rows are appended before the outcome is judged, so an outcome other than Answered
    // returns false with whatever rows the scan had put in its answer.
    if (scanned != Timeline::FusionScanOutcome::RunStatement) {
        AppendFusionRows(params.rankId, answer, result);
        return scanned == Timeline::FusionScanOutcome::Answered;
    }
    const QueryMessages messages{"Failed to prepare sql for query Fusible Operator.",
                                 "Failed to get result set for query Fusible Operator."};
    return RunAdviceQuery(
        *this, Timeline::FusionSqlBuilder::BuildFusibleOperatorSql(ToSqlParams(params), rules), messages,
        [&](SqliteStatement& statement) {
            BindOffsetAndDevice(statement, params, timeOffset);
            BindWindow(statement, params, timeOffset);
            // The page size comes before the page offset, and both follow the window. With a
            // window they are the fifth and sixth values, without one the third and fourth.
            statement.BindUint64(statement.TakeNextParamIndex(), params.pageSize);
            statement.BindUint64(statement.TakeNextParamIndex(), PageOffset(params.currentPage, params.pageSize));
        },
        [&](const SqliteResultSet& row) {
            Protocol::FusibleOperatorItem item;
            item.id = row.GetStringByName("id");
            item.rankId = params.rankId;
            item.startTime = row.GetUint64("startTime");
            item.duration = row.GetUint64("duration");
            item.pid = row.GetStringByName("pid");
            item.tid = row.GetStringByName("tid");
            item.depth = static_cast<uint64_t>(ReadDepth(row));
            item.name = row.GetStringByName("name");
            item.originOpList = row.GetStringByName("originOpList");
            item.fusedOp = row.GetStringByName("fusedOp");
            result.data.push_back(std::move(item));
            // Every row carries the number of all matches.
            result.count = row.GetUint64("total_count");
        });
}

// Returns the scan's outcome itself and has no statement to fall back on, so a caller has to
// handle RunStatement on its own. Without rules it reports Answered and leaves matches unchanged.
Timeline::FusionScanOutcome DbTraceDataBase::QueryFusionMatches(const Advisor::AdvisorQueryParams& params,
                                                                const std::vector<Advisor::FusionRule>& rules,
                                                                uint64_t timeOffset,
                                                                std::vector<Timeline::FusionMatch>& matches)
{
    if (rules.empty()) {
        return Timeline::FusionScanOutcome::Answered;  // nothing can match
    }
    // The two zeros stand where the page size and row offset go; the page named in params plays no
    // part here.
    const Timeline::FusionScanRequest request{ToSqlParams(params), DeviceNumber(params), timeOffset, 0, 0};
    return Timeline::CollectFusionMatches(*this, request, rules, matches);
}

// Runs the statement from DispatchSql, then applies the minimum count to the collected rows. The
// count is not part of the SQL, so all matching rows are read before the list may be dropped.
bool DbTraceDataBase::QueryOperatorDispatchData(const Advisor::AdvisorQueryParams& params,
                                                std::vector<Protocol::AdvisorOpItem>& ops, uint64_t timeOffset,
                                                uint64_t minimumCount)
{
    const QueryMessages messages{"Fail to prepare sql for Operator Dispatch data.",
                                 "Failed to get result set for Operator Dispatch data."};
    const bool ran = RunAdviceQuery(
        *this, DispatchSql(params), messages,
        [&](SqliteStatement& statement) {
            statement.BindUint64(statement.TakeNextParamIndex(), timeOffset);
            BindWindow(statement, params, timeOffset);
        },
        [&ops](const SqliteResultSet& row) { ops.push_back(ReadOpItem(row)); });
    if (!ran) {
        return false;
    }
    // A few dispatches are no pattern worth advice.
    if (!ops.empty() && ops.size() < minimumCount) {
        ServerLog::Error("Failed to get Operator Dispatch data because the total count should greater than or equal "
                         "to " +
                         std::to_string(minimumCount) + " .");
        // With a minimum of 10, nine rows are cleared and ten are kept. An empty list skips the
        // log line. The size test and the clear cover the whole vector, including anything it held
        // before the call.
        ops.clear();
    }
    // Too few rows still count as success with an empty list; false is kept for a query that could
    // not run.
    return true;
}

}  // namespace Vorn::Module::FullDb
