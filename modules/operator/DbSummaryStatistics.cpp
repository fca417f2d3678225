// Categories, compute units and statistics over a profiler database: one grouped scan of
// COMPUTE_TASK_INFO joined to TASK (or COMMUNICATION_OP joined to the device's connection
// ids) per statement, with the top-K cut inside the statement. By operator type, the category
// and compute unit group one plain read of the kernels in memory where that is exact, and so
// does an unfiltered compute statistic.

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/NumberUtil.h"
#include "common/StringFormat.h"
#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/StatisticCells.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace Vorn::Module::FullDb {

using Protocol::OperatorStatisticReqParams;
using Summary::CompareCells;
using Summary::PlanLoops;
using Summary::ReadCell;
using Summary::StatisticColumnIndex;
using Server::ServerLog;
using Summary::OperatorStatement;

namespace {

constexpr const char* PROFILING_DATABASE = "the profiling database";

bool IsStatisticTextColumn(const std::string& column)
{
    return column == "opType" || column == "opName" || column == "inputShape" || column == "accCore";
}

// " WHERE a IN (?,?) AND b IN ()": after the top-K cut; an empty list matches nothing.
std::string FilterClause(const std::vector<std::pair<std::string, std::vector<std::string>>>& lists)
{
    std::string clause;
    for (const auto& [column, ids] : lists) {
        clause += clause.empty() ? " WHERE " : " AND ";
        clause += column + " IN (";
        for (size_t i = 0; i < ids.size(); ++i) {
            clause += i == 0 ? "?" : ",?";
        }
        clause += ")";
    }
    return clause;
}

void BindFilterIds(OperatorStatement& statement,
                   const std::vector<std::pair<std::string, std::vector<std::string>>>& lists)
{
    for (const auto& list : lists) {
        for (const std::string& id : list.second) {
            statement.BindText(id);
        }
    }
}

int64_t DeviceNumber(const std::string& deviceId)
{
    return StringUtil::StringToInt<int64_t>(deviceId);
}

// "ORDER BY <duration> DESC LIMIT ?" over groups in key order: NULL last, equal durations in
// their order, a negative cut keeps every group.
template <typename Group, typename DurationOf>
void KeepLongestFirst(std::vector<Group>& groups, int64_t topK, const DurationOf& durationOf)
{
    std::stable_sort(groups.begin(), groups.end(), [&durationOf](const Group& left, const Group& right) {
        const std::optional<double> leftDuration = durationOf(left);
        const std::optional<double> rightDuration = durationOf(right);
        if (!leftDuration || !rightDuration) {
            return leftDuration.has_value() && !rightDuration.has_value();
        }
        return *leftDuration > *rightDuration;
    });
    if (topK >= 0 && static_cast<uint64_t>(topK) < groups.size()) {
        groups.resize(static_cast<size_t>(topK));
    }
}

StatisticCell KeyCell(const std::optional<int64_t>& key)
{
    StatisticCell cell;
    if (key) {
        cell.type = SQLITE_INTEGER;
        cell.integer = *key;
        cell.text = std::to_string(*key);
    }
    return cell;
}

}  // namespace

std::string DbSummaryDataBase::DecodeStringIds(const std::string& ids)
{
    if (ids.empty()) {
        return "";
    }
    const std::vector<std::string> parts = StringUtil::SplitByRegex(ids, "_");
    if (parts.empty()) {
        return "";
    }
    std::string text = StringValue(parts.front());
    for (size_t i = 1; i < parts.size(); ++i) {
        text += "[" + StringValue(parts[i]) + "]";
    }
    return text;
}

std::vector<std::pair<std::string, std::vector<std::string>>> DbSummaryDataBase::BuildFilterLists(
    const std::vector<Protocol::OperatorColumnFilter>& filters)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> lists;
    const std::string path = GetDbPath();
    for (const auto& filter : filters) {
        if (filter.value.empty() || !IsStatisticTextColumn(filter.columnName)) {
            continue;
        }
        lists.emplace_back(filter.columnName, DbTraceDataBase::SearchStringIds(path, filter.value, false));
    }
    return lists;
}

// ---------------------------------------------------------------------------------------
// Categories

std::string DbSummaryDataBase::BuildCategorySql(const Protocol::OperatorCategoryReqParams& params) const
{
    const int kind = Protocol::GetOperatorGroupKind(params.group);
    if (Protocol::IsCommunicationOperatorGroup(params.group)) {
        return BuildCommunicationCategorySql(kind);
    }
    std::string name;
    std::string duration = " ROUND(sum(endNs - startNs)/1000.0, 2) as duration";
    std::string grouping;
    switch (kind) {
        case 0:
            name = "COMPUTE_TASK_INFO.opType";
            grouping = " GROUP by op_type, task_type";
            break;
        case 1:
            name = "COMPUTE_TASK_INFO.name";
            duration = " ROUND((endNs - startNs)/1000.0, 2) as duration";
            break;
        case 2:
            name = "COMPUTE_TASK_INFO.name || '_' || COMPUTE_TASK_INFO.inputShapes";
            grouping = " GROUP by name, input_shapes, task_type";
            break;
        default:
            ServerLog::Warn("[Operator][QueryCategory][GenerateSql] Failed to generate the duration query. rankId=%, "
                            "group=%, cause=the operator group is unknown, suggestion=Use a supported operator group.",
                            params.rankId, Protocol::NormalizeOperatorGroup(params.group));
            return "";
    }
    return " SELECT name, duration From ( SELECT " + name + " as name," + duration +
           " ,COMPUTE_TASK_INFO.taskType as task_type, COMPUTE_TASK_INFO.opType as op_type, "
           "COMPUTE_TASK_INFO.inputShapes as input_shapes FROM COMPUTE_TASK_INFO JOIN TASK ON "
           "COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId  WHERE TASK.deviceId = ? " +
           grouping + " ORDER BY duration DESC LIMIT ? ) subquery";
}

