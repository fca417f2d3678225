/*
 * Composes one SQL text per page and runs it. A layer's prefix reduces its tables to `main`, the
 * page query adds a one-row `total` and the outer select, and RunPage binds and executes. The
 * prefixes differ in shape, yet each takes its placeholders in the same text order: name pattern,
 * device, optional window; limit and offset follow. RunPage binds by position without knowing the
 * layer, so a new layer has to keep that order.
 */
#include "modules/timeline/sql/TraceSqlSystemView.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "common/StringUtil.h"
#include "database/DatabaseException.h"
#include "database/SqlIdentifier.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"
#include "modules/timeline/repository/NpuInfoRepo.h"
#include "modules/timeline/sql/RequestWindow.h"
#include "modules/timeline/sql/SqlTextParts.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

// A marker event without a connection carries the largest unsigned 32-bit value.
constexpr const char* NO_CONNECTION = "4294967295";
// The search filters the dictionary of names, not the spans: a layer that inner joins nameIds
// loses its non-matching spans there, while a left join leaves them a NULL name, which the page
// queries drop with `name != ''`.
constexpr const char* NAME_IDS = "with nameIds as ( select id, value as realName from STRING_IDS where lower(value) "
                                 "like ?),";
// instr counts from 1, so the cut keeps what stands before the marker: for "send__7" instr gives 5
// and substr keeps 4 characters, "send". Names that differ only in the suffix then fall into one
// group.
constexpr const char* STRIPPED_NAME =
    "case when instr(realName, '__') > 0 then substr(realName, 1, instr(realName, '__') - 1) else realName end";

// These are the aliases of the statistics select; a column renamed there must change here too, or
// ordering by it is refused.
constexpr std::array<std::string_view, 8> STATISTICS_COLUMNS{"name", "time", "totalTime", "numberCalls",
                                                             "avg",  "min",  "max",       "num"};
constexpr std::array<std::string_view, 4> TRACE_COLUMNS{"name", "startTime", "duration", "num"};

std::string HardwareCte(const std::string& windowClause, bool excludeMarked)
{
    // The name is the first match among compute name, communication task name and task type. As
    // nameIds holds only names that match the search, a task whose compute name misses it can
    // still appear under its task type.
    std::string sql = std::string(NAME_IDS) +
                      "\n  main as (select coalesce(a.realName, c.realName, b.realName) as name, startNs,   endNs - "
                      "startNs as duration from TASK task\n";
    if (excludeMarked) {
        // The placeholder value is kept out of the marker list: otherwise one marker event without
        // a connection would exclude every task that carries the same value.
        sql += std::string("  left join (select distinct connectionId from KVIX_EVENTS where connectionId is not "
                           "null and connectionId != ") +
               NO_CONNECTION + ") kvix on kvix.connectionId = task.connectionId ";
    }
    sql += "  left join COMPUTE_TASK_INFO info on info.globalTaskId = task.globalTaskId   left join "
           "COMMUNICATION_SCHEDULE_TASK_INFO schedule on task.globalTaskId = schedule.globalTaskId  left join nameIds "
           "a on info.name = a.id   left join nameIds b on task.taskType = b.id  left join nameIds c on schedule.name "
           "= c.id  where deviceId = ? ";
    // The left join found no marker for the rows that are NULL here, so this keeps just the
    // unmarked tasks.
    if (excludeMarked) {
        sql += "and kvix.connectionId is null ";
    }
    return sql + windowClause + " ),";
}

