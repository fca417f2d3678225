// The kernel-details page, its core-type list and kernel count, and the timeline place of a
// communication operator, over a profiler database.

#include "modules/timeline/dbtrace/DbTraceKernel.h"

#include <algorithm>
#include <array>
#include <exception>
#include <sstream>
#include <string_view>

#include "common/NumberUtil.h"
#include "common/TraceTimeManager.h"
#include "database/DatabaseException.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/sql/TraceQueryUtil.h"

namespace Vorn::Module::FullDb {

using Timeline::TraceQueryUtil;
using Server::ServerLog;

namespace {

// The page's columns: the only names a request may filter or order by.
constexpr std::array<std::string_view, 15> PAGE_COLUMNS = {
    "id",          "taskId",         "name",         "type",         "acceleratorCore",
    "startTime",   "duration",       "waitTime",     "blockNum",     "inputShapes",
    "inputDataTypes", "inputFormats", "outputShapes", "outputDataTypes", "outputFormats"};

// The page's block count column, which stands for the table's own block column.
constexpr std::string_view PAGE_BLOCK_COLUMN = "blockNum";
// Stands in for blockNum when COMPUTE_TASK_INFO has no column of that name; QueryKernelDetailData
// makes the choice once per request.
constexpr const char* BLOCK_DIM_COLUMN = "blockDim";
// The string-id columns of the compute part that a filter matches as text, not through
// STRING_IDS.
constexpr std::array<std::string_view, 2> PLAIN_TEXT_FILTER_COLUMNS = {"name", "taskId"};
// The six tensor description columns, string ids in the compute part.
constexpr std::array<std::string_view, 6> TENSOR_COLUMNS = {"inputShapes",  "inputDataTypes", "inputFormats",
                                                            "outputShapes", "outputDataTypes", "outputFormats"};

// Thrown by FilterColumn and caught in BuildKernelDetailSql, which then returns an empty statement
// text.
constexpr const char* FILTER_REFUSED = "filter first value is invalid for sql.";

// Column names become part of the SQL text and cannot be bound like values, so a requested name
// has to match one of the listed names exactly, case included, before it is used.
bool IsPageColumn(std::string_view column)
{
    return std::find(PAGE_COLUMNS.begin(), PAGE_COLUMNS.end(), column) != PAGE_COLUMNS.end();
}

// The quoted column of the kernel CTEs that a page column filters: the rows keep their id as
// "ROWID" and the block count under the table's own block column. Unknown columns are
// refused (logged, thrown).
std::string FilterColumn(const std::string& column, const std::string& blockColumn)
{
    if (!IsPageColumn(column)) {
        ServerLog::Error("There is an SQL injection attack on this parameter. param: filter");
        throw DatabaseException(FILTER_REFUSED);
    }
    if (column == "id") {
        return QuoteIdentifier("ROWID");
    }
    return QuoteIdentifier(column == PAGE_BLOCK_COLUMN ? blockColumn : column);
}

// " ORDER by "<column>" ASC|DESC" for a page column and a non-empty direction; a column
// outside the page is logged and leaves the page unsorted.
std::string OrderClause(const Protocol::KernelDetailsParams& params, const std::string& blockColumn)
{
    // Unlike a filter, the order applies to the final select, where the row id has already been
    // renamed to id. That is why only the block column needs translating here.
    if (!params.orderBy.empty() && !IsPageColumn(params.orderBy)) {
        ServerLog::Error("There is an SQL injection attack on this parameter. error param: %", params.orderBy);
        return {};
    }
    if (params.orderBy.empty() || params.order.empty()) {
        return {};
    }
    const std::string column = params.orderBy == PAGE_BLOCK_COLUMN ? blockColumn : params.orderBy;
    // Only "ascend" sorts upwards; any other non-empty direction sorts downwards.
    return " ORDER by " + QuoteIdentifier(column) + " " + (params.order == "ascend" ? "ASC" : "DESC");
}

// Equal bounds mean that no window was asked for. The SQL builder and the binding code both use
// this test, so the two window placeholders exist exactly when two values are bound for them.
bool HasWindow(const Protocol::KernelDetailsParams& params)
{
    return TraceQueryUtil::NonNegative(params.startTime) != TraceQueryUtil::NonNegative(params.endTime);
}

// Binds one value per filter in the order of filterCondition, matching the single placeholder that
// either filter clause writes per filter. The value is matched anywhere in the text: "Mat" is
// bound as "%Mat%".
void BindFilterValues(SqliteStatement& statement, const Protocol::KernelDetailsParams& params)
{
    for (const Protocol::ColumnFilter& filter : params.filterCondition) {
        statement.BindText(statement.TakeNextParamIndex(), "%" + filter.value + "%");
    }
}

}  // namespace

// Pages count from 1: page 1 of size 20 starts at offset 0 and page 3 at 40. Page 0 and a product
// that does not fit in 64 bits both give the maximum, which lies past any real row and so yields
// an empty page.
uint64_t PageOffset(uint64_t currentPage, uint64_t pageSize)
{
    uint64_t offset = 0;
    // The zero test has to come first, because 0 - 1 would wrap around in unsigned arithmetic.
    if (currentPage == 0 || __builtin_mul_overflow(currentPage - 1, pageSize, &offset)) {
        return UINT64_MAX;  // bound as the largest offset SQLite takes
    }
    return offset;
}

std::string BuildTrellFilterClause(const Protocol::KernelDetailsParams& params, const std::string& blockColumn)
{
    if (params.filterCondition.empty()) {
        return {};
    }
    // The constant condition lets each filter append its own AND without caring whether it is the
    // first. One filter on name gives WHERE 1 AND lower("name") LIKE lower(?).
    std::string clause = " WHERE 1";
    for (const Protocol::ColumnFilter& filter : params.filterCondition) {
        clause += " AND lower(" + FilterColumn(filter.columnName, blockColumn) + ") LIKE lower(?) ";
    }
    return clause;
}

// Differs from the Trell clause because columns such as type and inputShapes hold string ids in
// the compute part: the text is first looked up in STRING_IDS and the column is compared with the
// ids found. Either form has one placeholder per filter, so BindFilterValues serves both clauses.
std::string BuildComputeFilterClause(const Protocol::KernelDetailsParams& params, const std::string& blockColumn)
{
    if (params.filterCondition.empty()) {
        return {};
    }
    std::string clause = " WHERE 1";
    for (const Protocol::ColumnFilter& filter : params.filterCondition) {
        const std::string column = FilterColumn(filter.columnName, blockColumn);
        // The lookup uses the requested name, since column is already quoted and would not match
        // the list.
        const bool plainText = std::find(PLAIN_TEXT_FILTER_COLUMNS.begin(), PLAIN_TEXT_FILTER_COLUMNS.end(),
                                         filter.columnName) != PLAIN_TEXT_FILTER_COLUMNS.end();
        if (plainText) {
            clause += " AND lower(" + column + ") LIKE lower(?) ";
        } else {
            clause += " AND " + column + " IN ( SELECT id FROM STRING_IDS WHERE lower(value) LIKE lower(?) )";
        }
    }
    return clause;
}

// Gives communication operators the same columns in the same order as the compute part, which the
// UNION ALL relies on because it matches by position. What these operators lack is filled with
// 'N/A' or a block count of 0. Grouping by opName leaves one row per operator name. The type of
// "send__12" is worked out as substr(realName, 0, 6), which is "send_".
std::string BuildTrellKernelCte(const Protocol::KernelDetailsParams& params, const std::string& blockColumn)
{
    // substr from 0 yields one character fewer than asked: the type is the name up to and
    // including the first "_" of its first "__", empty without "__".
    return " main_trell_tmp as (  select info.ROWID, nameIds.realName as name, substr(realName, 0, "
           "instr(realName, '__') + 1) as type,   'TRELL' as acceleratorCore, info.startNs as startTime,   "
           "round((info.endNs - info.startNs)/1000.0, 3) as duration,   0 as " +
           blockColumn +
           ", round(waitNs/1000.0, 3) as waitTime,   'N/A' as inputShapes, 'N/A' as inputDataTypes, 'N/A' as "
           "inputFormats,   'N/A' as outputShapes, 'N/A' as outputDataTypes, 'N/A' as outputFormats,   TASK.taskId "
           "as taskId  from COMMUNICATION_OP info JOIN TASK ON info.connectionId = TASK.connectionId   join nameIds "
           "on opName = nameIds.id group by info.opName ), main_trell as ( select * from main_trell_tmp " +
           BuildTrellFilterClause(params, blockColumn) + ") ";
}

// The device placeholder stands in the first CTE and the filter placeholders in the second, so the
// device id must be bound before the compute filters. The row id is that of TASK here but that of
// COMMUNICATION_OP in the Trell part, so the same id can occur in both. Times are nanoseconds in
// the table; dividing by 1000.0 keeps the fraction, so 1234567 becomes 1234.567 microseconds.
std::string BuildComputeKernelCte(const Protocol::KernelDetailsParams& params, const std::string& blockColumn)
{
    return " main_other_tmp as (  select TASK.ROWID, nameIds.realName as name, opType as type, info.taskType as "
           "acceleratorCore,  startNs as startTime, round((endNs - startNs)/1000.0, 3) as duration,   " +
           blockColumn +
           ", round(waitNs/1000.0, 3) as waitTime,   inputShapes, inputDataTypes, inputFormats, outputShapes, "
           "outputDataTypes, outputFormats,   TASK.taskId as taskId   from COMPUTE_TASK_INFO info JOIN TASK ON "
           "info.globalTaskId = TASK.globalTaskId   join nameIds on name = nameIds.id where deviceId = ?),  "
           "main_other as (select * from main_other_tmp " +
           BuildComputeFilterClause(params, blockColumn) + ") ";
}

// The placeholders come in this order: Trell filters unless computingOnly is set, device id,
// compute filters, window start and end if there is a window, then limit and offset.
// QueryKernelDetailData and ReadKernelDetailRows bind by position, so a change here needs the same
// change there. A failure gives an empty string instead of an exception.
std::string BuildKernelDetailSql(const Protocol::KernelDetailsParams& params, const std::string& blockColumn)
{
    try {
        std::ostringstream sql;
        sql << "with nameIds as (select id, value as realName from STRING_IDS),\n";
        if (!params.computingOnly) {
            sql << BuildTrellKernelCte(params, blockColumn) << ",\n";
        }
        sql << BuildComputeKernelCte(params, blockColumn) << ",\n";
        sql << "main_tmp as ("
            << (params.computingOnly ? "select * from main_other"
                                     : "select * from main_trell UNION ALL select * from main_other")
            << "), ";
        // This step renames ROWID to the id that the page shows, and it is the set that both the
        // count and the page are taken from.
        sql << "main as (SELECT ROWID as id, name, type, acceleratorCore, startTime,\n"
            << "duration, waitTime, " << blockColumn << ", inputShapes, inputDataTypes, inputFormats,\n"
            << "outputShapes, outputDataTypes, outputFormats, taskId FROM main_tmp \n";
        // A kernel starting at 1000 with a duration of 2 ends at 1000 + 2 * 1000 = 3000, so it
        // still belongs to a window from 3000 to 5000.
        if (HasWindow(params)) {
            // A kernel counts when it ends at or after the window's start and starts at or
            // before its end; durations are microseconds here.
            sql << " WHERE (startTime + duration*1000) >= ? AND startTime <= ? ";
        }
        // The count covers main after filters and window but before the limit, and is repeated in
        // each row. A page of 20 out of 45 matches therefore carries 45 in its rows.
        sql << ") SELECT id, (SELECT COUNT(*) FROM main) as num, name, type, acceleratorCore, startTime, "
            << "duration, waitTime, " << blockColumn << ", inputShapes, inputDataTypes, inputFormats, "
            << "outputShapes, outputDataTypes, outputFormats, taskId FROM main ";
        sql << OrderClause(params, blockColumn);
        sql << " LIMIT ? OFFSET ?";
        return sql.str();
    } catch (const DatabaseException&) {
        return {};  // the refused filter is logged where it was found
    } catch (const std::exception& error) {
        ServerLog::Error("An unexpected exception occurred: %", error.what());
        return {};
    }
}

// ---- Kernel details ----

bool DbTraceDataBase::QueryKernelDetailData(const Protocol::KernelDetailsParams& params,
                                            Protocol::KernelDetailsResponse& body, uint64_t timeOffset)
{
    // The chosen name is used in building the SQL and again in reading the rows; the two must
    // agree, because the result column carries this name.
    const std::string blockColumn =
        CheckColumnExist(TableName::COMPUTE_TASK_INFO, std::string(PAGE_BLOCK_COLUMN)) ? std::string(PAGE_BLOCK_COLUMN)
                                                                                       : BLOCK_DIM_COLUMN;
    // The statement with everything bound but its page (LIMIT, OFFSET).
    const auto prepare = [this, &params, &blockColumn, timeOffset]() -> std::unique_ptr<SqliteStatement> {
        // The lambda builds a fresh statement on each call, so the counting query below can have
        // its own page bound without disturbing the first.
        std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(BuildKernelDetailSql(params, blockColumn));
        if (!statement) {
            ServerLog::Error("Fail to prepare sql to query kernel detail data.");
            return nullptr;
        }
        // The filter values are bound twice when both parts are present, once on each side of the
        // device id. With one filter and a window the positions are: 1 filter, 2 device, 3 filter,
        // 4 start, 5 end, 6 limit, 7 offset.
        if (!params.computingOnly) {
            BindFilterValues(*statement, params);
        }
        statement->BindInt(statement->TakeNextParamIndex(), StringUtil::StringToInt<int32_t>(params.deviceId));
        BindFilterValues(*statement, params);
        if (HasWindow(params)) {
            // The request's times are relative to timeOffset while the table holds absolute ones,
            // so the offset is added here and subtracted again when the rows are read.
            const uint64_t start = TraceQueryUtil::NonNegative(params.startTime) + timeOffset;
            const uint64_t end = TraceQueryUtil::NonNegative(params.endTime) + timeOffset;
            statement->BindUint64(statement->TakeNextParamIndex(), start);
            statement->BindUint64(statement->TakeNextParamIndex(), end);
        }
        return statement;
    };
    const std::unique_ptr<SqliteStatement> statement = prepare();
    if (!statement || !ReadKernelDetailRows(*statement, params, body, timeOffset, blockColumn)) {
        return false;
    }
    // With 45 matches and a page size of 20, page 4 starts at offset 60 and returns nothing, yet
    // the total must still be reported as 45. At offset 0 an empty result already means that
    // nothing matched, so no second query is made.
    if (body.count == 0 && body.kernelDetails.empty() && PageOffset(TraceQueryUtil::NonNegative(params.current),
                                                                    TraceQueryUtil::NonNegative(params.pageSize)) > 0) {
        // A page past the last row carries no row to read the count from: the first row does.
        Protocol::KernelDetailsParams firstRow = params;
        firstRow.current = 1;
        firstRow.pageSize = 1;
        // A separate response takes the extra row, so that it does not show up among the kernels
        // of the empty page; only its count is copied over. The filters, device and window still
        // come from params, as prepare captured those.
        Protocol::KernelDetailsResponse counted;
        const std::unique_ptr<SqliteStatement> counting = prepare();
        if (!counting || !ReadKernelDetailRows(*counting, firstRow, counted, timeOffset, blockColumn)) {
            return false;
        }
        body.count = counted.count;
    }
    body.pageSize = TraceQueryUtil::NonNegative(params.pageSize);
    body.currentPage = TraceQueryUtil::NonNegative(params.current);
    // The list does not depend on the filters or the page. If its query fails it is empty, and the
    // page is still returned as a success.
    body.acceleratorCoreList = QueryCoreType();
    return true;
}

// Expects a statement with everything bound except the last two placeholders, which it fills with
// the limit and then the offset. Rows are appended to body, and body.count is set from the first
// row read if it was still 0.
bool DbTraceDataBase::ReadKernelDetailRows(SqliteStatement& statement, const Protocol::KernelDetailsParams& params,
                                           Protocol::KernelDetailsResponse& body, uint64_t timeOffset,
                                           const std::string& blockColumn)
{
    const uint64_t pageSize = TraceQueryUtil::NonNegative(params.pageSize);
    statement.BindUint64(statement.TakeNextParamIndex(), pageSize);
    const uint64_t offset = PageOffset(TraceQueryUtil::NonNegative(params.current), pageSize);
    statement.BindUint64(statement.TakeNextParamIndex(), offset);
    const std::unique_ptr<SqliteResultSet> rows = statement.ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set to query kernel detail data.", GetErrorMessage());
        return false;
    }
    const std::string path = GetDbPath();
    // In compute rows these columns hold string ids, while Trell rows already hold text such as
    // 'TRELL' or 'N/A'; both go through the same lookup. The name column is read directly, since
    // both parts have already joined it to its text.
    const auto text = [&rows, &path](std::string_view column) {
        return LookupString(path, rows->GetStringByName(column));
    };
    while (rows->Next()) {
        // Every row carries the count, also one that is not shown.
        if (body.count == 0) {
            body.count = rows->GetUint64("num");
        }
        const uint64_t start = rows->GetUint64("startTime");
        // The unsigned subtraction below would wrap around for a row that starts before the
        // offset. Skipping it means a page can show fewer kernels than its size while the count
        // still includes the row.
        if (start < timeOffset) {
            continue;
        }
        Protocol::KernelDetailItem item;
        item.id = rows->GetStringByName("id");
        item.name = rows->GetStringByName("name");
        item.type = text("type");
        item.acceleratorCore = text("acceleratorCore");
        // The pointers follow the order of TENSOR_COLUMNS, because the loop pairs the two arrays
        // by index; a column moved in one must be moved in the other.
        std::array<std::string*, TENSOR_COLUMNS.size()> tensors = {&item.inputShapes,  &item.inputDataTypes,
                                                                   &item.inputFormats, &item.outputShapes,
                                                                   &item.outputDataTypes, &item.outputFormats};
        for (size_t i = 0; i < TENSOR_COLUMNS.size(); ++i) {
            *tensors[i] = text(TENSOR_COLUMNS[i]);
        }
        // The start stays in nanoseconds, now relative to the offset: 5000 with an offset of 2000
        // gives 3000. Duration and wait time arrive already converted to microseconds by the SQL.
        item.startTime = start - timeOffset;
        item.duration = rows->GetDouble("duration");
        item.waitTime = rows->GetDouble("waitTime");
        item.blockNum = rows->GetUint64(blockColumn);
        item.taskId = std::to_string(rows->GetUint64("taskId"));
        body.kernelDetails.push_back(std::move(item));
    }
    return true;
}