std::string DbSummaryDataBase::BuildCommunicationCategorySql(int kind)
{
    const bool byType = kind == 3;
    const std::string name = byType ? " COMMUNICATION_OP.opType as name " : "COMMUNICATION_OP.opName as name";
    const std::string duration =
        byType ? " ROUND(sum(COMMUNICATION_OP.endNs - COMMUNICATION_OP.startNs)/1000.0, 2) as duration"
               : " ROUND((COMMUNICATION_OP.endNs - COMMUNICATION_OP.startNs)/1000.0, 2) as duration";
    const std::string grouping = byType ? " GROUP by name " : "";
    return " SELECT name, duration From ( SELECT " + name + "," + duration +
           " FROM COMMUNICATION_OP JOIN (SELECT DISTINCT deviceId, connectionId FROM TASK)  AS NTASK ON "
           "NTASK.connectionId = COMMUNICATION_OP.connectionId  WHERE NTASK.deviceId = ? " +
           grouping + " ORDER BY duration DESC LIMIT ? ) subquery";
}

std::string DbSummaryDataBase::BuildComputeUnitSql(const Protocol::OperatorCategoryReqParams& params)
{
    const bool perKernel = params.group == "Operator";
    std::string columns = "COMPUTE_TASK_INFO.name, COMPUTE_TASK_INFO.inputShapes, COMPUTE_TASK_INFO.taskType";
    if (params.group == "Operator Type") {
        columns = "COMPUTE_TASK_INFO.opType, COMPUTE_TASK_INFO.taskType";
    } else if (perKernel) {
        columns = "COMPUTE_TASK_INFO.name, COMPUTE_TASK_INFO.taskType";
    }
    const std::string grouping = perKernel ? "" : "     GROUP BY " + columns;
    const std::string duration = perKernel ? " ROUND((endNs - startNs)/1000.0, 2) as duration"
                                           : " ROUND(sum(endNs - startNs)/1000.0, 2) as duration";
    return " SELECT taskTypes as name, ROUND(SUM(duration), 2) as duration FROM (     SELECT " + columns +
           ", COMPUTE_TASK_INFO.taskType as taskTypes, " + duration +
           "     FROM COMPUTE_TASK_INFO     JOIN TASK ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId      "
           "WHERE TASK.deviceId = ?     " +
           grouping + "     ORDER BY duration DESC LIMIT ? ) subquery GROUP by taskTypes ORDER BY duration DESC";
}

bool DbSummaryDataBase::QueryCategory(const Protocol::OperatorCategoryReqParams& params, bool computeUnit,
                                      std::vector<Protocol::OperatorDurationInfoRes>& entries)
{
    const auto kept = keptCategories_.GetOrLoad(
        Summary::KeptCategoryQuery(params), computeUnit ? "compute unit" : "category",
        [&]() -> std::optional<Summary::KeptCategoryResult> {
            Summary::KeptCategoryResult read;
            // The compute unit statement picks its grouping by the group's exact text.
            const bool byOperatorType = computeUnit ? params.group == "Operator Type"
                                                    : !Protocol::IsCommunicationOperatorGroup(params.group) &&
                                                          Protocol::GetOperatorGroupKind(params.group) == 0;
            if (byOperatorType) {
                std::optional<std::vector<Protocol::OperatorDurationInfoRes>> grouped =
                    OperatorTypeCategoryByKernelRead(params, computeUnit);
                if (grouped) {
                    read.rows = std::move(*grouped);
                    return read;
                }
            }
            if (!QueryCategoryByStatement(params, computeUnit, read.rows)) {
                return std::nullopt;
            }
            return read;
        });
    if (!kept) {
        return false;
    }
    entries = kept->rows;
    return true;
}