std::string CommunicationCte(const std::string& rankKey, const std::string& windowClause, bool stripSuffix)
{
    const std::string name = stripSuffix ? STRIPPED_NAME : "realName";
    std::string inner;
    if (HasSingleNpu(rankKey)) {
        inner = " select " + name +
                " as name, op.endNs - op.startNs as duration, op.startNs as startNs,   op.endNs as endNs from "
                "COMMUNICATION_OP op join nameIds on op.opName = id join rankId  group by opId";
    } else {
        // With several devices, the operation's device is taken from its tasks. The join repeats
        // an operation once per matching task, and `group by opId` folds these back into one row,
        // so durations are not counted several times.
        inner = "select " + name +
                " as name, op.endNs - op.startNs as duration, op.startNs as startNs,   op.endNs as endNs from "
                "COMMUNICATION_OP op join nameIds on op.opName = id join rankId  join TASK task on task.connectionId = "
                "op.connectionId  where task.deviceId = rankId.deviceId group by opId";
    }
    // The window is applied outside main_raw because its clause names startNs and endNs without a
    // table, which would be ambiguous where COMMUNICATION_OP is joined with TASK. `WHERE 1=1` lets
    // the clause start with AND or be empty.
    return std::string(NAME_IDS) + "      rankId as (select ? as deviceId),\n  main_raw as (" + inner +
           "),   main AS (SELECT * FROM main_raw WHERE 1=1 " + windowClause + " ), ";
}

// The host API tables of the processes that ran tasks on the device.
std::string HostApiCte(const std::string& mainSelect, const std::string& windowClause)
{
    // The upper 32 bits of globalTid are the process: 21474836487 (5 * 2^32 + 7) >> 32 gives 5.
    // tmp holds each process once; without its grouping, every call would be repeated for each
    // task of its process.
    return std::string(NAME_IDS) +
           "  tmp as (select globalPid from TASK where deviceId = ? group by globalPid),  main as (" + mainSelect +
           " join tmp on  api.globalTid >> 32 = tmp.globalPid join nameIds on name = id WHERE 1=1 " + windowClause +
           " ),";
}

// The names come from the type code, so no dictionary is joined, and the search runs on the
// computed alias, which SQLite accepts in a where clause. The pattern's placeholder stands before
// the device's, as in the other layers.
std::string OverlapCte(const std::string& windowClause)
{
    return " with main as (select case type when 0 then 'Computing' when 1 then 'Communication'  when 2 then "
           "'Communication(Not Overlapped)' else 'Free' end as name, startNs, endNs - startNs as duration  from "
           "OVERLAP_ANALYSIS task where lower(name) like ? and deviceId = ? " +
           windowClause + " ),";
}

// " ORDER BY "<column>" ASC|DESC"; empty for an empty column. Throws for a column outside
// the page's result columns.
std::string PageOrderClause(const Protocol::SystemViewParams& params, SqlText::ColumnNames columns)
{
    if (params.orderBy.empty()) {
        return {};
    }
    if (std::find(columns.begin(), columns.end(), params.orderBy) == columns.end()) {
        throw DatabaseException("There is an SQL injection attack on this parameter.");
    }
    // A column name cannot be bound as a parameter, so it is checked against the list and then
    // quoted into the text. Any order other than "descend" sorts ascending. The leading space
    // matters: the trace query appends this directly after a literal.
    return " ORDER BY " + QuoteIdentifier(params.orderBy) + (params.order == "descend" ? " DESC" : " ASC");
}

// `windowClause` must be the one `sql` was built with, since it decides whether two window values
// are bound between the device and the page size.
std::unique_ptr<SqliteResultSet> RunPage(SqliteStatement* statement, const std::string& sql,
                                         const Protocol::SystemViewParams& params, const std::string& deviceId,
                                         uint64_t minTimestamp, const std::string& windowClause)
{
    PrepareOrThrow(statement, sql);
    const auto next = [statement]() { return statement->TakeNextParamIndex(); };
    // An empty search gives "%%", which matches any name. The pattern is lowered because the SQL
    // compares it with lower(...).
    statement->BindText(next(), StringUtil::ToLower("%" + params.searchName + "%"));
    statement->BindText(next(), deviceId);
    if (!windowClause.empty()) {
        BindRequestWindow(*statement, params.startTime, params.endTime, minTimestamp);
    }
    // Pages count from 1: current 3 with pageSize 20 skips 2 * 20 = 40 rows, while current 0 reads
    // the first page. A product beyond int64 is capped, which gives an empty page instead of a
    // wrapped offset; the pageSize test also keeps the division away from zero.
    const int64_t pages = params.current > 0 ? params.current - 1 : 0;
    const int64_t offset = params.pageSize > 0 && pages > std::numeric_limits<int64_t>::max() / params.pageSize
                               ? std::numeric_limits<int64_t>::max()
                               : pages * params.pageSize;
    statement->BindInt64(next(), params.pageSize);
    statement->BindInt64(next(), offset);
    std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        throw DatabaseException("Failed to ExecuteQuery.");
    }
    return rows;
}

}  // namespace

