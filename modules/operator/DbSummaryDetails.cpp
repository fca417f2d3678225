// The detail and more-info rows over a profiler database: single kernel executions (or
// communication operators) of one device, with the counter (PMU) values of each task as extra
// columns. Counter names come from the user's file: they pass a name pattern and enter the
// statements only as quoted identifiers (and apostrophe-doubled literals).

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <future>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "database/LongPathVfs.h"
#include "database/PartedRead.h"
#include "database/RowIdBounds.h"
#include "framework/ServerLog.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/KeptDetailOrder.h"
#include "modules/operator/PmuTaskCounters.h"

namespace Vorn::Module::FullDb {

using Protocol::OperatorDetailInfoRes;
using Server::ServerLog;
using Summary::OperatorStatement;

// A statement with its values: the rows without ORDER BY and paging, then those two.
struct DbSummaryDataBase::DetailStatement {
    std::string sql;    // empty when it cannot be built
    std::string order;  // " ORDER by ..." or empty
    std::vector<std::variant<int64_t, std::string>> values;
    bool paged = false;
    int64_t pageSize = 0;
    int64_t offset = 0;
};

namespace {

constexpr const char* PROFILING_DATABASE = "the profiling database";
// The kernel's task id beside the detail columns, for its counters read apart.
constexpr const char* PMU_TASK_COLUMN = "pmuTaskId";

int64_t DeviceNumber(const std::string& deviceId)
{
    return StringUtil::StringToInt<int64_t>(deviceId);
}

std::string QuotedIdentifier(const std::string& name)
{
    return "\"" + name + "\"";
}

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
std::string PmuJoin(const std::set<std::string>& names, const std::string& taskCondition = "")
{
    if (names.empty()) {
        return "";
    }
    std::string join = " LEFT JOIN ( SELECT i.globalTaskId ";
    for (const std::string& name : names) {
        join += ", MAX(CASE WHEN s.value = " + QuotedLiteral(name) + " THEN i.value END) AS " + QuotedIdentifier(name);
    }
    return join + " FROM TASK_PMU_INFO i  JOIN STRING_IDS s ON i.name = s.id " + taskCondition +
           " GROUP BY i.globalTaskId  ) AS PMU ON COMPUTE_TASK_INFO.globalTaskId = PMU.globalTaskId ";
}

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
    return "CASE WHEN startTime == 0 THEN 'NA' ELSE  ROUND((startTime - ?) / (1000.0 * 1000.0), 2) END AS startTime, "
           "duration, waitTime, " +
           block + ", inputShape, inputType, inputFormat, outputShape, outputType, outputFormat";
}

// A string of a kernel: the shown column, its id column in COMPUTE_TASK_INFO, the lookup's alias.
struct StringColumn {
    const char* shown;
    const char* idColumn;
    const char* alias;
};
// The strings a kernel may lack.
constexpr StringColumn OPTIONAL_STRINGS[] = {
    {"inputShape", "inputShapes", "INPUTSHAPES"},       {"inputType", "inputDataTypes", "INPUTDATATYPES"},
    {"inputFormat", "inputFormats", "INPUTFORMATS"},    {"outputShape", "outputShapes", "OUTPUTSHAPES"},
    {"outputType", "outputDataTypes", "OUTPUTDATATYPES"}, {"outputFormat", "outputFormats", "OUTPUTFORMATS"},
};

// The strings a kernel must have: without one it is no row of the statements.
constexpr StringColumn REQUIRED_STRINGS[] = {
    {"name", "name", "NAME"}, {"type", "opType", "OPTYPE"}, {"accCore", "taskType", "TASKTYPE"}};

// Every string a statement may show.
const std::set<std::string>& AllStrings()
{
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

// COMPUTE_TASK_INFO with its task and strings: the name, type and core strings must be there;
// a shape, data type or format id without its string reads as an empty text. Only the strings
// in `joined` are looked up: an optional one left out reads as NULL (a lookup by primary key
// neither adds nor drops a row), a required one as NULL beside its id ("nameId"), which the
// reader must then find among the file's string ids itself. A scan of every kernel spends most
// of its time on the lookups.
std::string ComputeSource(const std::string& block, const std::set<std::string>& pmuNames, const std::string& device,
                          const char* wait, const std::string& pmuTaskCondition = "",
                          const std::set<std::string>& joined = AllStrings())
{
    std::string required;
    std::string requiredJoins;
    for (const StringColumn& string : REQUIRED_STRINGS) {
        if (joined.count(string.shown) == 0) {
            required += std::string("NULL AS ") + string.shown + ", COMPUTE_TASK_INFO." + string.idColumn + " AS " +
                        RequiredIdColumn(string) + ", ";
            continue;
        }
        required += std::string(string.alias) + ".value AS " + string.shown + ", ";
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
    return device + ", streamId as step_id, " + required +
           "startNs as startTime, ROUND((endNs - startNs)/1000.0, 3) as duration, " + wait + " as waitTime, "
           "COMPUTE_TASK_INFO." + block + " AS " + block + columns + PmuList(pmuNames, "PMU.") +
           " FROM COMPUTE_TASK_INFO JOIN TASK ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId " + requiredJoins +
           joins + PmuJoin(pmuNames, pmuTaskCondition);
}

// The communication operators that have a task on the device, once each.
std::string CommunicationSource()
{
    return "NULL AS rank_id, NULL AS step_id, NULL AS accCore, NAME.value AS name, TYPE.value AS type, "
           "COMMUNICATION_OP.startNs as startTime, ROUND((COMMUNICATION_OP.endNs - COMMUNICATION_OP.startNs)/1000.0, "
           "3) as duration, ROUND(COMMUNICATION_OP.waitNs/1000.0, 3) as waitTime FROM COMMUNICATION_OP JOIN STRING_IDS "
           "AS NAME ON NAME.id = COMMUNICATION_OP.opName JOIN STRING_IDS AS TYPE ON TYPE.id = COMMUNICATION_OP.opType "
           "JOIN (SELECT DISTINCT deviceId, connectionId FROM TASK)  AS NTASK ON NTASK.connectionId = "
           "COMMUNICATION_OP.connectionId  WHERE NTASK.deviceId = ? ";
}

std::string CommunicationOuter(const std::string& block)
{
    return "SELECT rank_id, step_id, name, type, accCore, "
           "CASE WHEN startTime == 0 THEN 'NA' ELSE  ROUND((startTime - ?) / (1000.0 * 1000.0), 2) END AS startTime, "
           "duration, waitTime, NULL AS " +
           block +
           ", NULL AS inputShape, NULL AS inputType, NULL AS inputFormat, NULL AS outputShape, NULL AS outputType, "
           "NULL AS outputFormat FROM (SELECT ";
}

const std::set<std::string>& MoreInfoFilterColumns()
{
    static const std::set<std::string> columns = {"name", "type", "accCore"};
    return columns;
}

void Bind(OperatorStatement& statement, const std::variant<int64_t, std::string>& value)
{
    if (const auto* number = std::get_if<int64_t>(&value)) {
        statement.BindInt64(*number);
    } else {
        statement.BindText(std::get<std::string>(value));
    }
}

// The scan's test of the request's filters, "1 AND name LIKE ? ESCAPE '\' ...", each pattern
// bound after `values`.
std::string KeptByFilters(const std::vector<Protocol::OperatorColumnFilter>& filters,
                          std::vector<std::variant<int64_t, std::string>>& values)
{
    std::string kept = "1";
    for (const auto& filter : filters) {
        kept += " AND " + filter.columnName + " LIKE ? ESCAPE '\\'";
        values.emplace_back(Summary::LikeContainsPattern(filter.value));
    }
    return kept;
}

// How many parts the kernel id scan is read in, side by side.
constexpr size_t SCAN_PARTS = 4;

}  // namespace

void DbSummaryDataBase::BindScan(OperatorStatement& statement, const IdScan& scan, int64_t from, int64_t to)
{
    for (const auto& value : scan.values) {
        Bind(statement, value);
    }
    statement.BindInt64(from);
    statement.BindInt64(to);
}

// Steps the bound scan to its end: the kernels whose unjoined string ids are all ids of the file.
void DbSummaryDataBase::ReadScanPart(OperatorStatement& statement, const IdScan& scan, ScanPart& part)
{
    constexpr int firstId = 4;
    const int columns = sqlite3_column_count(statement.Raw());
    while (statement.Step()) {
        bool named = true;
        for (int column = firstId; column < columns && named; ++column) {
            const int type = sqlite3_column_type(statement.Raw(), column);
            if (type != SQLITE_INTEGER && type != SQLITE_NULL) {
                part.end = ScanPart::End::UNNAMED;
                return;
            }
            named = type == SQLITE_INTEGER && scan.stringIds->count(statement.Int64(column)) != 0;
        }
        if (!named) {
            continue;
        }
        Summary::DetailScanRow row;
        row.id = statement.Int64(0);
        row.duration = Summary::ReadSortValue(statement.Raw(), 1, part.texts);
        if (scan.byKey) {
            row.key = Summary::ReadSortValue(statement.Raw(), 2, part.texts);
        }
        row.kept = statement.Int64(3) != 0;
        part.rows.push_back(row);
    }
    if (statement.Failed()) {
        part.end = ScanPart::End::FAILED;
    }
}

DbSummaryDataBase::ScanPart::End DbSummaryDataBase::ReadPartOnOwnConnection(const std::string& path,
                                                                           const IdScan& scan, int64_t from,
                                                                           int64_t to, size_t part,
                                                                           const PartRead& read)
{
    sqlite3* raw = nullptr;
    // The connection is this thread's alone: SQLite need not lock it on every call.
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, LongPathVfsName());
    const SqliteConnectionHandle connection(raw);
    sqlite3_stmt* prepared = nullptr;
    if (opened != SQLITE_OK || sqlite3_prepare_v2(raw, scan.sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        return ScanPart::End::FAILED;
    }
    sqlite3_busy_timeout(raw, busyTimeoutMs);
    OperatorStatement statement{SqliteStatementHandle(prepared)};
    BindScan(statement, scan, from, to);
    return read(statement, part);
}

// `part` after the rows of `whole`, its text indexes moved past the texts already there.
void DbSummaryDataBase::AppendScanPart(ScanPart& whole, ScanPart&& part)
{
    const auto offset = static_cast<uint32_t>(whole.texts.size());
    for (Summary::DetailScanRow& row : part.rows) {
        for (Summary::SortValue* value : {&row.duration, &row.key}) {
            if (value->kind == Summary::SortValue::TEXT || value->kind == Summary::SortValue::BLOB) {
                value->text += offset;
            }
        }
        whole.rows.push_back(row);
    }
    whole.texts.insert(whole.texts.end(), std::make_move_iterator(part.texts.begin()),
                       std::make_move_iterator(part.texts.end()));
}

// ---------------------------------------------------------------------------------------
// Statements

DbSummaryDataBase::DetailStatement DbSummaryDataBase::BuildDetailSql(const Protocol::OperatorStatisticReqParams& params,
                                                                     bool forList,
                                                                     const std::set<std::string>& pmuNames,
                                                                     bool withOrder, bool forExport)
{
    const std::string block = BlockColumn();
    DetailStatement statement;
    statement.values.emplace_back(StartTimeBase());
    statement.values.emplace_back(DeviceNumber(params.deviceId));
    const bool compute = !Protocol::IsCommunicationOperatorGroup(params.group);
    // A cut of every row is left out of the export's own order: any LIMIT, -1 too, has SQLite
    // sort through a B-tree in place of its sorter, at twice the time of a whole kernel table.
    // With another order or filters on top the subquery would be flattened into them, and
    // ties could come in another order.
    const bool cut = !(forExport && compute && params.topK < 0 && params.orderBy.empty() && params.filters.empty());
    if (cut) {
        statement.values.emplace_back(forList && params.isCompare ? int64_t{-1} : params.topK);
    }
    if (!compute) {
        statement.sql = CommunicationOuter(block) + CommunicationSource() + "ORDER by duration DESC LIMIT ? ) subquery ";
    } else {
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
    for (size_t i = 0; i < params.filters.size(); ++i) {
        statement.sql += (i == 0 ? " WHERE " : " AND ") + params.filters[i].columnName + " LIKE ? ESCAPE '\\'";
        statement.values.emplace_back(Summary::LikeContainsPattern(params.filters[i].value));
    }
    if (withOrder) {
        AppendOrderBy(statement.order, params.orderBy == "blockNum" ? block : params.orderBy, params.order,
                      "QueryDetail", params.rankId, params.group);
    }
    return statement;
}

DbSummaryDataBase::DetailStatement DbSummaryDataBase::BuildMoreInfoSql(const Protocol::OperatorMoreInfoParams& params,
                                                                       const std::set<std::string>& pmuNames,
                                                                       bool withTaskRow)
{
    const std::string block = BlockColumn();
    const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
    const int kind = Protocol::GetOperatorGroupKind(params.group);
    DetailStatement statement;
    statement.values.emplace_back(StartTimeBase());
    statement.values.emplace_back(DeviceNumber(params.deviceId));
    if (communication) {
        statement.sql = CommunicationOuter(block) + CommunicationSource() + "ORDER by duration DESC ) subquery ";
    } else {
        statement.sql = "SELECT device_id, step_id, name, type, accCore, " + OuterDetailColumns(block) +
                        PmuList(pmuNames, "") + (withTaskRow ? ", taskRow" : "") + " FROM (SELECT " +
                        ComputeSource(block, pmuNames,
                                      withTaskRow ? "TASK.rowid AS taskRow, deviceId as device_id"
                                                  : "deviceId as device_id",
                                      "ROUND((waitNs)/1000.0, 3)") +
                        " WHERE TASK.deviceId = ? AND accCore = ? ORDER by duration DESC ) subquery ";
        statement.values.emplace_back(params.accCore);
    }
    if (kind == 0 || kind == 3) {
        statement.sql += " WHERE type = ?";
        statement.values.emplace_back(params.opType);
    } else {
        statement.sql += " WHERE name = ? AND inputShape = ?";
        statement.values.emplace_back(params.opName);
        statement.values.emplace_back(params.shape);
    }
    // Filter values are bound like the detail filters: names and shapes hold blanks, commas
    // and brackets.
    for (const auto& filter : params.filters) {
        if (MoreInfoFilterColumns().count(filter.columnName) == 0) {
            ServerLog::Warn("[Operator][QueryMoreInfo][GenerateSql] Invalid filter. cause=a filter failed SQL "
                            "validation, suggestion=Use supported filter columns and values.");
            return {};
        }
        statement.sql += " AND " + QuotedIdentifier(filter.columnName) + " LIKE ? ESCAPE '\\' ";
        statement.values.emplace_back(Summary::LikeContainsPattern(filter.value));
    }
    if (!params.orderBy.empty() && !params.order.empty()) {
        const std::string column = params.orderBy == "blockNum" ? block : params.orderBy;
        statement.order = " ORDER by " + QuotedIdentifier(column) + " " + (params.order == "ascend" ? "ASC" : "DESC");
    }
    statement.paged = true;
    statement.pageSize = params.pageSize;
    statement.offset = Summary::PageOffset(params.current, params.pageSize);
    return statement;
}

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
    const int64_t counted = count.Step() ? count.Int64(0) : 0;
    if (!ReadSucceeded(count, operation, purpose, PROFILING_DATABASE, context)) {
        return false;
    }
    total = counted;
    return true;
}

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
            row.pmuValues[name] = column < columns ? query.Text(column) : "";
            ++column;
        }
        taking = take(std::move(row), query.Raw());
    }
    return !taking || ReadSucceeded(query, operation, purpose, PROFILING_DATABASE, context);
}

