// The statements of DbSummaryDataBase's detail reads: the pieces they are built from
// (declared in DbSummaryDetailSql.h), the detail and more-info statements, and their count and
// row runs on the database's own connection.

#include <algorithm>
#include <utility>
#include <variant>

#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/DbSummaryDetailSql.h"
#include "modules/operator/KeptDetailOrder.h"

namespace Vorn::Module::FullDb {

using Protocol::OperatorDetailInfoRes;
using Server::ServerLog;
using Summary::OperatorStatement;
using namespace DetailSql;

namespace DetailSql {


// The id becomes an integer so that `TASK.deviceId = ?` is given a number, not text, when Bind
// hands it over as int64.
int64_t DeviceNumber(const std::string& deviceId)
{
    return StringUtil::StringToInt<int64_t>(deviceId);
}

// Quotes let a counter name holding blanks or punctuation stand as a column name. PmuJoin names
// its columns this way and PmuList selects them this way, so both have to go through here to meet
// on the same name.
std::string QuotedIdentifier(const std::string& name)
{
    return "\"" + name + "\"";
}

// For text that is written into a statement instead of bound, such as the counter names in
// PmuJoin; the number of placeholders then doesn't depend on how many names there are. A single
// quote inside is doubled: it's becomes 'it''s'.
std::string QuotedLiteral(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? "''" : std::string(1, c);
    }
    return quoted + "'";
}

// One row per task with the largest value of each counter; NULL for a task without any.
// `taskCondition` limits the tasks grouped (" WHERE i.globalTaskId IN (...)").
std::string PmuJoin(const std::set<std::string>& names, const std::string& taskCondition)
{
    // Without counters there is nothing to select from PMU, so the grouping of TASK_PMU_INFO is
    // left out altogether; PmuList is empty for the same set, so no column refers to the missing
    // join.
    if (names.empty()) {
        return "";
    }
    std::string join = " LEFT JOIN ( SELECT i.globalTaskId ";
    for (const std::string& name : names) {
        // Turns counter rows into columns: the CASE has no ELSE, so rows of other counters give
        // NULL, which MAX passes over. Task 7 with rows A=3, A=5 and B=2 becomes one row with A=5,
        // B=2.
        join += ", MAX(CASE WHEN s.value = " + QuotedLiteral(name) + " THEN i.value END) AS " + QuotedIdentifier(name);
    }
    // Grouping by globalTaskId leaves at most one PMU row per id, so the join can't multiply
    // kernels, and as a LEFT JOIN it keeps those that have no counters.
    return join + " FROM TASK_PMU_INFO i  JOIN STRING_IDS s ON i.name = s.id " + taskCondition +
           " GROUP BY i.globalTaskId  ) AS PMU ON COMPUTE_TASK_INFO.globalTaskId = PMU.globalTaskId ";
}

// Each name brings its own leading comma, so the list can follow another column directly and an
// empty set adds nothing: {a, b} with "PMU." gives ,PMU."a",PMU."b". The set's sorted order is
// also the order in which StepDetailRows reads the counters back.
std::string PmuList(const std::set<std::string>& names, const std::string& prefix)
{
    std::string list;
    for (const std::string& name : names) {
        list += "," + prefix + QuotedIdentifier(name);
    }
    return list;
}

// The outer columns every detail statement gives, from index 5 (startTime) to 14.
std::string OuterDetailColumns(const std::string& block)
{
    // The placeholder is the start time base. It stands before those of the inner source, so the
    // base has to be bound ahead of the device. Nanoseconds become milliseconds with two decimals:
    // a start of 5,250,000 with a base of 1,000,000 gives 4.25. A start of 0 gives 'NA' rather
    // than a negative time.
    return "CASE WHEN startTime == 0 THEN 'NA' ELSE  ROUND((startTime - ?) / (1000.0 * 1000.0), 2) END AS startTime, "
           "duration, waitTime, " +
           block + ", inputShape, inputType, inputFormat, outputShape, outputType, outputFormat";
}


// Every string a statement may show.
const std::set<std::string>& AllStrings()
{
    // Built once, on the first call, and never changed after, so the returned reference stays good
    // for later callers.
    static const std::set<std::string> all = [] {
        std::set<std::string> shown;
        for (const StringColumn& string : OPTIONAL_STRINGS) {
            shown.insert(string.shown);
        }
        for (const StringColumn& string : REQUIRED_STRINGS) {
            shown.insert(string.shown);
        }
        return shown;
    }();
    return all;
}

// "nameId" for "name": the id column a scan reads in place of a required string it does not join.
std::string RequiredIdColumn(const StringColumn& string)
{
    return std::string(string.shown) + "Id";
}

// Tells whether ComputeSource, given this set, joins the strings of all the required columns. If
// not, its rows carry at least one id column that the reader has to check itself. Optional strings
// play no part, as leaving them out drops no row.
bool ReadsEveryRequiredString(const std::set<std::string>& read)
{
    return std::all_of(std::begin(REQUIRED_STRINGS), std::end(REQUIRED_STRINGS),
                       [&read](const StringColumn& string) { return read.count(string.shown) != 0; });
}

// COMPUTE_TASK_INFO with its task and strings: the name, type and core strings must be there;
// a shape, data type or format id without its string reads as an empty text. Only the strings
// in `joined` are looked up: an optional one left out reads as NULL (a lookup by primary key
// neither adds nor drops a row), a required one as NULL beside its id ("nameId"), which the
// reader must then find among the file's string ids itself. A scan of every kernel spends most
// of its time on the lookups.
std::string ComputeSource(const std::string& block, const std::set<std::string>& pmuNames, const std::string& device,
                          const char* wait, const std::string& pmuTaskCondition,
                          const std::set<std::string>& joined, const char* tables)
{
    std::string required;
    // The joins are gathered apart from the columns because they go after FROM. The column pieces
    // differ in their commas: required ones end with a comma, as they stand before startTime,
    // while optional ones begin with one, as they follow the block column.
    std::string requiredJoins;
    for (const StringColumn& string : REQUIRED_STRINGS) {
        if (joined.count(string.shown) == 0) {
            required += std::string("NULL AS ") + string.shown + ", COMPUTE_TASK_INFO." + string.idColumn + " AS " +
                        RequiredIdColumn(string) + ", ";
            continue;
        }
        required += std::string(string.alias) + ".value AS " + string.shown + ", ";
        // An inner join: a kernel whose id has no string drops out of the result. With the string
        // left unjoined the same kernel stays in, which is why the reader then has to test the id.
        requiredJoins += std::string("JOIN STRING_IDS AS ") + string.alias + " ON " + string.alias +
                         ".id = COMPUTE_TASK_INFO." + string.idColumn + " ";
    }
    std::string columns;
    std::string joins;
    for (const StringColumn& string : OPTIONAL_STRINGS) {
        if (joined.count(string.shown) == 0) {
            columns += std::string(", NULL AS ") + string.shown;
            continue;
        }
        columns += std::string(", ") + string.alias + ".value AS " + string.shown;
        joins += std::string("LEFT JOIN STRING_IDS AS ") + string.alias + " ON " + string.alias +
                 ".id = COMPUTE_TASK_INFO." + string.idColumn + " ";
    }
    // `device` opens the select list and may hold several columns, even a placeholder, which is
    // then bound before the one for the device in the caller's WHERE. `tables` has to end in a
    // join still without its condition, because the ON follows it at once. Durations go from
    // nanoseconds to microseconds: 1,234,567 becomes 1234.567.
    return device + ", streamId as step_id, " + required +
           "startNs as startTime, ROUND((endNs - startNs)/1000.0, 3) as duration, " + wait + " as waitTime, "
           "COMPUTE_TASK_INFO." + block + " AS " + block + columns + PmuList(pmuNames, "PMU.") +
           " FROM " + tables + " ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId " + requiredJoins +
           joins + PmuJoin(pmuNames, pmuTaskCondition);
}

// The communication operators that have a task on the device, once each.
std::string CommunicationSource()
{
    // TASK is reduced to distinct device and connection pairs before the join; otherwise an
    // operator with 20 tasks on one connection would come 20 times. The text ends inside its
    // WHERE, so callers can add an order and then close the parenthesis that CommunicationOuter
    // opens.
    return "NULL AS rank_id, NULL AS step_id, NULL AS accCore, NAME.value AS name, TYPE.value AS type, "
           "COMMUNICATION_OP.startNs as startTime, ROUND((COMMUNICATION_OP.endNs - COMMUNICATION_OP.startNs)/1000.0, "
           "3) as duration, ROUND(COMMUNICATION_OP.waitNs/1000.0, 3) as waitTime FROM COMMUNICATION_OP JOIN STRING_IDS "
           "AS NAME ON NAME.id = COMMUNICATION_OP.opName JOIN STRING_IDS AS TYPE ON TYPE.id = COMMUNICATION_OP.opType "
           "JOIN (SELECT DISTINCT deviceId, connectionId FROM TASK)  AS NTASK ON NTASK.connectionId = "
           "COMMUNICATION_OP.connectionId  WHERE NTASK.deviceId = ? ";
}

std::string CommunicationOuter(const std::string& block)
{
    // Gives the same 15 columns in the same places as a compute statement, with NULL for the
    // block, shapes, types and formats, so StepDetailRows can read both kinds by position.
    return "SELECT rank_id, step_id, name, type, accCore, "
           "CASE WHEN startTime == 0 THEN 'NA' ELSE  ROUND((startTime - ?) / (1000.0 * 1000.0), 2) END AS startTime, "
           "duration, waitTime, NULL AS " +
           block +
           ", NULL AS inputShape, NULL AS inputType, NULL AS inputFormat, NULL AS outputShape, NULL AS outputType, "
           "NULL AS outputFormat FROM (SELECT ";
}

// The columns a more-info filter may name. A column name can't be bound as a value and becomes
// part of the statement text, so BuildMoreInfoSql refuses any name outside this set.
const std::set<std::string>& MoreInfoFilterColumns()
{
    static const std::set<std::string> columns = {"name", "type", "accCore"};
    return columns;
}

// No position is passed: values take the placeholders in the order of the calls, so a statement's
// `values` must be in the order its question marks appear in the text.
void Bind(OperatorStatement& statement, const std::variant<int64_t, std::string>& value)
{
    if (const auto* number = std::get_if<int64_t>(&value)) {
        statement.BindInt64(*number);
    } else {
        statement.BindText(std::get<std::string>(value));
    }
}

// Gives the test that picks the rows behind one group: by type alone for kinds 0 and 3, by name
// and input shape together for the others. The values are appended in the order of the question
// marks, and `tested` receives the columns the test reads.
std::string MoreInfoGroupTest(const Protocol::OperatorMoreInfoParams& params,
                              std::vector<std::variant<int64_t, std::string>>& values, std::set<std::string>& tested)
{
    const int kind = Protocol::GetOperatorGroupKind(params.group);
    if (kind == 0 || kind == 3) {
        values.emplace_back(params.opType);
        tested.insert("type");
        return "type = ?";
    }
    values.emplace_back(params.opName);
    values.emplace_back(params.shape);
    tested.insert({"name", "inputShape"});
    return "name = ? AND inputShape = ?";
}

// The scan's test of the request's filters, "1 AND name LIKE ? ESCAPE '\' ...", each pattern
// bound after `values`.
std::string KeptByFilters(const std::vector<Protocol::OperatorColumnFilter>& filters,
                          std::vector<std::variant<int64_t, std::string>>& values)
{
    // Starting from 1 keeps the text a valid condition without filters, when every row is kept,
    // and lets each filter simply add an AND. A NULL column makes LIKE give NULL, which the scan's
    // CASE turns into 0, so that row is not kept.
    std::string kept = "1";
    for (const auto& filter : filters) {
        kept += " AND " + filter.columnName + " LIKE ? ESCAPE '\\'";
        values.emplace_back(Summary::LikeContainsPattern(filter.value));
    }
    return kept;
}


}  // namespace DetailSql