// Layer names are compared exactly, case included. `excludeMarked` affects only the hardware layer
// and `stripSuffix` only the two communication layers; the others ignore them.
std::string BuildSystemViewMainCte(const std::string& layer, const std::string& rankKey,
                                   const std::string& windowClause, bool excludeMarked, bool stripSuffix)
{
    if (layer == "Zorbel Hardware") {
        return HardwareCte(windowClause, excludeMarked);
    }
    if (layer == "TRELL" || layer == "COMMUNICATION") {
        return CommunicationCte(rankKey, windowClause, stripSuffix);
    }
    if (layer == "VRAX") {
        return HostApiCte("select realName as name,startNs, endNs - startNs as duration from VRAX_API api",
                          windowClause);
    }
    if (layer == "Python") {
        return HostApiCte("select realName as name, startNs,endNs - startNs as duration from PYTORCH_API api",
                          windowClause);
    }
    if (layer == "Overlap Analysis") {
        return OverlapCte(windowClause);
    }
    throw DatabaseException("unsupported type!");
}

std::unique_ptr<SqliteResultSet> QueryCommunicationOverlapPaged(SqliteStatement* statement,
                                                                const Protocol::SystemViewParams& params,
                                                                const std::string& deviceId, uint64_t minTimestamp,
                                                                const std::string& windowClause)
{
    const std::string order = PageOrderClause(params, STATISTICS_COLUMNS);
    // 'Communication' is left out of the divisor because its non-overlapped part is a row of its
    // own. With Computing 60, Communication 40, Communication(Not Overlapped) 20 and Free 20 the
    // total is 100, so Communication shows 40 and the shares add up to 140. A total of 0 makes
    // `time` NULL.
    const std::string sql =
        BuildSystemViewMainCte(params.layer, params.rankId, windowClause, true, true) +
        " total as (select sum(case when name != 'Communication' then duration else 0 end) as totalTime,  "
        "count(distinct name) as num from main where name != '') select name, "
        "round(sum(duration)*100.0/total.totalTime, 4) as time, sum(duration) / 1000.0 as totalTime, count(1) as "
        "numberCalls, round(avg(duration) / 1000.0, 2) as avg, min(duration) / 1000.0 as min, max(duration) / 1000.0 "
        "as max, total.num from main join total where main.name != '' group by name " +
        order + " limit ? offset ?";
    return RunPage(statement, sql, params, deviceId, minTimestamp, windowClause);
}

std::unique_ptr<SqliteResultSet> QuerySystemViewTracePaged(SqliteStatement* statement,
                                                           const Protocol::SystemViewParams& params,
                                                           const std::string& deviceId, uint64_t minTimestamp,
                                                           const std::string& windowClause)
{
    const std::string order = PageOrderClause(params, TRACE_COLUMNS);
    // `total` is an aggregate without grouping, so it has exactly one row, and joining it adds the
    // span count to each span without multiplying rows.
    const std::string sql =
        BuildSystemViewMainCte(params.layer, params.rankId, windowClause, false, false) +
        " total as (select sum(case when name != 'Communication' then duration else 0 end) as totalTime, count(name) "
        "as num from main where name != '') select name, startNs as startTime, round(duration/1000.0, 3) as "
        "duration, num from main join total where main.name != ''" +
        order + " limit ? offset ?";
    return RunPage(statement, sql, params, deviceId, minTimestamp, windowClause);
}

}  // namespace Vorn::Module::Timeline::TraceSql
