// Totals, categories, compute units, statistics and matrix-multiplication kernels over
// "kernel_detail". Durations are summed and rounded as stored (microseconds). The groups of
// the statistic and of the grouped categories are worked out from the rows read in id ranges
// side by side (TextSummaryRowGroups.cpp), and the top-K cut, filters and order in memory as
// their statements do them.

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/StringUtil.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/StatisticCells.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummaryParts.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

using Protocol::OperatorStatisticReqParams;
using Server::ServerLog;
using namespace TextSummarySql;

namespace {

// How one group kind names and groups its statistic rows.
struct StatisticGrouping {
    std::string grouping;
    std::string countGrouping;
    std::string opName;
};

StatisticGrouping StatisticGroupingOf(const std::string& group)
{
    const int kind = Protocol::GetOperatorGroupKind(group);
    if (kind == 0 || kind == 3) {
        return {"op_type || accelerator_core", "op_type || accelerator_core", "''"};
    }
    return {"name || input_shapes || accelerator_core", "name || '[' || input_shapes || ']' || accelerator_core",
            "name"};
}

// The statistic row's select list, as every statistic statement reads it.
std::string StatisticColumns(const std::string& opName)
{
    return "op_type as opType, " + opName +
           " as opName, input_shapes as inputShape,      accelerator_core as accCore,     ROUND(SUM(duration), 2) as "
           "totalTime, COUNT(0) as count,     ROUND(SUM(duration) * 1.0 / COUNT(0), 2) as avgTime,     "
           "ROUND(max(duration), 2) as maxTime,     ROUND(min(duration), 2) as minTime";
}

constexpr int STATISTIC_CELLS = 9;
constexpr size_t TOTAL_TIME = 4;

// The filters name only columns of the statistic rows.
bool FiltersOnStatisticColumns(const std::vector<Protocol::OperatorColumnFilter>& filters)
{
    return std::all_of(filters.begin(), filters.end(), [](const Protocol::OperatorColumnFilter& filter) {
        return StatisticColumnIndex(filter.columnName).value_or(TOTAL_TIME) < TOTAL_TIME;
    });
}

// "GROUP BY <one key> ORDER BY <cell> DESC LIMIT ?" over groups in key order. With as many
// terms in both, SQLite groups in the order's direction: the groups come in descending key
// order (NULL last), and the order keeps them so among equal values. A negative cut keeps every
// group.
void KeepGreatest(std::vector<TextSummaryDataBase::KeyGroup>& groups, size_t cell, int64_t topK)
{
    std::reverse(groups.begin(), groups.end());
    std::stable_sort(groups.begin(), groups.end(),
                     [cell](const TextSummaryDataBase::KeyGroup& a, const TextSummaryDataBase::KeyGroup& b) {
                         return CompareCells(a.cells[cell], b.cells[cell]) > 0;
                     });
    if (topK >= 0 && static_cast<uint64_t>(topK) < groups.size()) {
        groups.resize(static_cast<size_t>(topK));
    }
}

}  // namespace