bool DbSummaryDataBase::QueryCategoryByStatement(const Protocol::OperatorCategoryReqParams& params, bool computeUnit,
                                                 std::vector<Protocol::OperatorDurationInfoRes>& entries)
{
    const std::string operation = computeUnit ? "QueryComputeUnit" : "QueryCategory";
    const std::string context = Summary::BuildLogContext(params, "");
    const TableCheck check = CheckOptionalTables(params.group, operation, context, true);
    if (check != TableCheck::PRESENT) {
        return check == TableCheck::MISSING;
    }
    const std::string sql = computeUnit ? BuildComputeUnitSql(params) : BuildCategorySql(params);
    SqliteStatementHandle handle;
    if (sql.empty() || !PrepareSql(sql, handle, operation, "the duration query", PROFILING_DATABASE, context)) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    statement.BindInt64(DeviceNumber(params.deviceId));
    statement.BindInt64(params.topK);
    std::vector<Protocol::OperatorDurationInfoRes> folded;
    while (statement.Step()) {
        FoldCategoryRow(folded, DecodeStringIds(statement.Text(0)), statement.Double(1));
    }
    if (!ReadSucceeded(statement, operation, "the duration query", PROFILING_DATABASE, context)) {
        return false;
    }
    entries = std::move(folded);
    return true;
}

// The statements group every kernel of the device through SQLite's sorter, about three times
// the cost of reading them. Where the operator types, cores and durations are all integers the
// groups come out in key order and the sums are exact, so a map gives the same groups; the
// rounding stays SQLite's own and equal durations keep the key order, as the statements'
// ordered cut does. Anything else (text or real keys or times, a sum past int64, a failed read)
// is left to the statement, which then answers as SQLite defines it.
std::optional<std::vector<Protocol::OperatorDurationInfoRes>> DbSummaryDataBase::OperatorTypeCategoryByKernelRead(
    const Protocol::OperatorCategoryReqParams& params, bool computeUnit)
{
    SqliteStatementHandle handle;
    if (!PrepareSql("SELECT COMPUTE_TASK_INFO.opType, COMPUTE_TASK_INFO.taskType, endNs - startNs FROM "
                    "COMPUTE_TASK_INFO JOIN TASK ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId WHERE "
                    "TASK.deviceId = ?",
                    handle, "QueryCategory", "the kernel duration read", PROFILING_DATABASE,
                    Summary::BuildLogContext(params, ""))) {
        return std::nullopt;
    }
    OperatorStatement read(std::move(handle));
    read.BindInt64(DeviceNumber(params.deviceId));
    struct GroupSum {
        int64_t sum = 0;
        bool any = false;  // false: SUM is NULL
    };
    std::map<std::pair<int64_t, int64_t>, GroupSum> groups;
    sqlite3_stmt* raw = read.Raw();
    while (read.Step()) {
        if (sqlite3_column_type(raw, 0) != SQLITE_INTEGER || sqlite3_column_type(raw, 1) != SQLITE_INTEGER) {
            return std::nullopt;
        }
        GroupSum& group = groups[{read.Int64(0), read.Int64(1)}];
        const int type = sqlite3_column_type(raw, 2);
        if (type == SQLITE_NULL) {
            continue;
        }
        if (type != SQLITE_INTEGER || __builtin_add_overflow(group.sum, read.Int64(2), &group.sum)) {
            return std::nullopt;
        }
        group.any = true;
    }
    if (read.Code() != SQLITE_DONE) {
        return std::nullopt;
    }
    std::vector<RankedGroup> ranked;
    ranked.reserve(groups.size());
    for (const auto& [key, group] : groups) {
        ranked.push_back(
            {key.first, key.second, group.any ? std::optional<int64_t>(group.sum) : std::nullopt, std::nullopt});
    }
    if (!RoundMicroseconds(ranked)) {
        return std::nullopt;
    }
    if (computeUnit) {
        return SumByCore(TopByDuration(std::move(ranked), params.topK));
    }
    std::vector<Protocol::OperatorDurationInfoRes> entries;
    for (const RankedGroup& group : TopByDuration(std::move(ranked), params.topK)) {
        FoldCategoryRow(entries, DecodeStringIds(std::to_string(group.opType)), group.duration.value_or(0.0));
    }
    return entries;
}

// "ORDER BY duration DESC LIMIT ?" over groups in key order: NULL last, equal durations in
// their order, a negative cut keeps every group.
std::vector<DbSummaryDataBase::RankedGroup> DbSummaryDataBase::TopByDuration(std::vector<RankedGroup> groups,
                                                                             int64_t topK)
{
    KeepLongestFirst(groups, topK, [](const RankedGroup& group) { return group.duration; });
    return groups;
}

// The compute unit statement's outer grouping over the kept groups, in their order, so that its
// sums add in the same order; nothing past SQLite's count of values (the statement then).
std::optional<std::vector<Protocol::OperatorDurationInfoRes>> DbSummaryDataBase::SumByCore(
    const std::vector<RankedGroup>& groups)
{
    constexpr size_t MOST_GROUPS = 16000;
    if (groups.size() > MOST_GROUPS) {
        return std::nullopt;
    }
    std::string values;
    for (size_t i = 0; i < groups.size(); ++i) {
        values += i == 0 ? "(?, ?)" : ", (?, ?)";
    }
    const std::string sql =
        groups.empty() ? "SELECT NULL, NULL WHERE 0"
                       : "SELECT taskTypes AS name, ROUND(SUM(duration), 2) AS duration FROM (SELECT column1 AS "
                         "taskTypes, column2 AS duration FROM (VALUES " +
                             values + ")) GROUP BY taskTypes ORDER BY duration DESC";
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, "QueryComputeUnit", "the duration sums by core", PROFILING_DATABASE, "")) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    for (const RankedGroup& group : groups) {
        statement.BindInt64(group.taskType);
        if (group.duration) {
            statement.BindDouble(*group.duration);
        } else {
            statement.BindNull();
        }
    }
    std::vector<Protocol::OperatorDurationInfoRes> entries;
    while (statement.Step()) {
        FoldCategoryRow(entries, DecodeStringIds(statement.Text(0)), statement.Double(1));
    }
    if (statement.Failed()) {
        return std::nullopt;
    }
    return entries;
}

