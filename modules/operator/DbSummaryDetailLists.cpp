// The Summary module's compute and communication detail pages over a profiler database:
// the tasks of one task type, of every device of the file.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/OperatorStatement.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using Summary::OperatorStatement;

namespace {

// " ORDER by "<column>" ASC|DESC" when orderBy names a result column of the list; the
// request's text reaches the statement only as one of those names.
bool AppendListOrder(std::string& sql, const std::string& orderBy, const std::string& order,
                     const std::set<std::string>& columns)
{
    // Without a column or a direction the statement stays as it is and the rows come unsorted,
    // which counts as success.
    if (orderBy.empty() || order.empty()) {
        return true;
    }
    // An unknown column leaves sql untouched. Both callers log the false result and carry on, so
    // the request still gets its page, only without a sort.
    if (columns.count(orderBy) == 0) {
        return false;
    }
    // Only the exact text "ascend" sorts upwards; every other non-empty value gives DESC. With
    // orderBy "duration" and order "ascend" this appends ORDER by "duration" ASC. The leading
    // space matters because the communication statement ends directly in "subquery".
    sql += " ORDER by \"" + orderBy + "\" " + (order == "ascend" ? "ASC" : "DESC");
    return true;
}

const std::set<std::string>& ComputeListColumns()
{
    // These names must match the AS aliases in QueryComputeDetail's SELECT, since they are placed
    // in its ORDER BY unchanged. The set is built once, on the first call, so the returned
    // reference stays valid.
    static const std::set<std::string> columns = {"name",          "type",        "startTime",      "duration",
                                                  "waitTime",      "blockNum",    "inputShape",     "inputDataType",
                                                  "inputFormat",   "outputShape", "outputDataType", "outputFormat"};
    return columns;
}

const std::set<std::string>& CommunicationListColumns()
{
    // Matches the outer SELECT of QueryCommunicationDetail, not the inner one, whose op_type and
    // start_time can't be sorted on under those names.
    static const std::set<std::string> columns = {"name", "type", "startTime", "duration", "waitTime"};
    return columns;
}

}  // namespace

// Shared tail of both detail queries. The sql passed in must already carry its ORDER BY, because
// LIMIT has to follow it, and must hold exactly two placeholders: first the start time base, then
// the task type. An empty result means preparing failed, and the callers then return false.
std::optional<OperatorStatement> DbSummaryDataBase::PrepareListPage(const std::string& sql, const char* failureText,
                                                                    const std::string& timeFlag, int64_t currentPage,
                                                                    int64_t pageSize)
{
    auto statement = PrepareOrLog(sql + " LIMIT ? offset ?", failureText);
    if (statement) {
        // The binds carry no index, so their order must follow the placeholders in the text: time
        // base in the SELECT list, task type in the WHERE, then limit and offset. A new
        // placeholder in either query needs its bind at the matching place here.
        statement->BindInt64(StartTimeBase());
        statement->BindText(timeFlag);
        statement->BindInt64(pageSize);
        statement->BindInt64(Summary::PageOffset(currentPage, pageSize));
    }
    return statement;
}

