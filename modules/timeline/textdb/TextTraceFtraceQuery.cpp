// The ftrace statistics page of TextTraceDatabase: task summaries (the system view's ftrace
// table). Statement texts are built before the path lock is taken; the
// reads hold it from the first prepare to the last row.
#include <algorithm>
#include <map>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceFtrace.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Used as a column name, not as a response key: TaskOrderClause pastes it into the statement
// without a lookup.
constexpr const char* DEFAULT_TASK_COLUMN = "running_ns";
constexpr const char* TASK_COUNT_SQL = "SELECT COUNT(*) FROM trace_task_summary";
constexpr const char* PAGE_TAIL = " LIMIT ? OFFSET ?";

// Filter name -> the expression its value is matched against; numbers match on their text.
const std::map<std::string, std::string, std::less<>> TASK_FILTER_EXPRESSIONS{
    {"cpu", "CAST(cpu_id AS TEXT)"},
    {"pid", "CAST(pid AS TEXT)"},
    {"comm", "comm"},
};

// " WHERE <expr> LIKE ? AND ..." with one bound pattern per known filter; values are bound
// as "%" + value + "%", so "_" and "%" in a value keep their wildcard meaning.
std::string TaskFilterClause(const std::vector<Protocol::ColumnFilter>& filters, std::vector<std::string>& patterns)
{
    std::string clause;
    for (const Protocol::ColumnFilter& filter : filters) {
        const auto found = TASK_FILTER_EXPRESSIONS.find(filter.columnName);
        // An unknown name adds neither a condition nor a pattern, so the placeholders and the
        // patterns stay equal in number.
        if (found == TASK_FILTER_EXPRESSIONS.end()) {
            continue;
        }
        // The pattern list doubles as the "first condition" flag, so it must arrive empty. Filters
        // pid "12", foo "x", cpu "3" give " WHERE CAST(pid AS TEXT) LIKE ? AND CAST(cpu_id AS
        // TEXT) LIKE ?" with patterns "%12%" and "%3%".
        clause += patterns.empty() ? " WHERE " : " AND ";
        clause += found->second + " LIKE ?";
        patterns.push_back("%" + filter.value + "%");
    }
    return clause;
}

std::string TaskOrderClause(const Protocol::SystemViewFtraceStatParams& params)
{
    // A column name cannot be bound as a value, so the request's key is only looked up and its own
    // text never enters the statement.
    const auto found = TaskSummaryColumnByKey.find(params.orderBy);
    // The two branches differ in type, so the result is a temporary string, which the reference
    // keeps alive to the end of the function.
    const std::string& column = found == TaskSummaryColumnByKey.end() ? DEFAULT_TASK_COLUMN : found->second;
    // Only the exact word "ascend" sorts upwards; an empty or other value sorts downwards.
    return " ORDER BY " + column + (params.order == "ascend" ? " ASC" : " DESC");
}

// Has to run before BindLimitOffset, because the filter placeholders stand ahead of the page's
// two.
void BindPatterns(SqliteStatement& statement, const std::vector<std::string>& patterns)
{
    for (const std::string& pattern : patterns) {
        statement.BindText(statement.TakeNextParamIndex(), pattern);
    }
}

void BindLimitOffset(SqliteStatement& statement, uint64_t limit, uint64_t offset)
{
    statement.BindUint64(statement.TakeNextParamIndex(), limit);
    statement.BindUint64(statement.TakeNextParamIndex(), offset);
}

// Columns are found by name, so their order in the select may change but their names may not. The
// result set must already stand on a row.
TraceTaskSummary ReadTaskSummary(SqliteResultSet& row)
{
    TraceTaskSummary summary;
    summary.comm = row.GetStringByName("comm");
    summary.pid = row.GetInt64("pid");
    summary.cpu_id = static_cast<int32_t>(row.GetInt64("cpu_id"));
    summary.runnable_ns = row.GetInt64("runnable_ns");
    summary.running_ns = row.GetInt64("running_ns");
    summary.sleeping_ns = row.GetInt64("sleeping_ns");
    summary.cs_count = row.GetInt64("cs_count");
    summary.cs_involuntary_count = row.GetInt64("cs_involuntary_count");
    summary.soft_irq_count = row.GetInt64("soft_irq_count");
    summary.soft_irq_duration = row.GetInt64("soft_irq_duration");
    summary.hard_irq_count = row.GetInt64("hard_irq_count");
    summary.hard_irq_duration = row.GetInt64("hard_irq_duration");
    return summary;
}

}  // namespace

// Failures return an empty list, just like a page past the end. `total` is written only once the
// count has delivered a row; until then it keeps the caller's value.
std::vector<TraceTaskSummary> TextTraceDatabase::QueryTraceTaskSummary(
    const Protocol::SystemViewFtraceStatParams& params, uint64_t offset, uint64_t limit, int64_t& total)
{
    std::vector<TraceTaskSummary> summaries;
    if (!IsOpen()) {
        ServerLog::Error("Failed to query trace_task_summary. Database is not open.");
        return summaries;
    }
    std::vector<std::string> patterns;
    // Both statements share this clause and its patterns, so `total` covers the filtered rows of
    // all pages, not just this one.
    const std::string where = TaskFilterClause(params.filterCondition, patterns);
    const std::string countSql = TASK_COUNT_SQL + where;
    const std::string dataSql = std::string(TaskSummarySelectSql) + where + TaskOrderClause(params) + PAGE_TAIL;

    const auto lock = LockPath();
    SqliteStatement count(db.get());
    if (!count.Prepare(countSql)) {
        ServerLog::Error("Failed to prepare count statement: ", count.GetErrorMessage());
        return summaries;
    }
    BindPatterns(count, patterns);
    if (auto rows = count.ExecuteQuery(); rows && rows->Next()) {
        // The count column has no alias and is read by position from the raw statement, which
        // stands on its row here.
        total = sqlite3_column_int64(count.GetRawStatement(), 0);
    }
    SqliteStatement data(db.get());
    if (!data.Prepare(dataSql)) {
        ServerLog::Error("Failed to prepare data statement: ", data.GetErrorMessage());
        return summaries;
    }
    BindPatterns(data, patterns);
    // The limit goes first, as in PAGE_TAIL, although this method takes the offset first.
    BindLimitOffset(data, limit, offset);
    if (auto rows = data.ExecuteQuery()) {
        while (rows->Next()) {
            summaries.push_back(ReadTaskSummary(*rows));
        }
    }
    return summaries;
}

}  // namespace Vorn::Module::Timeline