// ROUND(sum / 1000.0, 2) by SQLite itself, so that every last digit is the statement's.
bool DbSummaryDataBase::RoundMicroseconds(std::vector<RankedGroup>& groups)
{
    SqliteStatementHandle handle;
    if (!PrepareSql("SELECT ROUND(? / 1000.0, 2)", handle, "QueryCategory", "the duration rounding",
                    PROFILING_DATABASE, "")) {
        return false;
    }
    OperatorStatement round(std::move(handle));
    for (RankedGroup& group : groups) {
        if (!group.sumNs) {
            continue;
        }
        round.Reset();
        round.BindInt64(*group.sumNs);
        if (!round.Step()) {
            return false;
        }
        group.duration = round.Double(0);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Statistics

std::string DbSummaryDataBase::BuildCommunicationStatisticSql()
{
    return " SELECT * FROM (SELECT  COMMUNICATION_OP.opType as opType,  COMMUNICATION_OP.opName as opName, NULL AS "
           "inputShape, NULL as accCore, ROUND(SUM(COMMUNICATION_OP.endNs - COMMUNICATION_OP.startNs) / 1000.0, 2) as "
           "totalTime, COUNT(0) as count, ROUND(SUM(COMMUNICATION_OP.endNs - COMMUNICATION_OP.startNs) / 1000.0 / "
           "COUNT(0), 2) as avgTime, ROUND(max(COMMUNICATION_OP.endNs - COMMUNICATION_OP.startNs) / 1000.0, 2) as "
           "maxTime, ROUND(min(COMMUNICATION_OP.endNs - COMMUNICATION_OP.startNs) / 1000.0, 2) as minTime  FROM "
           "COMMUNICATION_OP  JOIN (SELECT DISTINCT deviceId, connectionId FROM TASK)  AS NTASK ON NTASK.connectionId "
           "= COMMUNICATION_OP.connectionId  WHERE NTASK.deviceId = ?  GROUP BY opType  ORDER by totalTime DESC LIMIT "
           "?) subquery ";
}

std::string DbSummaryDataBase::BuildStatisticSql(const OperatorStatisticReqParams& params) const
{
    std::string sql;
    if (Protocol::IsCommunicationOperatorGroup(params.group)) {
        sql = BuildCommunicationStatisticSql();
    } else {
        const std::string columns =
            Protocol::GetOperatorGroupKind(params.group) == 0 ? "opType, accCore" : "opName, inputShape, accCore";
        sql = " SELECT * FROM (     SELECT      COMPUTE_TASK_INFO.opType as opType,     COMPUTE_TASK_INFO.name AS "
              "opName,     COMPUTE_TASK_INFO.inputShapes AS inputShape,     COMPUTE_TASK_INFO.taskType as accCore,      "
              "ROUND(SUM(TASK.endNs - TASK.startNs) / 1000.0, 2) as totalTime, COUNT(0) as count,     ROUND(SUM(endNs - "
              "startNs) / 1000.0 / COUNT(0), 2) as avgTime,     ROUND(max(endNs - startNs) / 1000.0, 2) as maxTime,     "
              "ROUND(min(endNs - startNs) / 1000.0, 2) as minTime     FROM  COMPUTE_TASK_INFO      JOIN TASK ON "
              "COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId      WHERE TASK.deviceId = ?      GROUP BY " +
              columns + " ORDER by totalTime DESC LIMIT ?      ) subquery ";
    }
    sql += FilterClause(params.resolvedFilters);
    AppendOrderBy(sql, params.orderBy, params.order, "QueryStatistic", params.rankId, params.group);
    if (!params.isCompare) {
        sql += " LIMIT ? OFFSET ?";
    }
    return sql;
}

bool DbSummaryDataBase::QueryStatisticCount(const OperatorStatisticReqParams& params, int64_t& total)
{
    std::string sql;
    if (Protocol::IsCommunicationOperatorGroup(params.group)) {
        sql = StringUtil::FormatString("SELECT COUNT(*) FROM ({})",
                                       BuildCommunicationStatisticSql() + FilterClause(params.resolvedFilters));
    } else {
        const std::string columns =
            Protocol::GetOperatorGroupKind(params.group) == 0 ? "opType, accCore" : "opName, inputShapes, accCore";
        sql = " SELECT COUNT(*) as nums FROM (      SELECT deviceId, startNs, endNs,     COMPUTE_TASK_INFO.taskType AS "
              "accCore,      COMPUTE_TASK_INFO.opType AS opType, COMPUTE_TASK_INFO.name AS opName, "
              "COMPUTE_TASK_INFO.inputShapes AS inputShape FROM COMPUTE_TASK_INFO     JOIN TASK ON "
              "COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId      WHERE TASK.deviceId = ?      GROUP by " +
              columns + "     ORDER by ROUND(SUM(TASK.endNs - TASK.startNs) / 1000.0, 2) DESC LIMIT ? ) subquery" +
              FilterClause(params.resolvedFilters);
    }
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, "QueryStatistic", "the statistic count query", PROFILING_DATABASE,
                    Summary::BuildLogContext(params, ""))) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    statement.BindInt64(DeviceNumber(params.deviceId));
    statement.BindInt64(params.topK);
    BindFilterIds(statement, params.resolvedFilters);
    const int64_t counted = statement.Step() ? statement.Int64(0) : 0;
    if (!ReadSucceeded(statement, "QueryStatistic", "the statistic count query", PROFILING_DATABASE,
                       Summary::BuildLogContext(params, ""))) {
        return false;
    }
    total = counted;
    return true;
}