// The statistic page's groups and count from groupings in parts: the cut by total time, then the
// filters, then the order, as the page statement; the count as its count statement, grouped as
// it groups. Nothing with `failed` clear where the statements must answer themselves (a column
// the rows lack, another plan).
std::optional<KeptStatisticResult> TextSummaryDataBase::StatisticByRowParts(const OperatorStatisticReqParams& params,
                                                                           bool& failed)
{
    failed = false;
    std::string order;
    AppendOrderBy(order, params.orderBy, params.order, "QueryStatistic", params.rankId, params.group);
    const std::optional<size_t> orderCell = StatisticColumnIndex(params.orderBy);
    if (!FiltersOnStatisticColumns(params.filters) || (!order.empty() && !orderCell)) {
        return std::nullopt;
    }
    const StatisticGrouping grouping = StatisticGroupingOf(params.group);
    // The count statement groups by its own key, cuts by the rounded sum, then filters on the
    // values of each group's first row: read with the statistic's groups where the page's
    // count is not the number of its rows.
    const bool countIsRows =
        params.isCompare || (params.filters.empty() && grouping.grouping == grouping.countGrouping);
    std::vector<RowGrouping> groupings = {
        {StatisticColumns(grouping.opName), grouping.grouping, STATISTIC_CELLS, true}};
    if (!countIsRows) {
        groupings.push_back({"accelerator_core as accCore, op_type as opType, name as opName, input_shapes as "
                             "inputShape, ROUND(SUM(duration), 2) AS rounded",
                             grouping.countGrouping, 5, false});
    }
    std::optional<std::vector<std::vector<KeyGroup>>> read =
        GroupByRowParts(params, groupings, CoreCondition(params.group), "QueryStatistic", failed);
    if (!read) {
        return std::nullopt;
    }
    std::vector<KeyGroup>& groups = read->front();
    KeptStatisticResult kept;
    if (!params.isCompare) {
        KeepGreatest(groups, TOTAL_TIME, params.topK);
    }
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const KeyGroup& group) { return !group.kept; }),
                  groups.end());
    if (!params.isCompare && !order.empty()) {
        const bool ascending = params.order == "ascend";
        std::stable_sort(groups.begin(), groups.end(), [&](const KeyGroup& a, const KeyGroup& b) {
            const int compared = CompareCells(a.cells[*orderCell], b.cells[*orderCell]);
            return ascending ? compared < 0 : compared > 0;
        });
    }
    for (KeyGroup& group : groups) {
        kept.rows.push_back(std::move(group.row));
    }
    kept.total = static_cast<int64_t>(kept.rows.size());
    if (countIsRows) {
        return kept;
    }
    std::vector<KeyGroup>& counted = read->back();
    KeepGreatest(counted, 4, params.topK);
    kept.total = std::count_if(counted.begin(), counted.end(), [](const KeyGroup& group) { return group.kept; });
    return kept;
}

// ---------------------------------------------------------------------------------------
// Totals

bool TextSummaryDataBase::QueryTotalNum(const std::string& accCore, int64_t& total)
{
    const bool communication = accCore == "Communication";
    const std::string sql = std::string("SELECT count(*) as nums FROM ") + KERNEL_TABLE + " WHERE accelerator_core " +
                            (communication ? std::string(" ") + COMMUNICATION_CORES : std::string(" = ?"));
    SqliteStatementHandle prepared = IsOpen() ? PrepareStatement(db.get(), sql) : nullptr;
    if (!prepared) {
        ServerLog::Error("Get total num failed! Failed to prepare sql.", IsOpen() ? GetErrorMessage() : "");
        return false;
    }
    OperatorStatement statement{std::move(prepared)};
    if (!communication) {
        statement.BindText(accCore);
    }
    int64_t counted = 0;
    while (statement.Step()) {
        counted = statement.Int64(0);
    }
    if (!ReadSucceeded(statement, "Get total num failed! Failed to read the rows.")) {
        return false;
    }
    total = counted;
    return true;
}

// ---------------------------------------------------------------------------------------
// Categories and compute units

std::string TextSummaryDataBase::GenerateCategorySql(const Protocol::OperatorCategoryReqParams& params) const
{
    const auto& table = Protocol::GetOperatorGroupTable();
    const auto found = table.find(params.group);
    if (found == table.end()) {
        ServerLog::Warn("[Operator][QueryCategory][GenerateSql] Failed to generate the duration query. rankId=%, "
                        "group=%, cause=the operator group is unknown, suggestion=Use a supported operator group.",
                        params.rankId, Protocol::NormalizeOperatorGroup(params.group));
        return "";
    }
    const std::string core = found->second.isCommunication ? COMMUNICATION_CORES : COMPUTE_CORES;
    const int kind = found->second.kind;
    const std::string source = std::string(" FROM ") + KERNEL_TABLE + " WHERE deviceId = ? AND accelerator_core " + core;
    if (kind == 1 || kind == 4) {
        return " SELECT name as name , ROUND(duration, 2) as duration" + source + " ORDER BY duration DESC LIMIT ?";
    }
    std::string name = "op_type";
    std::string grouping = "op_type || accelerator_core";
    if (kind == 2) {
        name = "name || '[' || input_shapes || ']'";
        grouping = "name || '[' || input_shapes || ']' || accelerator_core";
    }
    return " SELECT " + name + " as name, ROUND(sum(duration), 2) as duration" + source + " GROUP by " + grouping +
           " ORDER BY duration DESC LIMIT ?";
}

