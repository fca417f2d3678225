// Totals, categories, compute units, statistics and matrix-multiplication kernels over
// "kernel_detail". Grouping, top-K, ordering and paging happen in SQL; durations are summed
// and rounded as stored (microseconds).

#include <string>
#include <utility>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/TextSummaryDataBase.h"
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

}  // namespace

// ---------------------------------------------------------------------------------------
// Totals

bool TextSummaryDataBase::QueryTotalNum(const std::string& accCore, int64_t& total)
{
    const bool communication = accCore == "Communication";
    const std::string sql = std::string("SELECT count(*) as nums FROM ") + KERNEL_TABLE + " WHERE accelerator_core " +
                            (communication ? std::string(" ") + COMMUNICATION_CORES : std::string(" = ?"));
    sqlite3_stmt* raw = nullptr;
    if (!IsOpen() || sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        ServerLog::Error("Get total num failed! Failed to prepare sql.", IsOpen() ? GetErrorMessage() : "");
        return false;
    }
    OperatorStatement statement{SqliteStatementHandle(raw)};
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

bool TextSummaryDataBase::QueryCategory(const Protocol::OperatorCategoryReqParams& params, bool computeUnit,
                                        std::vector<Protocol::OperatorDurationInfoRes>& entries)
{
    const std::string operation = computeUnit ? "QueryComputeUnit" : "QueryCategory";
    const std::string sql = computeUnit ? GenerateComputeUnitSql(params) : GenerateCategorySql(params);
    if (sql.empty()) {
        return false;
    }
    const std::string context = BuildLogContext(params, "");
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, operation, "the duration query", KERNEL_TABLE_DESCRIPTION, context)) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    statement.BindText(params.deviceId);
    statement.BindInt64(params.topK);
    std::vector<Protocol::OperatorDurationInfoRes> folded;
    while (statement.Step()) {
        FoldCategoryRow(folded, statement.Text(0), statement.Double(1));
    }
    if (!ReadSucceeded(statement, operation, "the duration query", KERNEL_TABLE_DESCRIPTION, context)) {
        return false;
    }
    entries = std::move(folded);
    return true;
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
    std::string sql = " SELECT * FROM (     SELECT op_type as opType, " + grouping.opName +
                      " as opName, input_shapes as inputShape,      accelerator_core as accCore,     ROUND(SUM(duration), "
                      "2) as totalTime, COUNT(0) as count,     ROUND(SUM(duration) * 1.0 / COUNT(0), 2) as avgTime,     "
                      "ROUND(max(duration), 2) as maxTime,     ROUND(min(duration), 2) as minTime     FROM " +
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
        Protocol::OperatorStatisticInfoRes row;
        row.opType = statement.Text(0);
        row.opName = statement.Text(1);
        row.inputShape = statement.Text(2);
        row.accCore = statement.Text(3);
        row.totalTime = ColumnValueToString(SQLITE_FLOAT, statement.Raw(), 4);
        row.count = std::to_string(statement.Int32(5));
        row.avgTime = ColumnValueToString(SQLITE_FLOAT, statement.Raw(), 6);
        row.maxTime = ColumnValueToString(SQLITE_FLOAT, statement.Raw(), 7);
        row.minTime = ColumnValueToString(SQLITE_FLOAT, statement.Raw(), 8);
        read.push_back(std::move(row));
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

// The page statement with no page cut: the limit is bound, not written, so it is the same
// statement and plan as one page's and tied groups keep their page order.
std::optional<KeptStatisticResult> TextSummaryDataBase::LoadKeptStatistic(const OperatorStatisticReqParams& params)
{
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
    return RunStatisticQuery(GenerateStatisticBaseSql(params), params, rows, baselineName);
}

// ---------------------------------------------------------------------------------------
// Matrix-multiplication kernels

bool TextSummaryDataBase::QueryMatmulKernels(std::vector<MatmulKernel>& kernels)
{
    const std::string sql = std::string("SELECT name, ROUND(start_time / 1000.0, 3) AS startTime, duration FROM ") +
                            KERNEL_TABLE + " WHERE name LIKE '%matmul%' ORDER BY startTime";
    sqlite3_stmt* raw = nullptr;
    if (!IsOpen() || sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        ServerLog::Error("Failed to query bandwidth contention matmul data. Error: ",
                         IsOpen() ? GetErrorMessage() : "");
        return false;
    }
    OperatorStatement statement{SqliteStatementHandle(raw)};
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