bool DbSummaryDataBase::RunStatisticQuery(const std::string& sql, const OperatorStatisticReqParams& params,
                                          std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                                          const std::string& baselineName)
{
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, "QueryStatistic", "the statistic query", PROFILING_DATABASE,
                    Summary::BuildLogContext(params, baselineName))) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    statement.BindInt64(DeviceNumber(params.deviceId));
    statement.BindInt64(params.isCompare ? -1 : params.topK);
    BindFilterIds(statement, params.resolvedFilters);
    if (!params.isCompare) {
        statement.BindInt64(params.pageSize);
        statement.BindInt64(Summary::PageOffset(params.current, params.pageSize));
    }
    while (statement.Step()) {
        Protocol::OperatorStatisticInfoRes row;
        row.opType = StringValue(statement.Text(0));
        row.opName = StringValue(statement.Text(1));
        row.inputShape = StringValue(statement.Text(2));
        row.accCore = StringValue(statement.Text(3));
        row.totalTime = ColumnValueToString(2, statement.Raw(), 4);
        row.count = ColumnValueToString(1, statement.Raw(), 5);
        row.avgTime = ColumnValueToString(2, statement.Raw(), 6);
        row.maxTime = ColumnValueToString(2, statement.Raw(), 7);
        row.minTime = ColumnValueToString(2, statement.Raw(), 8);
        rows.push_back(std::move(row));
    }
    return ReadSucceeded(statement, "QueryStatistic", "the statistic query", PROFILING_DATABASE,
                         Summary::BuildLogContext(params, baselineName));
}

// The statistic's groups from one read of the device's kernels, where that is exact: the
// grouped statement sorts every kernel by its group through SQLite's sorter, about three times
// the cost of reading them. Its groups come out in key order (NULL first, then integers by
// value); its sorter keeps the rows of a group in the order the join reads them, so the columns
// outside the grouping (name and shape by operator type, type by name and shape) are SQLite's
// pick for them: the values of the row that last set the group's running minimum, the last
// aggregate of the statement (a NULL duration only while there is none yet). The read runs
// the joins in the grouped statement's order (the plans are compared) and the sums, rounding and
// cut are the statement's own, and the order SQLite's order of the values (ties in the cut's
// order). Text or real keys or durations, a blob outside the grouping, a sum past int64, another
// plan or a failed read leave the query to the statement; so do filters and an order by a name
// that is no column of the rows (the caller's part).
// A group's key as the read gives it: up to three integer ids, NULL ones marked; in SQLite's
// order of its values (NULL first) one after the other.
struct DbSummaryDataBase::GroupKey {
    std::array<int64_t, 3> ids{};
    std::array<bool, 3> null{};

    bool operator==(const GroupKey& other) const { return ids == other.ids && null == other.null; }
    bool operator<(const GroupKey& other) const
    {
        for (size_t at = 0; at < ids.size(); ++at) {
            if (null[at] != other.null[at]) {
                return null[at];
            }
            if (!null[at] && ids[at] != other.ids[at]) {
                return ids[at] < other.ids[at];
            }
        }
        return false;
    }
};

struct DbSummaryDataBase::GroupKeyHash {
    size_t operator()(const GroupKey& key) const noexcept
    {
        size_t hash = 0;
        for (size_t at = 0; at < key.ids.size(); ++at) {
            hash = hash * 1000003 ^ std::hash<int64_t>{}(key.null[at] ? INT64_MIN : key.ids[at]);
        }
        return hash;
    }
};