std::string TextSummaryDataBase::GenerateComputeUnitSql(const Protocol::OperatorCategoryReqParams& params)
{
    const bool perKernel = params.group == "Operator";
    std::string grouping = "name || '[' || input_shapes || ']' || accelerator_core";
    if (params.group == "Operator Type") {
        grouping = "op_type || accelerator_core";
    } else if (perKernel) {
        grouping = "name || accelerator_core";
    }
    const std::string duration = perKernel ? "     ROUND(duration, 2) as duration" : " ROUND(SUM(duration), 2) as duration";
    const std::string groupBy = perKernel ? "     " : " GROUP BY " + grouping;
    return " SELECT accelerator_core as name, ROUND(SUM(duration), 2) as duration FROM (     SELECT " + grouping +
           ", accelerator_core," + duration + "     FROM " + KERNEL_TABLE +
           "     WHERE deviceId = ? AND accelerator_core " + COMPUTE_CORES + groupBy +
           "     ORDER BY duration DESC LIMIT ? ) subquery GROUP by accelerator_core ORDER BY duration DESC";
}

// The compute units of a grouped kind from its groups worked out in parts: the inner statement's
// top-K groups in its order, their rounded durations summed by core in that order (a real sum,
// row by row), rounded by SQLite, and the cores in the outer statement's order.
std::optional<std::vector<TextSummaryDataBase::KeyGroup>> TextSummaryDataBase::ComputeUnitsByRowParts(
    const Protocol::OperatorCategoryReqParams& params, bool& failed)
{
    const std::string grouping = params.group == "Operator Type"
                                     ? "op_type || accelerator_core"
                                     : "name || '[' || input_shapes || ']' || accelerator_core";
    const RowGrouping inner{"accelerator_core, ROUND(SUM(duration), 2) as duration", grouping, 2};
    std::optional<std::vector<std::vector<KeyGroup>>> read =
        GroupByRowParts(KeptCategoryQuery(params), {inner}, COMPUTE_CORES, "QueryComputeUnit", failed);
    if (!read) {
        return std::nullopt;
    }
    std::vector<KeyGroup>& groups = read->front();
    KeepGreatest(groups, 1, params.topK);
    // The compute cores exclude NULL: every inner row has a core text.
    std::map<std::string, std::optional<double>> totals;
    for (const KeyGroup& group : groups) {
        std::optional<double>& total = totals[group.cells[0].text];
        if (group.cells[1].type == SQLITE_FLOAT) {
            total = total.value_or(0.0) + group.cells[1].real;
        }
    }
    const char* rounded = "SELECT accelerator_core, ROUND(total, 2) FROM (SELECT ? AS accelerator_core, ? AS total)";
    SqliteStatementHandle prepared = PrepareStatement(db.get(), rounded);
    if (!prepared) {
        return std::nullopt;
    }
    OperatorStatement rounding{std::move(prepared)};
    std::vector<KeyGroup> units;
    for (const auto& [core, total] : totals) {
        rounding.Reset();
        rounding.BindText(core);
        if (total) {
            rounding.BindDouble(*total);
        } else {
            rounding.BindNull();
        }
        if (!rounding.Step()) {
            return std::nullopt;
        }
        KeyGroup unit;
        unit.cells = {ReadCell(rounding.Raw(), 0), ReadCell(rounding.Raw(), 1)};
        units.push_back(std::move(unit));
    }
    KeepGreatest(units, 1, -1);
    return units;
}

bool TextSummaryDataBase::QueryCategory(const Protocol::OperatorCategoryReqParams& params, bool computeUnit,
                                        std::vector<Protocol::OperatorDurationInfoRes>& entries)
{
    const auto kept = keptCategories_.GetOrLoad(KeptCategoryQuery(params), computeUnit ? "compute unit" : "category",
                                                [&] { return LoadCategory(params, computeUnit); });
    if (!kept) {
        return false;
    }
    entries = kept->rows;
    return true;
}