// Start times are milliseconds from the time base, durations and waits microseconds: a task
// starting 2500000 ns after the base and lasting 1234 ns gives 2.5 and 1.23. A startNs of 0 is
// shown as 0 rather than as an offset. The plain JOINs drop a task that has no TASK row or whose
// name, operator type or task type has no string.
bool DbSummaryDataBase::QueryComputeDetail(const Protocol::ComputeDetailParams& params,
                                           std::vector<Protocol::ComputeDetailItem>& rows)
{
    // A shape, type or format id without its string leaves that text empty, not the task out:
    // the page then agrees with QueryTotalNum.
    std::string sql =
        "SELECT NAME.value AS name, OP_TYPE.value AS type, CASE WHEN startNs == 0 THEN 0 ELSE ROUND((startNs - ?) "
        "/(1000.0 * 1000.0), 4) END AS startTime, ROUND((endNs - startNs)/1000.0, 2) as duration, "
        "ROUND((waitNs)/1000.0, 3) as waitTime, " +
        BlockColumn() +
        " as blockNum, INPUTSHAPES.value AS inputShape, INPUTDATATYPES.value AS inputDataType, INPUTFORMATS.value AS "
        "inputFormat, OUTPUTSHAPES.value AS outputShape, OUTPUTDATATYPES.value AS outputDataType, OUTPUTFORMATS.value "
        "AS outputFormat FROM COMPUTE_TASK_INFO JOIN TASK ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId "
        "JOIN STRING_IDS AS NAME ON NAME.id = COMPUTE_TASK_INFO.name "
        "JOIN STRING_IDS AS OP_TYPE ON OP_TYPE.id = COMPUTE_TASK_INFO.opType "
        "LEFT JOIN STRING_IDS AS INPUTSHAPES ON INPUTSHAPES.id = COMPUTE_TASK_INFO.inputShapes "
        "LEFT JOIN STRING_IDS AS INPUTDATATYPES ON INPUTDATATYPES.id = COMPUTE_TASK_INFO.inputDataTypes "
        "LEFT JOIN STRING_IDS AS INPUTFORMATS ON INPUTFORMATS.id = COMPUTE_TASK_INFO.inputFormats "
        "LEFT JOIN STRING_IDS AS OUTPUTSHAPES ON OUTPUTSHAPES.id = COMPUTE_TASK_INFO.outputShapes "
        "LEFT JOIN STRING_IDS AS OUTPUTDATATYPES ON OUTPUTDATATYPES.id = COMPUTE_TASK_INFO.outputDataTypes "
        "LEFT JOIN STRING_IDS AS OUTPUTFORMATS ON OUTPUTFORMATS.id = COMPUTE_TASK_INFO.outputFormats "
        "JOIN STRING_IDS AS TASKTYPE ON TASKTYPE.id = COMPUTE_TASK_INFO.taskType WHERE TASKTYPE.value = ? ";
    if (!AppendListOrder(sql, params.orderBy, params.order, ComputeListColumns())) {
        ServerLog::Error("There is an SQL injection attack on the parameter of orderBy to generate compute sql.");
    }
    auto statement = PrepareListPage(sql, "Query operator detail failed! Failed to prepare sql.", params.timeFlag,
                                     params.currentPage, params.pageSize);
    if (!statement) {
        return false;
    }
    // Rows gather in a local page so that a read failing halfway leaves the caller's vector
    // unchanged.
    std::vector<Protocol::ComputeDetailItem> page;
    while (statement->Step()) {
        Protocol::ComputeDetailItem item;
        // Column numbers follow the SELECT list from 0, so adding or moving a column there means
        // renumbering these reads.
        item.name = statement->Text(0);
        item.type = statement->Text(1);
        item.startTime = statement->Text(2);
        item.duration = statement->Double(3);
        item.waitTime = statement->Double(4);
        item.blockNum = statement->Int64(5);
        item.inputShapes = statement->Text(6);
        item.inputDataTypes = statement->Text(7);
        item.inputFormats = statement->Text(8);
        item.outputShapes = statement->Text(9);
        item.outputDataTypes = statement->Text(10);
        item.outputFormats = statement->Text(11);
        page.push_back(std::move(item));
    }
    // The loop also ends when a step fails, so this check separates a complete page from a
    // truncated one.
    if (!ReadSucceeded(*statement, "Query operator detail failed! Failed to read the rows.")) {
        return false;
    }
    // Replaces whatever rows held before; a page without matches leaves it empty.
    rows = std::move(page);
    return true;
}

bool DbSummaryDataBase::QueryCommunicationDetail(const Protocol::CommunicationDetailParams& params,
                                                 std::vector<Protocol::CommunicationDetailItem>& rows)
{
    // The inner query yields one row per globalTaskId and the outer one rounds and names the
    // columns. Here a start of 0 becomes the text 'NA', and waitTime is a constant 0, so sorting
    // by it does not rank the tasks. A 1234 ns task has a duration of 1.234, as the inner rounding
    // already limits it to three decimals.
    std::string sql =
        "SELECT name, op_type as type, CASE WHEN start_time == 0 THEN 'NA' ELSE ROUND((start_time - ?) / (1000.0 * "
        "1000.0), 4) END AS startTime, ROUND(duration, 4) as duration, ROUND(waitTime, 4) as waitTime FROM (SELECT "
        "NAME.value AS name, OPTYPE.value AS op_type, startNs as start_time, ROUND((endNs - startNs)/1000.0, 3) as "
        "duration, TASKTYPE.value AS taskTypes, 0 as waitTime FROM COMPUTE_TASK_INFO "
        "JOIN STRING_IDS AS NAME ON NAME.id = COMPUTE_TASK_INFO.name "
        "JOIN STRING_IDS AS OPTYPE ON OPTYPE.id = COMPUTE_TASK_INFO.opType "
        "JOIN STRING_IDS AS TASKTYPE ON TASKTYPE.id = COMPUTE_TASK_INFO.taskType "
        "JOIN TASK ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId WHERE taskTypes = ? GROUP BY "
        "TASK.globalTaskId) subquery";
    if (!AppendListOrder(sql, params.orderBy, params.order, CommunicationListColumns())) {
        ServerLog::Error("There is an SQL injection attack on the parameter of orderBy to get common sql.");
    }
    auto statement = PrepareListPage(sql, "Query common detail failed! Failed to prepare sql.", params.timeFlag,
                                     params.currentPage, params.pageSize);
    if (!statement) {
        return false;
    }
    std::vector<Protocol::CommunicationDetailItem> page;
    while (statement->Step()) {
        // The values fill the item by position, so their order must agree with both the SELECT
        // list and the item's field order. The start time is read as text because it may be 'NA'.
        page.push_back({statement->Text(0), statement->Text(1), statement->Text(2), statement->Double(3),
                        statement->Double(4)});
    }
    if (!ReadSucceeded(*statement, "Query common detail failed! Failed to read the rows.")) {
        return false;
    }
    // Appends, whereas QueryComputeDetail replaces: a caller reusing its vector keeps the earlier
    // rows in front of this page.
    rows.insert(rows.end(), page.begin(), page.end());
    return true;
}

}  // namespace Vorn::Module::FullDb