// The inner join turns task type ids into text and drops types without an entry in STRING_IDS. An
// empty list can mean either a failed query or no tasks; only the log tells them apart.
std::vector<std::string> DbTraceDataBase::QueryCoreType()
{
    const std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(
        std::string("SELECT DISTINCT TASKTYPE.value as accelerator_core FROM ") + TableName::COMPUTE_TASK_INFO +
        " JOIN STRING_IDS AS TASKTYPE ON TASKTYPE.id = COMPUTE_TASK_INFO.taskType ORDER BY accelerator_core");
    if (!statement) {
        ServerLog::Error("Fail to prepare sql to query core type.");
        return {};
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set to query core type.", GetErrorMessage());
        return {};
    }
    std::vector<std::string> coreTypes;
    while (rows->Next()) {
        coreTypes.push_back(rows->GetStringByName("accelerator_core"));
    }
    return coreTypes;
}

// Only the core type narrows this count; the column filters, the device and the window in params
// are not applied. A failure returns 0, the same as a count of nothing.
uint64_t DbTraceDataBase::QueryTotalKernel(const Protocol::KernelDetailsParams& params, uint64_t /*minTimestamp*/)
{
    std::string sql = std::string("SELECT count(1) as num FROM ") + TableName::COMPUTE_TASK_INFO;
    if (!params.coreType.empty()) {
        // The core type is a string id of the task; its text is what the caller names.
        sql += " JOIN STRING_IDS AS TASKTYPE ON TASKTYPE.id = COMPUTE_TASK_INFO.taskType WHERE TASKTYPE.value = ?";
    }
    const std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Fail to prepare sql to query total kernel.");
        return 0;
    }
    // The placeholder exists only when the join was added, so this condition must stay the same as
    // the one above.
    if (!params.coreType.empty()) {
        statement->BindText(statement->TakeNextParamIndex(), params.coreType);
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set to query total kernel.", GetErrorMessage());
        return 0;
    }
    return rows->Next() ? rows->GetUint64("num") : 0;
}