// A category grouped by operator type or input shape from groupings in parts: the statement's
// groups in its order (its cut by duration), folded. Any other from its statement.
std::optional<KeptCategoryResult> TextSummaryDataBase::LoadCategory(const Protocol::OperatorCategoryReqParams& params,
                                                                    bool computeUnit)
{
    const int kind = Protocol::GetOperatorGroupKind(params.group);
    KeptCategoryResult kept;
    if (!computeUnit && (kind == 0 || kind == 2 || kind == 3)) {
        const bool byShape = kind == 2;
        bool failed = false;
        const RowGrouping grouping{
            std::string(byShape ? "name || '[' || input_shapes || ']'" : "op_type") +
                " as name, ROUND(sum(duration), 2) as duration",
            byShape ? "name || '[' || input_shapes || ']' || accelerator_core" : "op_type || accelerator_core", 2};
        std::optional<std::vector<std::vector<KeyGroup>>> read =
            GroupByRowParts(KeptCategoryQuery(params), {grouping}, CoreCondition(params.group), "QueryCategory",
                            failed);
        if (failed) {
            return std::nullopt;
        }
        if (read) {
            std::vector<KeyGroup>& groups = read->front();
            KeepGreatest(groups, 1, params.topK);
            for (const KeyGroup& group : groups) {
                const StatisticCell& duration = group.cells[1];
                FoldCategoryRow(kept.rows, group.cells[0].text,
                                duration.type == SQLITE_FLOAT     ? duration.real
                                : duration.type == SQLITE_INTEGER ? static_cast<double>(duration.integer)
                                                                  : 0.0);
            }
            return kept;
        }
    }
    if (computeUnit && params.group != "Operator") {
        bool failed = false;
        std::optional<std::vector<KeyGroup>> units = ComputeUnitsByRowParts(params, failed);
        if (failed) {
            return std::nullopt;
        }
        if (units) {
            for (const KeyGroup& unit : *units) {
                const StatisticCell& duration = unit.cells[1];
                FoldCategoryRow(kept.rows, unit.cells[0].text, duration.type == SQLITE_FLOAT ? duration.real : 0.0);
            }
            return kept;
        }
    }
    const std::string operation = computeUnit ? "QueryComputeUnit" : "QueryCategory";
    const std::string sql = computeUnit ? GenerateComputeUnitSql(params) : GenerateCategorySql(params);
    if (sql.empty()) {
        return std::nullopt;
    }
    const std::string context = BuildLogContext(params, "");
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, operation, "the duration query", KERNEL_TABLE_DESCRIPTION, context)) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    statement.BindText(params.deviceId);
    statement.BindInt64(params.topK);
    while (statement.Step()) {
        FoldCategoryRow(kept.rows, statement.Text(0), statement.Double(1));
    }
    if (!ReadSucceeded(statement, operation, "the duration query", KERNEL_TABLE_DESCRIPTION, context)) {
        return std::nullopt;
    }
    return kept;
}

// ---------------------------------------------------------------------------------------
// Statistics

bool TextSummaryDataBase::QueryStatisticCount(const OperatorStatisticReqParams& params, int64_t& total)
{
    // As the detail count: the order of the groups matters only for filters after the cut.
    const bool cutMatters = params.topK >= 0 && !params.filters.empty();
    std::string sql = " SELECT COUNT(*) as nums FROM (     SELECT accelerator_core as accCore, op_type as opType, name "
                      "as opName, input_shapes as inputShape FROM " +
                      std::string(KERNEL_TABLE) + "     WHERE deviceId = ? AND accelerator_core " +
                      CoreCondition(params.group) + "     GROUP by " + StatisticGroupingOf(params.group).countGrouping +
                      (cutMatters ? "     ORDER by ROUND(SUM(duration), 2) DESC" : "") + " LIMIT ? ) subquery";
    return RunKernelCountQuery(std::move(sql), params, "QueryStatistic", "the statistic count query", total);
}