// ---------------------------------------------------------------------------------------
// Statements

DbSummaryDataBase::DetailStatement DbSummaryDataBase::BuildDetailSql(const Protocol::OperatorStatisticReqParams& params,
                                                                     bool forList,
                                                                     const std::set<std::string>& pmuNames,
                                                                     bool withOrder, bool forExport)
{
    const std::string block = BlockColumn();
    DetailStatement statement;
    // Values follow the placeholders from left to right: the time base of the outer columns, the
    // device, the cut if there is one, then the filter patterns. Moving a piece of the text means
    // moving its value too.
    statement.values.emplace_back(StartTimeBase());
    statement.values.emplace_back(DeviceNumber(params.deviceId));
    const bool compute = !Protocol::IsCommunicationOperatorGroup(params.group);
    // A cut of every row is left out of the export's own order: any LIMIT, -1 too, has SQLite
    // sort through a B-tree in place of its sorter, at twice the time of a whole kernel table.
    // With another order or filters on top the subquery would be flattened into them, and
    // ties could come in another order.
    const bool cut = !(forExport && compute && params.topK < 0 && params.orderBy.empty() && params.filters.empty());
    // This must agree with the text below. A communication statement has its LIMIT written in
    // unconditionally, which fits because `cut` is true whenever `compute` is false.
    if (cut) {
        // A compared list is bound with -1, which SQLite takes as no limit, so each side is read
        // whole whatever topK says.
        statement.values.emplace_back(forList && params.isCompare ? int64_t{-1} : params.topK);
    }
    if (!compute) {
        statement.sql = CommunicationOuter(block) + CommunicationSource() + "ORDER by duration DESC LIMIT ? ) subquery ";
    } else {
        // The export's task column comes after the counters, so that positions 0 to 14 and the
        // counters from 15 on stay where StepDetailRows expects them. With three counters it is
        // column 18.
        statement.sql = "SELECT deviceId, step_id, name, type, accCore, " + OuterDetailColumns(block) +
                        PmuList(pmuNames, "") + (forExport ? ", " + std::string(PMU_TASK_COLUMN) : "") +
                        " FROM (SELECT " +
                        ComputeSource(block, pmuNames,
                                      forExport ? "COMPUTE_TASK_INFO.globalTaskId AS " + std::string(PMU_TASK_COLUMN) +
                                                      ", deviceId"
                                                : std::string("deviceId"),
                                      "ROUND(waitNs/1000.0, 3)") +
                        " WHERE TASK.deviceId = ? ORDER by duration DESC" + (cut ? " LIMIT ?" : "") + " ) subquery ";
    }
    // The filters stand outside the subquery and so act after the cut: with topK 10 and a filter
    // matching 3 of those ten, the result is 3 rows, even if more rows further down would match.
    for (size_t i = 0; i < params.filters.size(); ++i) {
        statement.sql += (i == 0 ? " WHERE " : " AND ") + params.filters[i].columnName + " LIKE ? ESCAPE '\\'";
        statement.values.emplace_back(Summary::LikeContainsPattern(params.filters[i].value));
    }
    // The order is kept apart from `sql`, so CountRows can count without sorting by it and
    // CheckDetailListOrder can tell whether one was asked for. The request's blockNum is swapped
    // for the block column's name, which is what the statement calls that column.
    if (withOrder) {
        AppendOrderBy(statement.order, params.orderBy == "blockNum" ? block : params.orderBy, params.order,
                      "QueryDetail", params.rankId, params.group);
    }
    return statement;
}

