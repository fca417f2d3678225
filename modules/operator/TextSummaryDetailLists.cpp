// The Summary module's compute and communication detail pages over "kernel_detail": the
// kernels of one accelerator core (or every communication kernel), of every device.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

using Server::ServerLog;
using namespace TextSummarySql;

namespace {

// Holds the result names that QueryComputeDetail's select gives its columns, not the table's own,
// so "startTime" is accepted and "start_time" is refused. A column added to that select can be
// sorted by once its name is here too.
const std::set<std::string>& ComputeListColumns()
{
    static const std::set<std::string> columns = {
        "name",          "type",         "startTime",    "duration",       "waitTime",        "blockNum",
        "inputShapes",   "inputDataTypes", "inputFormats", "outputShapes", "outputDataTypes", "outputFormats"};
    return columns;
}

// The same kind of list for QueryCommunicationDetail, whose select has five columns. "blockNum" is
// refused here although the compute list takes it.
const std::set<std::string>& CommunicationListColumns()
{
    static const std::set<std::string> columns = {"name", "type", "startTime", "duration", "waitTime"};
    return columns;
}

}  // namespace

// Turns a requested sort into an ORDER BY clause. An identifier can't be bound as a parameter, so
// orderBy is concatenated and must first match an entry of columns exactly, including case.
std::string TextSummaryDataBase::GenerateSortSql(const std::string& orderBy, const std::string& order,
                                                 const std::set<std::string>& columns)
{
    // The request's text reaches the statement only as one of the list's own result names.
    if (columns.count(orderBy) == 0) {
        ServerLog::Error("There is an SQL injection attack on the parameter of orderBy to generate sort sql.");
        // With no clause the callers' statement is still complete, so a refused name gives an
        // unsorted page rather than a failed request.
        return "";
    }
    // Any order other than "descend", the empty string included, sorts ascending. "duration" with
    // "descend" gives ORDER BY "duration" DESC.
    return " ORDER BY \"" + orderBy + "\"" + (order == "descend" ? " DESC" : " ASC");
}

// Reads one page into a local vector and hands it over at the end, so rows stays as it was when
// preparing or reading fails.
bool TextSummaryDataBase::QueryComputeDetail(const Protocol::ComputeDetailParams& params,
                                             std::vector<Protocol::ComputeDetailItem>& rows)
{
    // A start 2500000 above the minimum timestamp shows as 2.5. A stored start of 0 stays 0, since
    // subtracting the base would make it a large negative number.
    std::string sql =
        "SELECT name, op_type as type, CASE WHEN start_time == 0 THEN 0 ELSE ROUND((start_time - ?) / (1000.0 * "
        "1000.0), 4) END AS startTime, duration, wait_time as waitTime, block_num as blockNum, input_shapes as "
        "inputShapes, input_data_types as inputDataTypes, input_formats as inputFormats, output_shapes as "
        "outputShapes, output_data_types as outputDataTypes, output_formats as outputFormats FROM " +
        std::string(KERNEL_TABLE) + " WHERE accelerator_core = ?  ";
    // An empty orderBy means no sort was asked for. Passing it on would log it as a refused name.
    if (!params.orderBy.empty()) {
        sql += GenerateSortSql(params.orderBy, params.order, ComputeListColumns());
    }
    sql += " LIMIT ? offset ?";
    // A closed database takes the same failure path as a statement that doesn't prepare, and db is
    // not touched then.
    SqliteStatementHandle prepared = IsOpen() ? PrepareStatement(db.get(), sql) : nullptr;
    if (!prepared) {
        ServerLog::Error("Query operator detail failed! Failed to prepare sql.", IsOpen() ? GetErrorMessage() : "");
        return false;
    }
    OperatorStatement statement{std::move(prepared)};
    // Binds follow the placeholders in the text: time base in the select list, core in the WHERE,
    // then limit and offset. Moving a placeholder means moving its bind.
    statement.BindInt64(MinTimestampBound());
    // timeFlag carries the accelerator core to match, whatever its name suggests.
    statement.BindText(params.timeFlag);
    statement.BindInt64(params.pageSize);
    statement.BindInt64(PageOffset(params.currentPage, params.pageSize));
    std::vector<Protocol::ComputeDetailItem> page;
    while (statement.Step()) {
        Protocol::ComputeDetailItem item;
        // Column numbers are positions in the select list above, so a column inserted there shifts
        // each one after it.
        item.name = statement.Text(0);
        item.type = statement.Text(1);
        item.startTime = statement.Text(2);
        item.duration = statement.Double(3);
        item.waitTime = statement.Double(4);
        item.blockNum = statement.Int64(5);
        item.inputShapes = statement.Text(6);
        item.inputDataTypes = statement.Text(7);
        item.inputFormats = statement.Text(8);
        item.outputShapes = statement.Text(9);
        item.outputDataTypes = statement.Text(10);
        item.outputFormats = statement.Text(11);
        page.push_back(std::move(item));
    }
    // The loop also ends when a step fails, so a partly read page has to be told apart from a
    // finished one here.
    if (!ReadSucceeded(statement, "Query operator detail failed! Failed to read the rows.")) {
        return false;
    }
    // Replaces whatever the caller's vector held.
    rows = std::move(page);
    return true;
}

bool TextSummaryDataBase::QueryCommunicationDetail(const Protocol::CommunicationDetailParams& params,
                                                   std::vector<Protocol::CommunicationDetailItem>& rows)
{
    // A start of 0 gives the text 'NA' here. SQLite orders text after numbers, so sorting by
    // startTime puts those rows last ascending and first descending.
    std::string sql = "SELECT name, op_type as type, CASE WHEN start_time == 0 THEN 'NA' ELSE ROUND((start_time - ?) "
                      "/ (1000.0 * 1000.0), 4) END AS startTime, ROUND(duration, 4) as duration, ROUND(wait_time, 4) "
                      "as waitTime FROM " +
                      std::string(KERNEL_TABLE) + " WHERE accelerator_core " + COMMUNICATION_CORES;
    // Both branches begin with a blank, which keeps the clause apart from the core condition
    // before it.
    sql += params.orderBy.empty() ? "  LIMIT ? offset ?"
                                  : GenerateSortSql(params.orderBy, params.order, CommunicationListColumns()) +
                                        " LIMIT ? offset ?";
    SqliteStatementHandle prepared = IsOpen() ? PrepareStatement(db.get(), sql) : nullptr;
    if (!prepared) {
        ServerLog::Error("Query common detail failed! Failed to prepare sql.", IsOpen() ? GetErrorMessage() : "");
        return false;
    }
    OperatorStatement statement{std::move(prepared)};
    // The core condition is part of the text, so there are three values to bind, against four for
    // the compute page.
    statement.BindInt64(MinTimestampBound());
    statement.BindInt64(params.pageSize);
    statement.BindInt64(PageOffset(params.currentPage, params.pageSize));
    std::vector<Protocol::CommunicationDetailItem> page;
    while (statement.Step()) {
        page.push_back({statement.Text(0), statement.Text(1), statement.Text(2), statement.Double(3),
                        statement.Double(4)});
    }
    if (!ReadSucceeded(statement, "Query common detail failed! Failed to read the rows.")) {
        return false;
    }
    // Appends, so rows already in the caller's vector stay in front of this page.
    rows.insert(rows.end(), page.begin(), page.end());
    return true;
}

}  // namespace Vorn::Module::Summary