bool TextSummaryDataBase::RunKernelCountQuery(std::string sql, const OperatorStatisticReqParams& params,
                                              const std::string& operation, const std::string& purpose,
                                              int64_t& total)
{
    if (!AppendFilterClause(params.filters, sql)) {
        sql.clear();
    }
    const std::string context = BuildLogContext(params, "");
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, operation, purpose, KERNEL_TABLE_DESCRIPTION, context)) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    statement.BindText(params.deviceId);
    statement.BindInt64(params.topK);
    BindFilterValues(params.filters, statement);
    int64_t counted = 0;
    while (statement.Step()) {
        counted = statement.Int64(0);
    }
    if (!ReadSucceeded(statement, operation, purpose, KERNEL_TABLE_DESCRIPTION, context)) {
        return false;
    }
    total = counted;
    return true;
}

// Three forms: the top-K groups of the device; every group of the device (comparison); every
// group of every device (comparison without a device). Whole durations are stored as integers
// (the column is declared INTEGER), so the average divides a real: 2 and 1 average 1.5, not 1.
std::string TextSummaryDataBase::GenerateStatisticBaseSql(const OperatorStatisticReqParams& params) const
{
    const StatisticGrouping grouping = StatisticGroupingOf(params.group);
    const std::string core = CoreCondition(params.group);
    std::string sql = " SELECT * FROM (     SELECT " + StatisticColumns(grouping.opName) + "     FROM " +
                      std::string(KERNEL_TABLE);
    if (!params.isCompare) {
        sql += "     WHERE deviceId = ? AND accelerator_core " + core + "     GROUP by " + grouping.grouping +
               "     ORDER by totalTime DESC LIMIT ? ) subquery ";
    } else if (!params.deviceId.empty()) {
        sql += "     WHERE deviceId = ? AND accelerator_core " + core + "     GROUP by " + grouping.grouping +
               " ) subquery";
    } else {
        sql += "     WHERE accelerator_core " + core + "     GROUP by " + grouping.grouping + " ) subquery";
    }
    if (!AppendFilterClause(params.filters, sql)) {
        return "";
    }
    return sql;
}

std::string TextSummaryDataBase::GenerateStatisticSql(const OperatorStatisticReqParams& params) const
{
    std::string sql = GenerateStatisticBaseSql(params);
    if (sql.empty()) {
        return sql;
    }
    AppendOrderBy(sql, params.orderBy, params.order, "QueryStatistic", params.rankId, params.group);
    if (!params.isCompare) {
        sql += " LIMIT ? OFFSET ?";
    }
    return sql;
}