// Builds the page of single rows behind one group. Unlike the detail statement it has no topK cut,
// and it joins every string, since the group test and the filters may read them.
DbSummaryDataBase::DetailStatement DbSummaryDataBase::BuildMoreInfoSql(const Protocol::OperatorMoreInfoParams& params,
                                                                       const std::set<std::string>& pmuNames,
                                                                       bool withTaskRow, const char* tables)
{
    const std::string block = BlockColumn();
    const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
    DetailStatement statement;
    statement.values.emplace_back(StartTimeBase());
    statement.values.emplace_back(DeviceNumber(params.deviceId));
    if (communication) {
        statement.sql = CommunicationOuter(block) + CommunicationSource() + "ORDER by duration DESC ) subquery ";
    } else {
        // The two row ids follow the counters: without counters they are columns 15 and 16. Each
        // is the rowid of its own table, so a reader can tell a task's row from its kernel's.
        statement.sql = "SELECT device_id, step_id, name, type, accCore, " + OuterDetailColumns(block) +
                        PmuList(pmuNames, "") + (withTaskRow ? ", taskRow, kernelRow" : "") + " FROM (SELECT " +
                        ComputeSource(block, pmuNames,
                                      withTaskRow ? "TASK.rowid AS taskRow, COMPUTE_TASK_INFO.rowid AS kernelRow, "
                                                    "deviceId as device_id"
                                                  : "deviceId as device_id",
                                      "ROUND((waitNs)/1000.0, 3)", "", AllStrings(),
                                      tables == nullptr ? KERNELS_JOIN_TASKS : tables) +
                        " WHERE TASK.deviceId = ? AND accCore = ? ORDER by duration DESC ) subquery ";
        // Only the compute text has the accCore placeholder. Its value has to go in here, after
        // the device and before the values of the group test.
        statement.values.emplace_back(params.accCore);
    }
    std::set<std::string> tested;
    statement.sql += " WHERE " + MoreInfoGroupTest(params, statement.values, tested);
    // Filter values are bound like the detail filters: names and shapes hold blanks, commas
    // and brackets.
    for (const auto& filter : params.filters) {
        if (MoreInfoFilterColumns().count(filter.columnName) == 0) {
            ServerLog::Warn("[Operator][QueryMoreInfo][GenerateSql] Invalid filter. cause=a filter failed SQL "
                            "validation, suggestion=Use supported filter columns and values.");
            // An empty statement is the sign of failure: CountRows and StepDetailRows both return
            // false when `sql` is empty.
            return {};
        }
        statement.sql += " AND " + QuotedIdentifier(filter.columnName) + " LIKE ? ESCAPE '\\' ";
        statement.values.emplace_back(Summary::LikeContainsPattern(filter.value));
    }
    // Both the column and the direction are needed for an order; any direction other than "ascend"
    // sorts descending.
    if (!params.orderBy.empty() && !params.order.empty()) {
        const std::string column = params.orderBy == "blockNum" ? block : params.orderBy;
        statement.order = " ORDER by " + QuotedIdentifier(column) + " " + (params.order == "ascend" ? "ASC" : "DESC");
    }
    // The page is kept as fields, not text, so the same statement serves both reads: with 120
    // matching rows and a page size of 50, CountRows still gives 120 while StepDetailRows reads at
    // most 50.
    statement.paged = true;
    statement.pageSize = params.pageSize;
    statement.offset = Summary::PageOffset(params.current, params.pageSize);
    return statement;
}