// ---- Communication kernel lookup ----

bool DbTraceDataBase::QueryCommunicationKernelInfo(const std::string& name, const std::string& rankId,
                                                   Protocol::CommunicationKernelResponse& body)
{
    // The rank's database is this one: its own device list decides.
    const bool singleDevice = HasSingleNpu(GetDbPath());
    // The thread id is the group name with the suffix "group": a groupName of 7 gives "7group".
    std::string sql = "SELECT info.ROWID as id, info.groupName||'group' as tid, info.opName as name, 'TRELL' as pid, "
                      "info.startNs from COMMUNICATION_OP info ";
    // With a single device the operator name is enough. Otherwise the device is known only through
    // the operator's tasks, and the condition on TASK.deviceId also drops operators for which the
    // left joins found no task.
    sql += singleDevice ? "where opName = (select id from STRING_IDS where value = ?)"
                        : "LEFT JOIN COMMUNICATION_TASK_INFO taskInfo ON info.opId = taskInfo.opId LEFT JOIN TASK ON "
                          "TASK.globalTaskId = taskInfo.globalTaskId  where opName = (select id from STRING_IDS "
                          "where value = ?) and TASK.deviceId = ?";
    const std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Fail to prepare sql to query kernel depth and thread.");
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), name);
    // The name comes first in both statements, and the device id has a placeholder only in the
    // longer one.
    if (!singleDevice) {
        statement->BindText(statement->TakeNextParamIndex(), ResolveDeviceId(rankId));
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to get result set to query kernel depth and thread.", GetErrorMessage());
        return false;
    }
    // An unknown operator is not an error: the result is true and body stays as the caller passed
    // it. Otherwise the first row is used, although the joins can give an operator with several
    // tasks several rows.
    if (!rows->Next()) {
        return true;
    }
    body.id = rows->GetStringByName("id");
    body.threadId = rows->GetStringByName("tid");
    body.pid = rows->GetStringByName("pid");
    body.rankId = GetHostName() + rankId;
    const uint64_t start = rows->GetUint64("startNs");
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    // A start before the minimum is passed on unchanged, because the unsigned subtraction would
    // wrap. With a minimum of 2000, 5000 becomes 3000 and 1500 stays 1500.
    body.startTime = start >= minimum ? start - minimum : start;
    return true;
}

}  // namespace Vorn::Module::FullDb