bool DbSummaryDataBase::RunDetailQuery(const DetailStatement& statement, const std::string& operation,
                                       const std::string& purpose, const std::string& context,
                                       const std::set<std::string>& pmuNames, std::vector<OperatorDetailInfoRes>& rows)
{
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

// ---------------------------------------------------------------------------------------
// The three operations

// Every compute kernel of the device read once in the task table's order (the order the page
// statement reads them in, so ties break the same way) with only what the order needs: the task
// row, the duration, the requested order's key and whether the filters keep it. Filters test the
// kernel's own columns and the key is the shown column, as in the page statement.
std::optional<Summary::KeptDetailResult> DbSummaryDataBase::ScanKeptDetail(
    const Protocol::OperatorStatisticReqParams& params, const std::string& context)
{
    std::set<std::string> read = {params.orderBy};
    for (const auto& filter : params.filters) {
        read.insert(filter.columnName);
    }
    std::optional<Summary::KeptDetailResult> kept = ScanKeptDetailReading(params, read, context);
    if (kept || std::all_of(std::begin(REQUIRED_STRINGS), std::end(REQUIRED_STRINGS),
                            [&read](const StringColumn& string) { return read.count(string.shown) != 0; })) {
        return kept;
    }
    // A string id that is not an integer is matched as SQLite matches it, by the lookup.
    for (const StringColumn& string : REQUIRED_STRINGS) {
        read.insert(string.shown);
    }
    return ScanKeptDetailReading(params, read, context);
}

// The ids of STRING_IDS, for the kernels a scan reads without their required strings.
std::optional<std::unordered_set<int64_t>> DbSummaryDataBase::StringIds(const std::string& context)
{
    SqliteStatementHandle handle;
    if (!PrepareSql("SELECT id FROM STRING_IDS", handle, "QueryDetail", "the string ids", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    std::unordered_set<int64_t> ids;
    while (statement.Step()) {
        ids.insert(statement.Int64(0));
    }
    if (!ReadSucceeded(statement, "QueryDetail", "the string ids", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    return ids;
}

// The scan, looking up only the strings in `read`; nothing when a required string's id is not
// an integer, which only the lookup matches exactly. The device's task rows are read in parts
// side by side, each on a read-only connection of its own; a part that cannot be read there
// has the whole scan read on the database's own connection.
std::optional<Summary::KeptDetailResult> DbSummaryDataBase::ScanKeptDetailReading(
    const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& read, const std::string& context)
{
    const std::string block = BlockColumn();
    const std::string orderColumn = params.orderBy == "blockNum" ? block : params.orderBy;
    std::string orderClause;
    AppendOrderBy(orderClause, orderColumn, params.order, "QueryDetail", params.rankId, params.group);
    Summary::DetailOrder order;
    order.topK = params.topK;
    order.byKey = !orderClause.empty();
    order.ascending = params.order == "ascend";
    IdScan scan;
    scan.values.emplace_back(StartTimeBase());
    const std::string keptByFilters = KeptByFilters(params.filters, scan.values);
    scan.values.emplace_back(DeviceNumber(params.deviceId));
    std::string unjoinedIds;
    for (const StringColumn& string : REQUIRED_STRINGS) {
        if (read.count(string.shown) == 0) {
            unjoinedIds += ", " + RequiredIdColumn(string);
        }
    }
    std::optional<std::unordered_set<int64_t>> stringIds;
    if (!unjoinedIds.empty()) {
        if (!(stringIds = StringIds(context))) {
            return std::nullopt;
        }
        scan.stringIds = &*stringIds;
    }
    scan.byKey = order.byKey;
    scan.sql = "SELECT taskRow, duration, " + (order.byKey ? orderColumn : std::string("NULL")) + ", keptByFilters" +
               unjoinedIds + " FROM (SELECT deviceId, step_id, name, type, accCore, " + OuterDetailColumns(block) +
               ", taskRow" + unjoinedIds + ", CASE WHEN " + keptByFilters +
               " THEN 1 ELSE 0 END AS keptByFilters FROM (SELECT " +
               ComputeSource(block, {}, "TASK.rowid AS taskRow, deviceId", "ROUND(waitNs/1000.0, 3)", "", read) +
               " WHERE TASK.deviceId = ? AND TASK.rowid BETWEEN ? AND ?) subquery) detail";
    std::optional<ScanPart> whole = ScanInParts(scan, context);
    if (!whole) {
        return std::nullopt;
    }
    Summary::KeptDetailResult kept;
    kept.rows = Summary::OrderDetailIds(std::move(whole->rows), whole->texts, order);
    kept.total = static_cast<int64_t>(kept.rows.size());
    return kept;
}

std::optional<DbSummaryDataBase::ScanPart> DbSummaryDataBase::ScanInParts(const IdScan& scan,
                                                                          const std::string& context)
{
    std::vector<ScanPart> read;
    const bool scanned = ScanPartsSideBySide(
        scan, context, [&read](size_t parts, uint64_t /*rowsPerPart*/) { read.assign(parts, ScanPart()); },
        [&scan, &read](OperatorStatement& statement, size_t part) {
            ReadScanPart(statement, scan, read[part]);
            return read[part].end;
        });
    if (!scanned) {
        return std::nullopt;
    }
    ScanPart whole;
    for (ScanPart& part : read) {
        AppendScanPart(whole, std::move(part));
    }
    return whole;
}

bool DbSummaryDataBase::ScanPartsSideBySide(const IdScan& scan, const std::string& context,
                                            const std::function<void(size_t parts, uint64_t rowsPerPart)>& begin,
                                            const PartRead& read)
{
    const TableRowIds rowIds = ReadTableRowIds(*this, "TASK");
    if (!rowIds.readable) {
        ServerLog::Error("[Operator][QueryDetail][ReadRows] Failed to read the task row bounds. %, "
                         "suggestion=Check whether % is complete and readable.",
                         context, PROFILING_DATABASE);
        return false;
    }
    if (!rowIds.bounds) {
        begin(0, 0);
        return true;
    }
    const RowIdRange bounds = *rowIds.bounds;
    const char* file = sqlite3_db_filename(db.get(), "main");
    const std::string path = file == nullptr ? "" : file;
    // An in-memory database has no file for the parts to open: it is read whole below.
    const std::vector<RowIdRange> parts =
        path.empty() ? std::vector<RowIdRange>() : SplitRowIds(bounds, RowIdPartBudget{SCAN_PARTS, 1});
    begin(parts.size(), parts.empty() ? 0 : RowIdPartRoom(parts.front()));
    std::vector<ScanPart::End> ends(parts.size(), ScanPart::End::DONE);
    // Every part is read, also after one failed: a part that failed sends the scan to the
    // shared connection, but one whose kernels are unnamed ends it.
    ReadPartsSideBySide(
        parts.size(),
        [&](size_t part) {
            ends[part] = ReadPartOnOwnConnection(path, scan, parts[part].first, parts[part].last, part, read);
            return true;
        },
        parts.size());
    if (std::find(ends.begin(), ends.end(), ScanPart::End::UNNAMED) != ends.end()) {
        return false;
    }
    if (!parts.empty() && std::find(ends.begin(), ends.end(), ScanPart::End::FAILED) == ends.end()) {
        return true;
    }
    // The database's own connection, whose failures are logged as every statement's.
    SqliteStatementHandle handle;
    if (!PrepareSql(scan.sql, handle, "QueryDetail", "the detail id scan", PROFILING_DATABASE, context)) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    BindScan(statement, scan, bounds.first, bounds.last);
    begin(1, RowIdPartRoom(bounds));
    return read(statement, 0) != ScanPart::End::UNNAMED &&
           ReadSucceeded(statement, "QueryDetail", "the detail id scan", PROFILING_DATABASE, context);
}

void DbSummaryDataBase::StartPmuRowsScan(const std::string& path, uint64_t generation)
{
    std::shared_ptr<Summary::PmuTaskRowsScan> replaced;  // released after the lock
    std::lock_guard<std::mutex> guard(pmuRowsMutex_);
    if (pmuRowsScan_ && pmuRowsGeneration_ == generation) {
        return;
    }
    replaced = std::exchange(pmuRowsScan_, Summary::PmuTaskRowsScan::Start(path, backgroundReads_));
    pmuRowsGeneration_ = generation;
    if (replaced) {
        replaced->Stop();
    }
}

// The map of this opening, waited for: OpenDb started its scan, or this page starts it.
std::shared_ptr<const Summary::PmuTaskRows> DbSummaryDataBase::PmuRowsByTask(const std::string& context)
{
    const uint64_t generation = pmuGeneration_.load();
    StartPmuRowsScan(GetDbPath(), generation);
    std::shared_ptr<Summary::PmuTaskRowsScan> scan;
    {
        std::lock_guard<std::mutex> guard(pmuRowsMutex_);
        if (pmuRowsGeneration_ == generation) {
            scan = pmuRowsScan_;
        }
    }
    std::shared_ptr<const Summary::PmuTaskRows> map = scan ? scan->Wait() : nullptr;
    if (map && scan->ReportOnce()) {
        ServerLog::Info("[Operator][QueryDetail] Counter rows mapped by task: % runs, % bytes. %", map->RunCount(),
                        map->Bytes(), context);
    } else if (!map && (!scan || scan->ReportOnce())) {
        ServerLog::Warn("[Operator][QueryDetail] The counter rows could not be mapped by task; detail pages read "
                        "them by a scan. %",
                        context);
    }
    return map;
}

std::string DbSummaryDataBase::PmuRowCondition(const std::vector<int64_t>& ids, const std::string& context)
{
    const std::shared_ptr<const Summary::PmuTaskRows> map = PmuRowsByTask(context);
    if (!map) {
        return "";
    }
    const std::string marks = StringUtil::MakePlaceholders(ids.size());
    SqliteStatementHandle handle;
    if (!PrepareSql("SELECT globalTaskId FROM TASK WHERE rowid IN (" + marks + ") AND globalTaskId IS NOT NULL",
                    handle, "QueryDetail", "the page's task ids", PROFILING_DATABASE, context)) {
        return "";
    }
    OperatorStatement statement(std::move(handle));
    for (const int64_t id : ids) {
        statement.BindInt64(id);
    }
    std::vector<int64_t> taskIds;
    while (statement.Step()) {
        if (sqlite3_column_type(statement.Raw(), 0) != SQLITE_INTEGER) {
            return "";  // a text or real id is matched as the table holds it: leave it to the scan
        }
        taskIds.push_back(statement.Int64(0));
    }
    if (!ReadSucceeded(statement, "QueryDetail", "the page's task ids", PROFILING_DATABASE, context)) {
        return "";
    }
    return map->RowCondition(taskIds, "i.rowid") + " AND ";
}

// The detail rows of the task rows `ids`, in the order of `ids`; the counters are grouped for
// these tasks only, read by their row ranges when the counter rows are mapped.
bool DbSummaryDataBase::ReadDetailRowsByTask(const std::vector<int64_t>& ids, const std::set<std::string>& pmuNames,
                                             const std::string& context, std::vector<OperatorDetailInfoRes>& rows)
{
    std::vector<std::optional<OperatorDetailInfoRes>> placed;
    if (!PlaceDetailRowsByTask(ids, pmuNames, context, placed)) {
        return false;
    }
    for (auto& row : placed) {
        if (row) {
            rows.push_back(std::move(*row));
        }
    }
    return true;
}

bool DbSummaryDataBase::PlaceDetailRowsByTask(const std::vector<int64_t>& ids, const std::set<std::string>& pmuNames,
                                              const std::string& context,
                                              std::vector<std::optional<OperatorDetailInfoRes>>& placed)
{
    // Ids per statement: each is bound twice, well within SQLite's count of values.
    constexpr size_t BLOCK_ROWS = 500;
    placed.assign(ids.size(), std::nullopt);
    const std::string block = BlockColumn();
    std::unordered_map<int64_t, size_t> positions;
    for (size_t from = 0; from < ids.size(); from += BLOCK_ROWS) {
        const std::vector<int64_t> part(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + BLOCK_ROWS)));
        const std::string marks = StringUtil::MakePlaceholders(part.size());
        const std::string pmuRows = pmuNames.empty() ? "" : PmuRowCondition(part, context);
        DetailStatement statement;
        statement.sql = "SELECT deviceId, step_id, name, type, accCore, " + OuterDetailColumns(block) +
                        PmuList(pmuNames, "") + ", taskRow FROM (SELECT " +
                        ComputeSource(block, pmuNames, "TASK.rowid AS taskRow, deviceId", "ROUND(waitNs/1000.0, 3)",
                                      " WHERE " + pmuRows +
                                          "i.globalTaskId IN (SELECT globalTaskId FROM TASK WHERE rowid IN (" + marks +
                                          "))") +
                        " WHERE TASK.rowid IN (" + marks + ")) subquery";
        statement.values.emplace_back(StartTimeBase());
        positions.clear();
        for (size_t at = 0; at < part.size(); ++at) {
            positions.emplace(part[at], from + at);
        }
        for (int copy = 0; copy < (pmuNames.empty() ? 1 : 2); ++copy) {
            statement.values.insert(statement.values.end(), part.begin(), part.end());
        }
        const auto place = [&positions, &placed](OperatorDetailInfoRes&& row, sqlite3_stmt* read) {
            const auto found = positions.find(sqlite3_column_int64(read, sqlite3_column_count(read) - 1));
            if (found != positions.end()) {
                placed[found->second] = std::move(row);
            }
            return true;
        };
        if (!StepDetailRows(statement, "QueryDetail", "the detail row query", context, pmuNames, place)) {
            return false;
        }
    }
    return true;
}

Summary::KernelOrdersStatement DbSummaryDataBase::KernelOrdersSql(const std::string& block)
{
    Summary::KernelOrdersStatement statement;
    std::string ids;
    for (const StringColumn& string : REQUIRED_STRINGS) {
        ids += ", " + RequiredIdColumn(string);
    }
    // The detail scan's values, every device at once: none of the strings is looked up.
    statement.sql = "SELECT deviceId, taskRow, duration, startTime" + ids +
                    " FROM (SELECT deviceId, step_id, name, type, accCore, " + OuterDetailColumns(block) +
                    ", taskRow" + ids + " FROM (SELECT " +
                    ComputeSource(block, {}, "TASK.rowid AS taskRow, deviceId", "ROUND(waitNs/1000.0, 3)", "", {}) +
                    " WHERE TASK.rowid BETWEEN ? AND ?) subquery) detail";
    return statement;
}

void DbSummaryDataBase::StartKernelOrdersScan(const std::string& path, const std::string& block, uint64_t generation,
                                              std::optional<int64_t> timeBase, bool replace)
{
    std::shared_ptr<Summary::KernelOrdersScan> replaced;  // released after the lock
    std::lock_guard<std::mutex> guard(kernelOrdersMutex_);
    if (!replace && kernelOrdersScan_ && kernelOrdersGeneration_ == generation) {
        return;
    }
    replaced = std::exchange(kernelOrdersScan_,
                              Summary::KernelOrdersScan::Start(path, KernelOrdersSql(block), timeBase, backgroundReads_));
    kernelOrdersGeneration_ = generation;
    if (replaced) {
        replaced->Stop();
    }
}

std::shared_ptr<Summary::KernelOrdersScan> DbSummaryDataBase::KernelOrdersScanOf(uint64_t generation)
{
    std::lock_guard<std::mutex> guard(kernelOrdersMutex_);
    return kernelOrdersGeneration_ == generation ? kernelOrdersScan_ : nullptr;
}

std::optional<std::unordered_set<int64_t>> DbSummaryDataBase::StringIdsLike(const std::string& value,
                                                                            const std::string& context)
{
    SqliteStatementHandle handle;
    if (!PrepareSql("SELECT id FROM STRING_IDS WHERE value LIKE ? ESCAPE '\\'", handle, "QueryDetail",
                    "the filter's string ids", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    statement.BindText(Summary::LikeContainsPattern(value));
    std::unordered_set<int64_t> ids;
    while (statement.Step()) {
        if (sqlite3_column_type(statement.Raw(), 0) != SQLITE_INTEGER) {
            return std::nullopt;
        }
        ids.insert(statement.Int64(0));
    }
    if (!ReadSucceeded(statement, "QueryDetail", "the filter's string ids", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    return ids;
}

std::optional<Summary::KernelOrderQuery> DbSummaryDataBase::KernelOrderQueryOf(
    const Protocol::OperatorStatisticReqParams& params, const std::string& context)
{
    if (Protocol::IsCommunicationOperatorGroup(params.group)) {
        return std::nullopt;
    }
    Summary::KernelOrderQuery query;
    query.topK = params.topK;
    for (const auto& filter : params.filters) {
        const auto column = std::find_if(std::begin(REQUIRED_STRINGS), std::end(REQUIRED_STRINGS),
                                         [&filter](const StringColumn& string) { return filter.columnName == string.shown; });
        if (column == std::end(REQUIRED_STRINGS)) {
            return std::nullopt;
        }
        std::optional<std::unordered_set<int64_t>> ids = StringIdsLike(filter.value, context);
        if (!ids) {
            return std::nullopt;
        }
        query.filters.emplace_back(static_cast<size_t>(column - std::begin(REQUIRED_STRINGS)), std::move(*ids));
    }
    std::string orderClause;
    AppendOrderBy(orderClause, params.orderBy == "blockNum" ? BlockColumn() : params.orderBy, params.order,
                  "QueryDetail", params.rankId, params.group);
    if (!orderClause.empty()) {
        if (params.orderBy == "startTime") {
            query.key = Summary::KernelOrderQuery::Key::START;
        } else if (params.orderBy == "duration") {
            query.key = Summary::KernelOrderQuery::Key::DURATION;
        } else {
            return std::nullopt;
        }
    }
    query.ascending = params.order == "ascend";
    return query;
}

// The kernel orders are those of this opening (a re-import reads them anew) under the time base
// known at the opening: a query by start under another one reads them anew in the background
// and is scanned meanwhile.
std::optional<Summary::KeptDetailResult> DbSummaryDataBase::KeptFromKernelOrders(
    const Protocol::OperatorStatisticReqParams& params, const std::string& context)
{
    const uint64_t generation = pmuGeneration_.load();
    const std::shared_ptr<Summary::KernelOrdersScan> scan = KernelOrdersScanOf(generation);
    const std::optional<Summary::KernelOrderQuery> query = scan ? KernelOrderQueryOf(params, context) : std::nullopt;
    if (!query) {
        return std::nullopt;
    }
    const std::string path = GetDbPath();
    const int64_t timeBase = StartTimeBase();
    const Summary::KernelOrdersScan::Orders orders = scan->Wait();
    if (!orders) {
        return std::nullopt;
    }
    if (query->key == Summary::KernelOrderQuery::Key::START && orders->TimeBase() != timeBase) {
        ServerLog::Info("[Operator][QueryDetail] The time base moved: the kernel orders are read again. %", context);
        StartKernelOrdersScan(path, BlockColumn(), generation, timeBase, true);
        return std::nullopt;
    }
    Summary::KeptDetailResult kept;
    kept.rows = orders->Ids(DeviceNumber(params.deviceId), *query);
    kept.total = static_cast<int64_t>(kept.rows.size());
    return kept;
}

std::optional<std::vector<int64_t>> DbSummaryDataBase::KernelOrderIds(const Protocol::OperatorStatisticReqParams& params)
{
    std::optional<Summary::KeptDetailResult> kept = KeptFromKernelOrders(params, Summary::BuildLogContext(params, ""));
    return kept ? std::optional<std::vector<int64_t>>(std::move(kept->rows)) : std::nullopt;
}

bool DbSummaryDataBase::QueryKeptDetail(Protocol::OperatorStatisticReqParams& params,
                                        const std::set<std::string>& pmuNames, const std::string& context,
                                        std::vector<OperatorDetailInfoRes>& rows, int64_t& total)
{
    const Summary::KeptDetailHandle kept = keptDetails_.GetOrLoad(params, DetailRowsContext(), [&] {
            std::optional<Summary::KeptDetailResult> fromOrders = KeptFromKernelOrders(params, context);
            return fromOrders ? fromOrders : ScanKeptDetail(params, context);
        });
    if (!kept) {
        return false;
    }
    total = kept->total;
    return ReadDetailRowsByTask(Summary::PageSlice(kept->rows, params.current, params.pageSize), pmuNames, context,
                                rows);
}

bool DbSummaryDataBase::QueryDetail(Protocol::OperatorStatisticReqParams& params,
                                    Protocol::OperatorDetailInfoResponse& response)
{
    return AnswerDetailPage(params, true, response);
}

bool DbSummaryDataBase::QueryDetailPage(Protocol::OperatorStatisticReqParams& params,
                                        Protocol::OperatorDetailInfoResponse& response)
{
    return AnswerDetailPage(params, false, response);
}

// A compute page from the kept rows when `kept` and each task row is one row of the statement
// (the kept rows are task rows), else from the count and page statements.
bool DbSummaryDataBase::AnswerDetailPage(Protocol::OperatorStatisticReqParams& requested, bool kept,
                                         Protocol::OperatorDetailInfoResponse& response)
{
    const std::string context = Summary::BuildLogContext(requested, "");
    const TableCheck check = CheckOptionalTables(requested.group, "QueryDetail", context, true);
    if (check != TableCheck::PRESENT) {
        return check == TableCheck::MISSING;
    }
    const bool communication = Protocol::IsCommunicationOperatorGroup(requested.group);
    const std::set<std::string> pmuNames = GetPmuColumns();
    Protocol::OperatorStatisticReqParams params = WithoutCounterOrderOfCommunication(requested, pmuNames);
    std::vector<OperatorDetailInfoRes> rows;
    if (kept && !communication && EachTaskRowIsOneRow()) {
        if (!QueryKeptDetail(params, pmuNames, context, rows, response.total)) {
            return false;
        }
    } else {
        if (!CountRows(BuildDetailSql(params, false, {}, false), "QueryDetail", "the detail count query", context,
                       response.total)) {
            return false;
        }
        DetailStatement statement = BuildDetailSql(params, false, communication ? std::set<std::string>() : pmuNames);
        statement.paged = true;
        statement.pageSize = params.pageSize;
        statement.offset = Summary::PageOffset(params.current, params.pageSize);
        if (!RunDetailQuery(statement, "QueryDetail", "the detail query", context, pmuNames, rows)) {
            return false;
        }
    }
    std::vector<Protocol::OperatorDetailCmpInfoRes> data(rows.size());
    std::vector<OperatorDetailInfoRes*> compared;
    for (size_t i = 0; i < rows.size(); ++i) {
        data[i].compare = std::move(rows[i]);
        compared.push_back(&data[i].compare);
    }
    std::lock_guard<std::mutex> guard(resultMutex_);
    pmuHeaders_ = RenamePmuTimeColumns(pmuNames, compared);
    response.pmuHeaders = pmuHeaders_;
    response.level = LevelOfRows(data.empty() ? nullptr : &data.front().compare);
    response.data = std::move(data);
    return true;
}

// The page statement run once with no page cut, each row handed on as it is read: a page at a
// time sorted every kernel of the device again for each page. With the cut bound, not left
// out, it is the statement and plan of a page, so tied rows come in page order. The counters
// are folded by task from one read of their rows in row order, beside the statement's sort,
// in place of the grouping by task the page statement joins (most of the export's time). Where a
// task row can be two rows, the statement's plan differs without the grouping and so would the
// order of tied rows: the page statement itself is walked.
bool DbSummaryDataBase::WalkDetailRows(Protocol::OperatorStatisticReqParams& params, const DetailRowSink& sink)
{
    return WalkDetailRowsOn(params, sink, true);
}

bool DbSummaryDataBase::WalkDetailRowsByStatement(Protocol::OperatorStatisticReqParams& params,
                                                  const DetailRowSink& sink)
{
    return WalkDetailRowsOn(params, sink, false);
}

bool DbSummaryDataBase::WalkDetailRowsOn(Protocol::OperatorStatisticReqParams& requested, const DetailRowSink& sink,
                                         bool foldCounters)
{
    const std::string context = Summary::BuildLogContext(requested, "");
    const TableCheck check = CheckOptionalTables(requested.group, "QueryDetail", context, true);
    if (check != TableCheck::PRESENT) {
        if (check == TableCheck::MISSING) {
            sink.headers({});
        }
        return check == TableCheck::MISSING;
    }
    const bool communication = Protocol::IsCommunicationOperatorGroup(requested.group);
    const std::set<std::string> pmuNames = GetPmuColumns();
    Protocol::OperatorStatisticReqParams params = WithoutCounterOrderOfCommunication(requested, pmuNames);
    {
        std::vector<OperatorDetailInfoRes*> none;
        std::set<std::string> headers;
        {
            std::lock_guard<std::mutex> guard(resultMutex_);
            pmuHeaders_ = RenamePmuTimeColumns(pmuNames, none);
            headers = pmuHeaders_;
        }
        sink.headers(headers);
    }
    if (communication || pmuNames.empty() || !foldCounters || !EachTaskRowIsOneRow()) {
        return WalkJoinedDetailRows(params, communication ? std::set<std::string>() : pmuNames, pmuNames, context,
                                    sink);
    }
    std::future<std::optional<Summary::PmuTaskCounters>> folding = FoldPmuCounters(pmuNames, context);
    std::optional<Summary::PmuTaskCounters> counters;
    bool waited = false;
    const std::vector<std::string> names(pmuNames.begin(), pmuNames.end());
    std::vector<std::string> headers;
    for (const std::string& name : names) {
        headers.push_back(ToPmuHeaderName(name));
    }
    DetailStatement statement = BuildDetailSql(params, false, {}, true, true);
    statement.paged = true;
    statement.pageSize = -1;
    statement.offset = 0;
    const bool walked = StepDetailRows(
        statement, "QueryDetail", "the detail query", context, {},
        [&](OperatorDetailInfoRes&& row, sqlite3_stmt* read) {
            if (!waited) {
                waited = true;
                counters = folding.get();
            }
            if (!counters) {
                return false;
            }
            const int taskColumn = sqlite3_column_count(read) - 1;
            const size_t task = sqlite3_column_type(read, taskColumn) == SQLITE_INTEGER
                                    ? counters->Find(sqlite3_column_int64(read, taskColumn))
                                    : Summary::PmuTaskCounters::NO_TASK;
            // Under their headers, as RenamePmuTimeColumns puts them, without its lookups per row.
            for (size_t slot = 0; slot < names.size(); ++slot) {
                std::string value = counters->Text(task, slot);
                row.pmuValues.emplace_hint(row.pmuValues.end(), headers[slot],
                                           headers[slot] == names[slot] ? std::move(value)
                                                                        : ConvertPmuTimeValue(names[slot], value));
            }
            return sink.row(row);
        });
    if (!walked || !waited || counters) {
        return walked;
    }
    ServerLog::Info("[Operator][QueryDetail] The export groups the counter rows by task: they cannot be folded in "
                    "row order exactly. %",
                    context);
    return WalkJoinedDetailRows(params, pmuNames, pmuNames, context, sink);
}

// The rows of the page statement, with the counters in `statementNames` grouped by task in it.
bool DbSummaryDataBase::WalkJoinedDetailRows(const Protocol::OperatorStatisticReqParams& params,
                                             const std::set<std::string>& statementNames,
                                             const std::set<std::string>& pmuNames, const std::string& context,
                                             const DetailRowSink& sink)
{
    DetailStatement statement = BuildDetailSql(params, false, statementNames);
    statement.paged = true;
    statement.pageSize = -1;
    statement.offset = 0;
    return StepDetailRows(statement, "QueryDetail", "the detail query", context, pmuNames,
                          [this, &pmuNames, &sink](OperatorDetailInfoRes&& row, sqlite3_stmt*) {
                              std::vector<OperatorDetailInfoRes*> renamed{&row};
                              RenamePmuTimeColumns(pmuNames, renamed);
                              return sink.row(row);
                          });
}

// The counters of every task folded on a read-only connection of the file's own while the
// caller runs its statement; nothing when they cannot be folded exactly (the caller then
// groups them in its statement). A kernel's task id that is not an integer could match a
// counter's task as SQLite's comparison converts it: such a file is not folded.
std::future<std::optional<Summary::PmuTaskCounters>> DbSummaryDataBase::FoldPmuCounters(
    const std::set<std::string>& pmuNames, const std::string& context)
{
    using Folded = std::optional<Summary::PmuTaskCounters>;
    const std::shared_ptr<const Summary::PmuTaskRows> map = PmuRowsByTask(context);
    std::optional<Summary::PmuTaskCounters::SlotIds> slotIds;
    if (map) {
        slotIds = Summary::PmuTaskCounters::ReadSlotIds(db.get(), {pmuNames.begin(), pmuNames.end()});
    }
    const char* file = sqlite3_db_filename(db.get(), "main");
    if (!slotIds || file == nullptr || *file == '\0') {
        return std::async(std::launch::deferred, [] { return Folded(); });
    }
    auto fold = [path = std::string(file), slots = std::move(*slotIds), tasks = map->TaskIds(),
                 timeout = busyTimeoutMs]() mutable -> Folded {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, LongPathVfsName());
        const SqliteConnectionHandle connection(raw);
        if (opened != SQLITE_OK) {
            return std::nullopt;
        }
        sqlite3_busy_timeout(raw, timeout);
        sqlite3_stmt* prepared = nullptr;
        if (sqlite3_prepare_v2(raw,
                               "SELECT 1 FROM COMPUTE_TASK_INFO WHERE typeof(globalTaskId) NOT IN ('integer', "
                               "'null') LIMIT 1",
                               -1, &prepared, nullptr) != SQLITE_OK) {
            sqlite3_finalize(prepared);
            return std::nullopt;
        }
        const SqliteStatementHandle check(prepared);
        if (sqlite3_step(prepared) != SQLITE_DONE) {
            return std::nullopt;
        }
        return Summary::PmuTaskCounters::Read(raw, slots, std::move(tasks));
    };
    try {
        return std::async(std::launch::async, std::move(fold));
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(fold));
    }
}

bool DbSummaryDataBase::QueryDetailList(Protocol::OperatorStatisticReqParams& params,
                                        std::vector<OperatorDetailInfoRes>& rows, std::string& level,
                                        const std::string& baselineName)
{
    const std::string context = Summary::BuildLogContext(params, baselineName);
    const TableCheck check = CheckOptionalTables(params.group, "QueryDetail", context, true);
    if (check != TableCheck::PRESENT) {
        return check == TableCheck::MISSING;
    }
    const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
    const std::set<std::string> pmuNames = GetPmuColumns();
    std::vector<OperatorDetailInfoRes> read;
    if (!RunDetailQuery(BuildDetailSql(params, true, communication ? std::set<std::string>() : pmuNames),
                        "QueryDetail", "the detail query", context, pmuNames, read)) {
        return false;
    }
    std::vector<OperatorDetailInfoRes*> renamed;
    for (auto& row : read) {
        renamed.push_back(&row);
    }
    std::lock_guard<std::mutex> guard(resultMutex_);
    pmuHeaders_ = RenamePmuTimeColumns(pmuNames, renamed);
    level = LevelOfRows(read.empty() ? nullptr : &read.front());
    rows.insert(rows.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

// ---------------------------------------------------------------------------------------
// One side of a comparison

// Steps a bound pair scan to its end: the rows its filters keep whose unjoined string ids (at
// `idColumns`; -1: the string is joined) are ids of the file.
DbSummaryDataBase::ScanPart::End DbSummaryDataBase::ReadPairScanPart(OperatorStatement& statement, const IdScan& scan,
                                                                     const std::array<int, 3>& idColumns,
                                                                     Summary::DetailPairScan& rows)
{
    sqlite3_stmt* raw = statement.Raw();
    // The longest fixed text of a double: the largest one's 309 digits, sign and decimals.
    std::array<char, 400> durationText{};
    std::array<char, 400> wait{};
    const auto fixed = [raw](int column, std::array<char, 400>& text) {
        const auto written = std::to_chars(text.data(), text.data() + text.size(), sqlite3_column_double(raw, column),
                                           std::chars_format::fixed, 3);
        return std::string_view(text.data(), static_cast<size_t>(written.ptr - text.data()));
    };
    const auto textOf = [raw](int column) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
        return text == nullptr ? std::string_view()
                               : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(raw, column)));
    };
    while (statement.Step()) {
        if (statement.Int64(1) == 0) {
            continue;
        }
        bool named = true;
        for (const int column : idColumns) {
            if (column < 0) {
                continue;
            }
            const int type = sqlite3_column_type(raw, column);
            if (type != SQLITE_INTEGER && type != SQLITE_NULL) {
                return ScanPart::End::UNNAMED;
            }
            named = named && type == SQLITE_INTEGER && scan.stringIds->count(statement.Int64(column)) != 0;
        }
        if (!named) {
            continue;
        }
        std::array<uint32_t, 3> slots{};
        for (size_t at = 0; at < slots.size(); ++at) {
            slots[at] = idColumns[at] < 0 ? rows.TextSlot(textOf(2 + static_cast<int>(at)))
                                          : rows.IdSlot(statement.Int64(idColumns[at]));
        }
        // Whole nanoseconds are their rounded microseconds' thousandths: ROUND(ns / 1000.0, 3) is
        // ns / 1000.0 itself while the thousandths stay well inside a double's digits. Other
        // times come as the statement rounds them.
        constexpr int64_t EXACT_NANOSECONDS = int64_t{1} << 50;
        const auto whole = [raw](int column) -> std::optional<int64_t> {
            if (sqlite3_column_type(raw, column) != SQLITE_INTEGER) {
                return std::nullopt;
            }
            const int64_t value = sqlite3_column_int64(raw, column);
            return value > -EXACT_NANOSECONDS && value < EXACT_NANOSECONDS ? std::optional<int64_t>(value)
                                                                            : std::nullopt;
        };
        Summary::SortValue listKey;
        Summary::DiffNumber duration = Summary::DiffNumber::None();
        if (const std::optional<int64_t> nanoseconds = whole(6)) {
            listKey.kind = Summary::SortValue::NUMBER;
            listKey.real = static_cast<double>(*nanoseconds) / 1000.0;
            duration = *Summary::DiffNumber::OfThousandths(*nanoseconds);
        } else {
            // NULL where a time is missing: its cell reads as 0.000.
            listKey = Summary::ReadSortValue(raw, 7, rows.ListKeyTexts());
            duration = rows.Number(fixed(7, durationText));
        }
        Summary::DiffNumber waitTime = Summary::DiffNumber::None();
        if (const std::optional<int64_t> nanoseconds = whole(8)) {
            waitTime = *Summary::DiffNumber::OfThousandths(*nanoseconds);
        } else if (sqlite3_column_type(raw, 9) != SQLITE_NULL) {
            waitTime = rows.Number(fixed(9, wait));
        }
        // The shape's string by its id: an id of no string, or no integer, finds none (no shape).
        const uint32_t shape =
            sqlite3_column_type(raw, 10) == SQLITE_INTEGER ? rows.IdSlot(statement.Int64(10)) : rows.TextSlot("");
        rows.Add(statement.Int64(0), slots[0], slots[1], slots[2], shape, Summary::StartText(textOf(5)), duration,
                 waitTime, listKey);
    }
    return statement.Failed() ? ScanPart::End::FAILED : ScanPart::End::DONE;
}

// The texts of string ids, as the strings' lookups give them.
std::optional<std::unordered_map<int64_t, std::string>> DbSummaryDataBase::StringTexts(
    const std::vector<int64_t>& ids, const std::string& context)
{
    constexpr size_t BLOCK_IDS = 500;
    std::unordered_map<int64_t, std::string> texts;
    for (size_t from = 0; from < ids.size(); from += BLOCK_IDS) {
        const size_t count = std::min(BLOCK_IDS, ids.size() - from);
        SqliteStatementHandle handle;
        if (!PrepareSql("SELECT id, value FROM STRING_IDS WHERE id IN (" + StringUtil::MakePlaceholders(count) + ")",
                        handle, "QueryDetail", "the kernels' strings", PROFILING_DATABASE, context)) {
            return std::nullopt;
        }
        OperatorStatement statement(std::move(handle));
        for (size_t at = from; at < from + count; ++at) {
            statement.BindInt64(ids[at]);
        }
        while (statement.Step()) {
            texts.emplace(statement.Int64(0), statement.Text(1));
        }
        if (!ReadSucceeded(statement, "QueryDetail", "the kernels' strings", PROFILING_DATABASE, context)) {
            return std::nullopt;
        }
    }
    return texts;
}

// The list's compute rows read once, narrow, in parts side by side, looking up only the
// strings in `read`, and put in its order in memory: longest first, equal durations in the
// task table's order, as its statement reads them.
std::optional<Summary::DetailPairSide> DbSummaryDataBase::ScanDetailPairs(
    const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& read, const std::string& context,
    std::optional<int64_t>& firstListed)
{
    const std::string block = BlockColumn();
    IdScan scan;
    scan.values.emplace_back(StartTimeBase());
    const std::string keptByFilters = KeptByFilters(params.filters, scan.values);
    // The base of the start the row's start text is made from.
    scan.values.emplace_back(StartTimeBase());
    scan.values.emplace_back(DeviceNumber(params.deviceId));
    std::string unjoinedIds;
    std::array<int, 3> idColumns{-1, -1, -1};
    int column = 11;
    for (size_t at = 0; at < std::size(REQUIRED_STRINGS); ++at) {
        if (read.count(REQUIRED_STRINGS[at].shown) == 0) {
            unjoinedIds += ", " + RequiredIdColumn(REQUIRED_STRINGS[at]);
            idColumns[at] = column++;
        }
    }
    std::optional<std::unordered_set<int64_t>> stringIds;
    if (!unjoinedIds.empty()) {
        if (!(stringIds = StringIds(context))) {
            return std::nullopt;
        }
        scan.stringIds = &*stringIds;
    }
    // The rounded times only where the times are no whole numbers.
    scan.sql = "SELECT taskRow, keptByFilters, name, type, accCore, " + Summary::StartTextSql("startRaw", "startMs") +
               ", durationNs, CASE WHEN typeof(durationNs) IN ('integer', 'null') THEN NULL ELSE duration END, waitNs, "
               "CASE WHEN typeof(waitNs) IN ('integer', 'null') THEN NULL ELSE waitTime END, inputShapeId" +
               unjoinedIds + " FROM (SELECT deviceId, step_id, name, type, accCore, " + OuterDetailColumns(block) +
               ", taskRow, inputShapeId, durationNs, waitNs, startRaw, startMs" + unjoinedIds + ", CASE WHEN " +
               keptByFilters + " THEN 1 ELSE 0 END AS keptByFilters FROM (SELECT " +
               ComputeSource(block, {},
                             "startNs AS startRaw, (startNs - ?) / (1000.0 * 1000.0) AS startMs, "
                             "COMPUTE_TASK_INFO.inputShapes AS inputShapeId, endNs - startNs AS durationNs, "
                             "waitNs AS waitNs, TASK.rowid AS taskRow, deviceId",
                             "ROUND(waitNs/1000.0, 3)", "", read) +
               " WHERE TASK.deviceId = ? AND TASK.rowid BETWEEN ? AND ?) subquery) detail";
    std::vector<Summary::DetailPairScan> parts;
    const bool scanned = ScanPartsSideBySide(
        scan, context,
        [&parts](size_t count, uint64_t rowsPerPart) {
            parts.assign(count, Summary::DetailPairScan());
            for (Summary::DetailPairScan& part : parts) {
                part.Reserve(static_cast<size_t>(rowsPerPart));
            }
        },
        [&scan, &idColumns, &parts](OperatorStatement& statement, size_t part) {
            return ReadPairScanPart(statement, scan, idColumns, parts[part]);
        });
    if (!scanned) {
        return std::nullopt;
    }
    return Summary::DetailPairSide::Join(
        parts, [this, &context](const std::vector<int64_t>& ids) { return StringTexts(ids, context); }, firstListed);
}

bool DbSummaryDataBase::ReadsDetailPairsNarrow(const Protocol::OperatorStatisticReqParams& params)
{
    return !Protocol::IsCommunicationOperatorGroup(params.group) && EachTaskRowIsOneRow();
}

// Compute rows of a file whose task rows are each one row are read narrow; others whole. A
// narrow side follows the request's order as the list does: its tied rows keep their values
// of every column the list can be ordered by, and their shapes tell whether the order moves the
// level.
bool DbSummaryDataBase::ReadDetailPairSide(Protocol::OperatorStatisticReqParams& params,
                                           const std::string& baselineName, Summary::DetailPairSide& side,
                                           std::string& level)
{
    if (!ReadsDetailPairsNarrow(params)) {
        return VirtualSummaryDataBase::ReadDetailPairSide(params, baselineName, side, level);
    }
    // The list's table check passes compute groups without a look.
    const std::string context = Summary::BuildLogContext(params, baselineName);
    const std::set<std::string> pmuNames = GetPmuColumns();
    std::set<std::string> read;
    for (const auto& filter : params.filters) {
        read.insert(filter.columnName);
    }
    std::optional<int64_t> first;
    std::optional<Summary::DetailPairSide> joined = ScanDetailPairs(params, read, context, first);
    if (!joined && !std::all_of(std::begin(REQUIRED_STRINGS), std::end(REQUIRED_STRINGS),
                                [&read](const StringColumn& string) { return read.count(string.shown) != 0; })) {
        // A string id that is not an integer is matched as SQLite matches it, by the lookup.
        for (const StringColumn& string : REQUIRED_STRINGS) {
            read.insert(string.shown);
        }
        joined = ScanDetailPairs(params, read, context, first);
    }
    std::vector<std::optional<OperatorDetailInfoRes>> firstRow;
    if (!joined || (first && !PlaceDetailRowsByTask({*first}, pmuNames, context, firstRow)) ||
        !ReadTiedValues(*joined, context)) {
        return false;
    }
    joined->listFollowsOrder = true;
    joined->level = !first ? Summary::DetailListLevel::NO_ROWS
                           : (firstRow.front() && !firstRow.front()->inputShape.empty()
                                  ? Summary::DetailListLevel::SHAPED
                                  : Summary::DetailListLevel::UNSHAPED);
    DetailListHeaders(params, baselineName);
    Summary::DetailListLevel ordered = joined->level;
    if (!joined->ShapesUniform() && !DetailListLevelInOrder(params, baselineName, ordered)) {
        return false;
    }
    level = NoteDetailListLevel(ordered, level);
    side = std::move(*joined);
    return true;
}

// The columns of the list an order can name, as its statement gives them.
bool DbSummaryDataBase::ReadTiedValues(Summary::DetailPairSide& side, const std::string& context)
{
    const std::vector<uint32_t> tied = side.TiedRows();
    if (tied.empty()) {
        return true;
    }
    static const std::vector<std::string> COLUMNS = {"name",       "type",        "accCore",    "startTime",
                                                     "duration",   "waitTime",    "blockNum",   "inputShape",
                                                     "inputType",  "inputFormat", "outputShape", "outputType",
                                                     "outputFormat"};
    constexpr size_t BLOCK_ROWS = 500;
    const std::string block = BlockColumn();
    std::unordered_map<int64_t, std::vector<Summary::SortValue>> values;
    Summary::SortTexts texts;
    for (size_t from = 0; from < tied.size(); from += BLOCK_ROWS) {
        const size_t count = std::min(BLOCK_ROWS, tied.size() - from);
        const std::string sql = "SELECT taskRow, name, type, accCore, startTime, duration, waitTime, " + block +
                                ", inputShape, inputType, inputFormat, outputShape, outputType, outputFormat FROM "
                                "(SELECT deviceId, step_id, name, type, accCore, " +
                                OuterDetailColumns(block) + ", taskRow FROM (SELECT " +
                                ComputeSource(block, {}, "TASK.rowid AS taskRow, deviceId", "ROUND(waitNs/1000.0, 3)") +
                                " WHERE TASK.rowid IN (" + StringUtil::MakePlaceholders(count) + ")) subquery)";
        SqliteStatementHandle handle;
        if (!PrepareSql(sql, handle, "QueryDetail", "the tied rows' values", PROFILING_DATABASE, context)) {
            return false;
        }
        OperatorStatement statement(std::move(handle));
        statement.BindInt64(StartTimeBase());
        for (size_t at = from; at < from + count; ++at) {
            statement.BindInt64(side.Rows()[tied[at]].id);
        }
        while (statement.Step()) {
            std::vector<Summary::SortValue>& row = values[statement.Int64(0)];
            for (int column = 1; column <= static_cast<int>(COLUMNS.size()); ++column) {
                row.push_back(Summary::ReadSortValue(statement.Raw(), column, texts));
            }
        }
        if (!ReadSucceeded(statement, "QueryDetail", "the tied rows' values", PROFILING_DATABASE, context)) {
            return false;
        }
    }
    side.SetTiedValues(COLUMNS, values, std::move(texts));
    return true;
}

std::string DbSummaryDataBase::DetailPairKey(const Protocol::OperatorStatisticReqParams& params)
{
    return ReadsDetailPairsNarrow(params) ? DetailRowsContext() : VirtualSummaryDataBase::DetailPairKey(params);
}

// The list's statement with the request's order, prepared: an order by a column it lacks fails
// there, as the list does.
bool DbSummaryDataBase::CheckDetailListOrder(Protocol::OperatorStatisticReqParams& params,
                                             const std::string& baselineName)
{
    if (!ReadsDetailPairsNarrow(params)) {
        return true;
    }
    const DetailStatement statement = BuildDetailSql(params, true, {});
    if (statement.order.empty()) {
        return true;
    }
    SqliteStatementHandle handle;
    return PrepareSql(statement.sql + statement.order, handle, "QueryDetail", "the detail query", PROFILING_DATABASE,
                      Summary::BuildLogContext(params, baselineName));
}

bool DbSummaryDataBase::DetailListLevelInOrder(Protocol::OperatorStatisticReqParams& params,
                                               const std::string& baselineName, Summary::DetailListLevel& level)
{
    DetailStatement statement = BuildDetailSql(params, true, {});
    if (statement.order.empty()) {
        return true;
    }
    statement.paged = true;
    statement.pageSize = 1;
    statement.offset = 0;
    level = Summary::DetailListLevel::NO_ROWS;
    return StepDetailRows(statement, "QueryDetail", "the detail query", Summary::BuildLogContext(params, baselineName),
                          {}, [&level](OperatorDetailInfoRes&& row, sqlite3_stmt*) {
                              level = row.inputShape.empty() ? Summary::DetailListLevel::UNSHAPED
                                                             : Summary::DetailListLevel::SHAPED;
                              return false;
                          });
}

bool DbSummaryDataBase::ReadDetailRowsOfIds(const Protocol::OperatorStatisticReqParams& params,
                                            const std::vector<int64_t>& ids,
                                            std::vector<std::optional<OperatorDetailInfoRes>>& rows)
{
    const std::set<std::string> pmuNames = GetPmuColumns();
    if (!PlaceDetailRowsByTask(ids, pmuNames, Summary::BuildLogContext(params, ""), rows)) {
        return false;
    }
    std::vector<OperatorDetailInfoRes*> renamed;
    for (auto& row : rows) {
        if (row) {
            renamed.push_back(&*row);
        }
    }
    RenamePmuTimeColumns(pmuNames, renamed);
    return true;
}

std::set<std::string> DbSummaryDataBase::DetailListHeaders(Protocol::OperatorStatisticReqParams& params,
                                                           const std::string& baselineName)
{
    const TableCheck check =
        CheckOptionalTables(params.group, "QueryDetail", Summary::BuildLogContext(params, baselineName), true);
    if (check != TableCheck::PRESENT) {
        return GetPmuHeaders();
    }
    const std::set<std::string> pmuNames = GetPmuColumns();
    std::vector<OperatorDetailInfoRes*> none;
    std::lock_guard<std::mutex> guard(resultMutex_);
    pmuHeaders_ = RenamePmuTimeColumns(pmuNames, none);
    return pmuHeaders_;
}

std::string DbSummaryDataBase::DetailRowsContext()
{
    // Start times are rounded after the time base is taken off: another base may tie others.
    return std::to_string(StartTimeBase()) + "|" + BlockColumn();
}

bool DbSummaryDataBase::QueryMoreInfoByStatement(const Protocol::OperatorMoreInfoParams& params,
                                                 Protocol::OperatorMoreInfoResponse& response)
{
    const std::string context = Summary::BuildLogContext(params, "");
    const TableCheck check = CheckOptionalTables(params.group, "QueryMoreInfo", context, false);
    if (check != TableCheck::PRESENT) {
        return check == TableCheck::MISSING;
    }
    const std::set<std::string> pmuNames = GetPmuColumns();
    DetailStatement count = BuildMoreInfoSql(params, {});
    if (!count.sql.empty() &&
        !CountRows(count, "QueryMoreInfo", "the more-info count query", context, response.total)) {
        return false;
    }
    std::vector<OperatorDetailInfoRes> rows;
    if (!RunDetailQuery(count.sql.empty() ? count : BuildMoreInfoSql(params, pmuNames), "QueryMoreInfo",
                        "the more-info query", context, pmuNames, rows)) {
        return false;
    }
    SetMoreInfoRows(pmuNames, std::move(rows), response);
    return true;
}

void DbSummaryDataBase::SetMoreInfoRows(const std::set<std::string>& pmuNames, std::vector<OperatorDetailInfoRes> rows,
                                        Protocol::OperatorMoreInfoResponse& response)
{
    std::vector<OperatorDetailInfoRes*> renamed;
    for (auto& row : rows) {
        renamed.push_back(&row);
    }
    std::lock_guard<std::mutex> guard(resultMutex_);
    pmuHeaders_ = RenamePmuTimeColumns(pmuNames, renamed);
    response.pmuHeaders = pmuHeaders_;
    response.level = LevelOfRows(rows.empty() ? nullptr : &rows.front());
    response.data = std::move(rows);
}

bool DbSummaryDataBase::QueryMoreInfo(const Protocol::OperatorMoreInfoParams& params,
                                      Protocol::OperatorMoreInfoResponse& response)
{
    if (!Protocol::IsCommunicationOperatorGroup(params.group)) {
        const std::set<std::string> pmuNames = GetPmuColumns();
        std::optional<MoreInfoPage> page = MoreInfoByTaskRows(params, pmuNames);
        if (page) {
            response.total = page->total;
            SetMoreInfoRows(pmuNames, std::move(page->rows), response);
            return true;
        }
    }
    return QueryMoreInfoByStatement(params, response);
}

// The statement's rows without their counters, each by its task row: the count and the page's
// task rows from one run, then the page's rows with the counters of its tasks alone (the
// statement grouped every counter row of the file by task for them). Exact where a task row is
// at most one row of the statement (the kernel's task and every string looked up by a key of
// its own); nothing otherwise, or when the order is a counter's or a read fails: the statement
// then answers.
std::optional<DbSummaryDataBase::MoreInfoPage> DbSummaryDataBase::MoreInfoByTaskRows(
    const Protocol::OperatorMoreInfoParams& params, const std::set<std::string>& pmuNames)
{
    const bool filtersValid = std::all_of(params.filters.begin(), params.filters.end(), [](const auto& filter) {
        return MoreInfoFilterColumns().count(filter.columnName) != 0;
    });
    if (!filtersValid || pmuNames.count(params.orderBy) != 0 || !EachTaskRowIsOneRow()) {
        return std::nullopt;
    }
    const DetailStatement statement = BuildMoreInfoSql(params, {}, true);
    sqlite3_stmt* raw = nullptr;
    if (!IsOpen() || db == nullptr ||
        sqlite3_prepare_v2(db.get(), (statement.sql + statement.order).c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    OperatorStatement query{SqliteStatementHandle(raw)};
    for (const auto& value : statement.values) {
        Bind(query, value);
    }
    const int taskRowColumn = sqlite3_column_count(raw) - 1;
    std::vector<int64_t> taskRows;
    while (query.Step()) {
        taskRows.push_back(sqlite3_column_int64(raw, taskRowColumn));
    }
    if (query.Code() != SQLITE_DONE) {
        return std::nullopt;
    }
    const std::vector<int64_t> pageRows = Summary::PageSlice(taskRows, params.current, params.pageSize);
    MoreInfoPage page;
    page.total = static_cast<int64_t>(taskRows.size());
    const std::string context = Summary::BuildLogContext(params, "");
    if (!ReadDetailRowsByTask(pageRows, pmuNames, context, page.rows) || page.rows.size() != pageRows.size()) {
        return std::nullopt;
    }
    return page;
}

// True when a task row is at most one row of the detail statements: the kernel's task and every
// string are looked up by a key of their own. Otherwise a task row can be two rows or more, which
// only the statements themselves place and count.
bool DbSummaryDataBase::EachTaskRowIsOneRow()
{
    return IsSoleKey("COMPUTE_TASK_INFO", "globalTaskId") && IsSoleKey("STRING_IDS", "id");
}

// True when `column` alone is the primary key of `table`: no two rows share a value of it.
bool DbSummaryDataBase::IsSoleKey(const std::string& table, const std::string& column)
{
    sqlite3_stmt* raw = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db.get(),
                           "SELECT COUNT(*) = 1 AND SUM(name = ? COLLATE NOCASE) = 1 FROM pragma_table_info(?) WHERE "
                           "pk > 0",
                           -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    OperatorStatement statement{SqliteStatementHandle(raw)};
    statement.BindText(column);
    statement.BindText(table);
    return statement.Step() && statement.Int64(0) == 1;
}

}  // namespace Vorn::Module::FullDb