// Counts what `sql` gives, without the order and page but with any cut inside its subquery.
// `total` is written only on success.
bool DbSummaryDataBase::CountRows(const DetailStatement& statement, const std::string& operation,
                                  const std::string& purpose, const std::string& context, int64_t& total)
{
    SqliteStatementHandle handle;
    if (statement.sql.empty() ||
        !PrepareSql("SELECT COUNT(*) FROM (" + statement.sql + ")", handle, operation, purpose, PROFILING_DATABASE,
                    context)) {
        return false;
    }
    OperatorStatement count(std::move(handle));
    for (const auto& value : statement.values) {
        Bind(count, value);
    }
    // A failed step also yields 0 here, so the count means nothing until ReadSucceeded has told a
    // failure from a real zero.
    const int64_t counted = count.Step() ? count.Int64(0) : 0;
    if (!ReadSucceeded(count, operation, purpose, PROFILING_DATABASE, context)) {
        return false;
    }
    total = counted;
    return true;
}

// Runs the statement and hands its rows to `take` one at a time, until the rows end or `take`
// returns false. Columns are read by position, so each builder has to keep the shared layout: 15
// fixed columns, then the counters in set order.
bool DbSummaryDataBase::StepDetailRows(const DetailStatement& statement, const std::string& operation,
                                       const std::string& purpose, const std::string& context,
                                       const std::set<std::string>& pmuNames, const DetailRowTaker& take)
{
    if (statement.sql.empty()) {
        ServerLog::Error("[Operator][%][GenerateSql] Failed to generate the % query. %, cause=the generated query is "
                         "empty, suggestion=Check the requested group and filter columns.",
                         operation, operation == "QueryMoreInfo" ? "more-info" : "detail", context);
        return false;
    }
    SqliteStatementHandle handle;
    const std::string sql = statement.sql + statement.order + (statement.paged ? " LIMIT ? OFFSET ?" : "");
    if (!PrepareSql(sql, handle, operation, purpose, PROFILING_DATABASE, context)) {
        return false;
    }
    OperatorStatement query(std::move(handle));
    for (const auto& value : statement.values) {
        Bind(query, value);
    }
    // LIMIT and OFFSET end the text, so their values are bound after all of the statement's own.
    if (statement.paged) {
        query.BindInt64(statement.pageSize);
        query.BindInt64(statement.offset);
    }
    const int columns = sqlite3_column_count(query.Raw());
    bool taking = true;
    while (taking && query.Step()) {
        OperatorDetailInfoRes row;
        row.deviceId = query.Text(0);
        row.stepId = query.Text(1);
        row.name = query.Text(2);
        row.type = query.Text(3);
        row.accCore = query.Text(4);
        row.startTime = query.Text(5);
        row.duration = ColumnValueToString(2, query.Raw(), 6);
        // A NULL wait time is shown as a word instead of a number, so a missing wait can be told
        // from a wait of zero.
        row.waitTime = sqlite3_column_type(query.Raw(), 7) == SQLITE_NULL ? "Loading"
                                                                          : ColumnValueToString(2, query.Raw(), 7);
        row.blockNum = ColumnValueToString(1, query.Raw(), 8);
        row.inputShape = query.Text(9);
        row.inputType = query.Text(10);
        row.inputFormat = query.Text(11);
        row.outputShape = query.Text(12);
        row.outputType = query.Text(13);
        row.outputFormat = query.Text(14);
        int column = 15;
        for (const std::string& name : pmuNames) {
            // A name beyond the selected columns gets an empty text, so every row holds an entry
            // for each name asked for.
            row.pmuValues[name] = column < columns ? query.Text(column) : "";
            ++column;
        }
        // The raw statement goes along so that `take` can read columns after the counters, such as
        // taskRow. They belong to this row and have to be read before the next step.
        taking = take(std::move(row), query.Raw());
    }
    // When `take` ends the read early, that is a success and the statement isn't asked about its
    // end; one that ran out of rows may have stopped on an error and is checked.
    return !taking || ReadSucceeded(query, operation, purpose, PROFILING_DATABASE, context);
}

// Collects the rows of StepDetailRows and appends them to what `rows` already holds.
bool DbSummaryDataBase::RunDetailQuery(const DetailStatement& statement, const std::string& operation,
                                       const std::string& purpose, const std::string& context,
                                       const std::set<std::string>& pmuNames, std::vector<OperatorDetailInfoRes>& rows)
{
    // Rows go into a list of their own first, so a read that fails halfway leaves the caller's
    // `rows` as it was.
    std::vector<OperatorDetailInfoRes> read;
    const bool stepped =
        StepDetailRows(statement, operation, purpose, context, pmuNames, [&read](OperatorDetailInfoRes&& row, auto*) {
            read.push_back(std::move(row));
            return true;
        });
    if (!stepped) {
        return false;
    }
    rows.insert(rows.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

}  // namespace Vorn::Module::FullDb