// The statistic's groups from one read of the device's kernels, where that is exact: the
// grouped statement sorts every kernel by its group through SQLite's sorter, about three times
// the cost of reading them. Its groups come out in key order (NULL first, then integers by
// value); its sorter keeps the rows of a group in the order the join reads them, so the columns
// outside the grouping (name and shape by operator type, type by name and shape) are SQLite's
// pick for them: the values of the row that last set the group's running minimum, the last
// aggregate of the statement (a NULL duration only while there is none yet). The read runs
// the joins in the grouped statement's order (the plans are compared), in parts of the task
// rows side by side whose groups are then added in order, and the sums, rounding and cut are
// the statement's own, and the order SQLite's order of the values (ties in the cut's order).
// Text or real keys or durations, a blob outside the grouping, a sum past int64, another plan
// or a failed read leave the query to the statement; so do filters and an order by a name that
// is no column of the rows (the caller's part).
std::optional<std::vector<Protocol::OperatorStatisticInfoRes>> DbSummaryDataBase::StatisticByKernelRead(
    const OperatorStatisticReqParams& params)
{
    const bool byType = Protocol::GetOperatorGroupKind(params.group) == 0;
    // Read columns: opType, name, inputShapes, taskType, duration; the keys and the others by kind.
    const std::vector<int> keys = byType ? std::vector<int>{0, 3} : std::vector<int>{1, 2, 3};
    const std::vector<int> others = byType ? std::vector<int>{1, 2} : std::vector<int>{0};
    const std::string read = "SELECT COMPUTE_TASK_INFO.opType, COMPUTE_TASK_INFO.name, COMPUTE_TASK_INFO.inputShapes, "
                             "COMPUTE_TASK_INFO.taskType, endNs - startNs FROM COMPUTE_TASK_INFO JOIN TASK ON "
                             "COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId WHERE TASK.deviceId = ?";
    if (!IsOpen() || db == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::vector<PlanLoop>> readLoops = PlanLoops(db.get(), read);
    if (!readLoops || readLoops->empty() || readLoops != PlanLoops(db.get(), BuildStatisticSql(params))) {
        return std::nullopt;
    }
    using Groups = std::unordered_map<GroupKey, KernelGroup, GroupKeyHash>;
    std::vector<Groups> parts;
    IdScan scan;
    scan.sql = read + " AND TASK.rowid BETWEEN ? AND ?";
    scan.values.emplace_back(DeviceNumber(params.deviceId));
    const auto readPart = [&keys, &others, &parts](OperatorStatement& statement, size_t part) {
        sqlite3_stmt* raw = statement.Raw();
        Groups& groups = parts[part];
        GroupKey key;
        while (statement.Step()) {
            for (size_t at = 0; at < keys.size(); ++at) {
                const int type = sqlite3_column_type(raw, keys[at]);
                if (type != SQLITE_INTEGER && type != SQLITE_NULL) {
                    return ScanPart::End::UNNAMED;
                }
                key.null[at] = type == SQLITE_NULL;
                key.ids[at] = key.null[at] ? 0 : statement.Int64(keys[at]);
            }
            const int durationType = sqlite3_column_type(raw, 4);
            if (durationType != SQLITE_INTEGER && durationType != SQLITE_NULL) {
                return ScanPart::End::UNNAMED;
            }
            KernelGroup& group = groups[key];
            if (!AddKernel(group, durationType == SQLITE_NULL ? std::nullopt : std::optional<int64_t>(statement.Int64(4)))) {
                return ScanPart::End::UNNAMED;
            }
            if (group.pickedHere) {
                group.others.clear();
                for (const int column : others) {
                    if (sqlite3_column_type(raw, column) == SQLITE_BLOB) {
                        return ScanPart::End::UNNAMED;
                    }
                    group.others.push_back(ReadCell(raw, column));
                }
            }
        }
        return statement.Failed() ? ScanPart::End::FAILED : ScanPart::End::DONE;
    };
    if (!ScanPartsSideBySide(
            scan, Summary::BuildLogContext(params, ""),
            [&parts](size_t count, uint64_t /*rowsPerPart*/) { parts.assign(count, Groups()); }, readPart)) {
        return std::nullopt;
    }
    // The parts in task row order, each group added as the rows of the later part would be.
    std::map<GroupKey, KernelGroup> groups;
    for (Groups& part : parts) {
        for (auto& [key, later] : part) {
            const auto [found, added] = groups.try_emplace(key, std::move(later));
            if (added) {
                continue;
            }
            if (!MergeKernels(found->second, std::move(later))) {
                return std::nullopt;
            }
        }
    }
    return StatisticRowsOfGroups(groups, keys.size(), byType, params);
}

// The group of the rows of a later part after those of `earlier`: the sums, counts and maxima
// add up, and the minimum and its row's other values are those the running minimum would hold.
bool DbSummaryDataBase::MergeKernels(KernelGroup& earlier, KernelGroup&& later)
{
    earlier.count += later.count;
    if (later.sum && earlier.sum && __builtin_add_overflow(*earlier.sum, *later.sum, &*earlier.sum)) {
        return false;
    }
    if (!earlier.sum) {
        earlier.sum = later.sum;
    }
    if (later.max && (!earlier.max || *later.max > *earlier.max)) {
        earlier.max = later.max;
    }
    // A smaller minimum later moves the pick; a first one too; while there is none, the last
    // row's values stand.
    if (later.min ? !earlier.min || *later.min < *earlier.min : !earlier.min) {
        earlier.min = later.min;
        earlier.others = std::move(later.others);
    }
    return true;
}

// One kernel into its group as SUM, COUNT, max and min take it; pickedHere tells whether min
// loads the row's other columns. False when the sum leaves int64 (SUM then fails).
bool DbSummaryDataBase::AddKernel(KernelGroup& group, std::optional<int64_t> duration)
{
    ++group.count;
    if (!duration) {
        group.pickedHere = !group.min;
        return true;
    }
    if (group.sum && __builtin_add_overflow(*group.sum, *duration, &*group.sum)) {
        return false;
    }
    if (!group.sum) {
        group.sum = duration;
    }
    if (!group.max || *duration > *group.max) {
        group.max = duration;
    }
    group.pickedHere = !group.min || *duration < *group.min;
    if (group.pickedHere) {
        group.min = duration;
    }
    return true;
}

// The rows of the groups as the statement gives them: its rounding by SQLite itself, its cut by
// total time over the groups in key order, then its order, ties in the cut's order.
std::optional<std::vector<Protocol::OperatorStatisticInfoRes>> DbSummaryDataBase::StatisticRowsOfGroups(
    const std::map<GroupKey, KernelGroup>& groups, size_t keyCount, bool byType, const OperatorStatisticReqParams& params)
{
    SqliteStatementHandle handle;
    if (!PrepareSql("SELECT ROUND(?1 / 1000.0, 2), ?2, ROUND(?1 / 1000.0 / ?2, 2), ROUND(?3 / 1000.0, 2), "
                    "ROUND(?4 / 1000.0, 2)",
                    handle, "QueryStatistic", "the statistic rounding", PROFILING_DATABASE, "")) {
        return std::nullopt;
    }
    OperatorStatement round(std::move(handle));
    const auto bind = [&round](const std::optional<int64_t>& value) {
        if (value) {
            round.BindInt64(*value);
        } else {
            round.BindNull();
        }
    };
    struct Ranked {
        Protocol::OperatorStatisticInfoRes row;
        std::vector<StatisticCell> cells;  // the row's values, in StatisticColumnIndex order
    };
    std::vector<Ranked> ranked;
    ranked.reserve(groups.size());
    for (const auto& entryOfGroup : groups) {
        const auto& key = entryOfGroup.first;
        const auto& group = entryOfGroup.second;
        round.Reset();
        bind(group.sum);
        round.BindInt64(group.count);
        bind(group.max);
        bind(group.min);
        if (!round.Step()) {
            return std::nullopt;
        }
        Ranked entry;
        const auto keyCell = [&key](size_t at) {
            return KeyCell(key.null[at] ? std::nullopt : std::optional<int64_t>(key.ids[at]));
        };
        entry.cells = byType ? std::vector<StatisticCell>{keyCell(0), group.others[0], group.others[1]}
                             : std::vector<StatisticCell>{group.others[0], keyCell(0), keyCell(1)};
        entry.cells.push_back(keyCell(keyCount - 1));
        for (int column = 0; column < 5; ++column) {
            entry.cells.push_back(ReadCell(round.Raw(), column));
        }
        Protocol::OperatorStatisticInfoRes& row = entry.row;
        row.opType = StringValue(entry.cells[0].text);
        row.opName = StringValue(entry.cells[1].text);
        row.inputShape = StringValue(entry.cells[2].text);
        row.accCore = StringValue(entry.cells[3].text);
        row.totalTime = ColumnValueToString(2, round.Raw(), 0);
        row.count = ColumnValueToString(1, round.Raw(), 1);
        row.avgTime = ColumnValueToString(2, round.Raw(), 2);
        row.maxTime = ColumnValueToString(2, round.Raw(), 3);
        row.minTime = ColumnValueToString(2, round.Raw(), 4);
        ranked.push_back(std::move(entry));
    }
    constexpr size_t TOTAL_TIME = 4;
    KeepLongestFirst(ranked, params.topK, [](const Ranked& entry) {
        const StatisticCell& total = entry.cells[TOTAL_TIME];
        return total.type == SQLITE_NULL ? std::nullopt : std::optional<double>(total.real);
    });
    const std::optional<size_t> orderColumn = StatisticColumnIndex(params.orderBy);
    if (orderColumn && !params.order.empty()) {
        const bool ascending = params.order == "ascend";
        std::stable_sort(ranked.begin(), ranked.end(), [&](const Ranked& left, const Ranked& right) {
            const int compared = CompareCells(left.cells[*orderColumn], right.cells[*orderColumn]);
            return ascending ? compared < 0 : compared > 0;
        });
    }
    std::vector<Protocol::OperatorStatisticInfoRes> rows;
    rows.reserve(ranked.size());
    for (Ranked& entry : ranked) {
        rows.push_back(std::move(entry.row));
    }
    return rows;
}

// The statement with no page cut, once per query: each page grouped and sorted every kernel of
// the device twice (count and page). With the cut bound, not left out, it is the statement and
// plan of a page, so tied groups come in page order. Without filters the count is the number of
// groups the top-K cut keeps, which the kept groups are; a filtered count still runs the count
// statement, since groups tied at the cut may be kept differently by that statement.
std::optional<Summary::KeptStatisticResult> DbSummaryDataBase::LoadKeptStatistic(OperatorStatisticReqParams params)
{
    if (!Protocol::IsCommunicationOperatorGroup(params.group) && params.resolvedFilters.empty() &&
        (params.orderBy.empty() || StatisticColumnIndex(params.orderBy))) {
        std::optional<std::vector<Protocol::OperatorStatisticInfoRes>> grouped = StatisticByKernelRead(params);
        if (grouped) {
            Summary::KeptStatisticResult kept;
            kept.total = static_cast<int64_t>(grouped->size());
            kept.rows = std::move(*grouped);
            return kept;
        }
    }
    Summary::KeptStatisticResult kept;
    if (!params.filters.empty() && !QueryStatisticCount(params, kept.total)) {
        return std::nullopt;
    }
    params.current = 1;
    params.pageSize = -1;
    if (!RunStatisticQuery(BuildStatisticSql(params), params, kept.rows, "")) {
        return std::nullopt;
    }
    if (params.filters.empty()) {
        kept.total = static_cast<int64_t>(kept.rows.size());
    }
    return kept;
}

bool DbSummaryDataBase::QueryStatistic(OperatorStatisticReqParams& params,
                                       Protocol::OperatorStatisticInfoResponse& response)
{
    const TableCheck check =
        CheckOptionalTables(params.group, "QueryStatistic", Summary::BuildLogContext(params, ""), true);
    if (check != TableCheck::PRESENT) {
        return check == TableCheck::MISSING;
    }
    params.resolvedFilters = BuildFilterLists(params.filters);
    const Summary::KeptStatisticHandle kept =
        keptStatistics_.GetOrLoad(params, "", [&] { return LoadKeptStatistic(params); });
    if (!kept) {
        return false;
    }
    std::vector<Protocol::OperatorStatisticInfoRes> rows = Summary::PageSlice(kept->rows, params.current,
                                                                               params.pageSize);
    Summary::SetCompareRows(rows, response);
    response.total = kept->total;
    return true;
}

bool DbSummaryDataBase::QueryStatisticPage(OperatorStatisticReqParams& params,
                                           Protocol::OperatorStatisticInfoResponse& response)
{
    const TableCheck check =
        CheckOptionalTables(params.group, "QueryStatistic", Summary::BuildLogContext(params, ""), true);
    if (check != TableCheck::PRESENT) {
        return check == TableCheck::MISSING;
    }
    params.resolvedFilters = BuildFilterLists(params.filters);
    if (!QueryStatisticCount(params, response.total)) {
        return false;
    }
    std::vector<Protocol::OperatorStatisticInfoRes> rows;
    if (!RunStatisticQuery(BuildStatisticSql(params), params, rows, "")) {
        return false;
    }
    Summary::SetCompareRows(rows, response);
    return true;
}

// Unfiltered compute groups come from one read of the kernels where that is exact, as the
// kept statistic pages do; the list cuts nothing (its top K is bound as every group).
bool DbSummaryDataBase::QueryStatisticList(OperatorStatisticReqParams& params,
                                           std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                                           const std::string& baselineName)
{
    const TableCheck check =
        CheckOptionalTables(params.group, "QueryStatistic", Summary::BuildLogContext(params, baselineName), true);
    if (check != TableCheck::PRESENT) {
        return check == TableCheck::MISSING;
    }
    params.resolvedFilters = BuildFilterLists(params.filters);
    if (params.isCompare && !Protocol::IsCommunicationOperatorGroup(params.group) && params.resolvedFilters.empty() &&
        (params.orderBy.empty() || StatisticColumnIndex(params.orderBy))) {
        OperatorStatisticReqParams everyGroup = params;
        everyGroup.topK = -1;
        std::optional<std::vector<Protocol::OperatorStatisticInfoRes>> grouped = StatisticByKernelRead(everyGroup);
        if (grouped) {
            rows.insert(rows.end(), std::make_move_iterator(grouped->begin()), std::make_move_iterator(grouped->end()));
            return true;
        }
    }
    return RunStatisticQuery(BuildStatisticSql(params), params, rows, baselineName);
}

// An order by a column of the statistic rows prepares; any other is prepared to fail as the
// list fails, with its log line.
bool DbSummaryDataBase::CheckStatisticListOrder(OperatorStatisticReqParams& params, const std::string& baselineName)
{
    if (params.orderBy.empty() || params.order.empty() || !StringUtil::IsValidName(params.orderBy) ||
        StatisticColumnIndex(params.orderBy)) {
        return true;
    }
    const std::string context = Summary::BuildLogContext(params, baselineName);
    if (CheckOptionalTables(params.group, "QueryStatistic", context, true) != TableCheck::PRESENT) {
        return true;
    }
    OperatorStatisticReqParams asked = params;
    asked.resolvedFilters = BuildFilterLists(asked.filters);
    SqliteStatementHandle handle;
    return PrepareSql(BuildStatisticSql(asked), handle, "QueryStatistic", "the statistic query", PROFILING_DATABASE,
                      context);
}

}  // namespace Vorn::Module::FullDb