bool TextSummaryDataBase::RunStatisticQuery(const std::string& sql, const OperatorStatisticReqParams& params,
                                            std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                                            const std::string& baselineName)
{
    const std::string context = BuildLogContext(params, baselineName);
    if (sql.empty()) {
        ServerLog::Error("[Operator][QueryStatistic][GenerateSql] Failed to generate the statistic query. %, "
                         "cause=the generated query is empty, suggestion=Check the requested group and filter columns.",
                         context);
        return false;
    }
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, "QueryStatistic", "the statistic query", KERNEL_TABLE_DESCRIPTION, context)) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    if (!params.deviceId.empty()) {
        statement.BindText(params.deviceId);
    }
    if (!params.isCompare) {
        statement.BindInt64(params.topK);
    }
    BindFilterValues(params.filters, statement);
    if (!params.isCompare) {
        statement.BindInt64(params.pageSize);
        statement.BindInt64(PageOffset(params.current, params.pageSize));
    }
    std::vector<Protocol::OperatorStatisticInfoRes> read;
    while (statement.Step()) {
        read.push_back(StatisticRowOf(statement));
    }
    if (!ReadSucceeded(statement, "QueryStatistic", "the statistic query", KERNEL_TABLE_DESCRIPTION, context)) {
        return false;
    }
    rows.insert(rows.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

bool TextSummaryDataBase::QueryStatisticPage(OperatorStatisticReqParams& params,
                                             Protocol::OperatorStatisticInfoResponse& response)
{
    if (!QueryStatisticCount(params, response.total)) {
        return false;
    }
    std::vector<Protocol::OperatorStatisticInfoRes> rows;
    if (!RunStatisticQuery(GenerateStatisticSql(params), params, rows, "")) {
        return false;
    }
    SetCompareRows(rows, response);
    return true;
}

// By groupings in parts where they answer, else the page statement with no page cut: the limit
// is bound, not written, so it is the same statement and plan as one page's and tied groups
// keep their page order.
std::optional<KeptStatisticResult> TextSummaryDataBase::LoadKeptStatistic(const OperatorStatisticReqParams& params)
{
    bool failed = false;
    std::optional<KeptStatisticResult> byParts = StatisticByRowParts(params, failed);
    if (byParts || failed) {
        return byParts;
    }
    KeptStatisticResult kept;
    // Unfiltered, and grouped as the count groups, the count is the number of kept groups: a
    // second grouping of every kernel would only repeat it.
    const StatisticGrouping grouping = StatisticGroupingOf(params.group);
    const bool countIsRows = params.filters.empty() && grouping.grouping == grouping.countGrouping;
    if (!countIsRows && !QueryStatisticCount(params, kept.total)) {
        return std::nullopt;
    }
    OperatorStatisticReqParams everyRow = params;
    everyRow.current = 1;
    everyRow.pageSize = -1;
    if (!RunStatisticQuery(GenerateStatisticSql(everyRow), everyRow, kept.rows, "")) {
        return std::nullopt;
    }
    if (countIsRows) {
        kept.total = static_cast<int64_t>(kept.rows.size());
    }
    return kept;
}

bool TextSummaryDataBase::QueryStatistic(OperatorStatisticReqParams& params,
                                         Protocol::OperatorStatisticInfoResponse& response)
{
    if (params.isCompare) {
        return QueryStatisticPage(params, response);
    }
    const KeptStatisticHandle kept =
        keptStatistics_.GetOrLoad(params, "", [&] { return LoadKeptStatistic(params); });
    if (!kept) {
        return false;
    }
    std::vector<Protocol::OperatorStatisticInfoRes> rows = PageSlice(kept->rows, params.current, params.pageSize);
    response.total = kept->total;
    SetCompareRows(rows, response);
    return true;
}

bool TextSummaryDataBase::QueryStatisticList(OperatorStatisticReqParams& params,
                                             std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                                             const std::string& baselineName)
{
    if (params.isCompare) {
        // Every group in key order, filtered: no cut and no order.
        OperatorStatisticReqParams unordered = params;
        unordered.orderBy.clear();
        bool failed = false;
        std::optional<KeptStatisticResult> byParts = StatisticByRowParts(unordered, failed);
        if (byParts || failed) {
            if (byParts) {
                rows.insert(rows.end(), std::make_move_iterator(byParts->rows.begin()),
                            std::make_move_iterator(byParts->rows.end()));
            }
            return byParts.has_value();
        }
    }
    return RunStatisticQuery(GenerateStatisticBaseSql(params), params, rows, baselineName);
}

// ---------------------------------------------------------------------------------------
// Matrix-multiplication kernels

bool TextSummaryDataBase::QueryMatmulKernels(std::vector<MatmulKernel>& kernels)
{
    const std::string sql = std::string("SELECT name, ROUND(start_time / 1000.0, 3) AS startTime, duration FROM ") +
                            KERNEL_TABLE + " WHERE name LIKE '%matmul%' ORDER BY startTime";
    SqliteStatementHandle prepared = IsOpen() ? PrepareStatement(db.get(), sql) : nullptr;
    if (!prepared) {
        ServerLog::Error("Failed to query bandwidth contention matmul data. Error: ",
                         IsOpen() ? GetErrorMessage() : "");
        return false;
    }
    OperatorStatement statement{std::move(prepared)};
    std::vector<MatmulKernel> read;
    while (statement.Step()) {
        read.push_back({statement.Text(0), statement.Double(1), statement.Double(2)});
    }
    if (!ReadSucceeded(statement, "Failed to query bandwidth contention matmul data. Error: ")) {
        return false;
    }
    kernels.insert(kernels.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

}  // namespace Vorn::Module::Summary
