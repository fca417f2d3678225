// The compute detail pages of a profiler database whose kernels have no key of their own
// (COMPUTE_TASK_INFO.globalTaskId not its primary key: older or hand-made files). A task row can
// then be two rows of the page statement, so its pages cannot be kept by task row as
// DbSummaryDetails.cpp keeps them, and each page of the statement grouped every counter row of the
// file and sorted every kernel, for its count and again for its rows.
//
// Here the statement's rows are read once per query, narrow and without the counters, in the
// order the page statement's plan steps its loops; ordered in memory as its sorts order them
// (equal keys in the order they come in); kept as (task row, kernel row) pairs; and each page's
// rows are read by those pairs with the counters of its tasks alone.
//
// The narrow read comes in the page statement's order when both plans step the same loops over
// the kernels, their tasks and their required strings, in the same order and by the same means
// (an automatic index holds the same columns: both read the same columns of each table). The
// counters and the optional strings are left joins on a key, one row at most: they neither add,
// drop nor move a row. Where the plans differ, a string id is not a key of its own or the order
// is not a column of the kernels, the page statement answers as before.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/DbSummaryDetailSql.h"
#include "modules/operator/KeptDetailOrder.h"

namespace Vorn::Module::FullDb {

using Protocol::OperatorDetailInfoRes;
using Server::ServerLog;
using Summary::OperatorStatement;
using Summary::TaskKernelRow;
using namespace DetailSql;

namespace {

constexpr const char* STATEMENT_ROWS = "TASK.rowid AS taskRow, COMPUTE_TASK_INFO.rowid AS kernelRow, deviceId";
constexpr const char* WAIT = "ROUND(waitNs/1000.0, 3)";

// The table a plan line steps: "SEARCH NAME USING ..." -> "NAME"; empty for other lines.
std::string LoopTable(const std::string& detail)
{
    for (const std::string prefix : {"SCAN ", "SEARCH "}) {
        if (detail.rfind(prefix, 0) == 0) {
            return detail.substr(prefix.size(), detail.find(' ', prefix.size()) - prefix.size());
        }
    }
    return "";
}

bool IsKernelLoop(const std::string& table)
{
    if (table == "TASK" || table == "COMPUTE_TASK_INFO") {
        return true;
    }
    for (const StringColumn& string : REQUIRED_STRINGS) {
        if (table == string.alias) {
            return true;
        }
    }
    return false;
}

// The columns of the detail rows an order may name (the counters are not read here).
bool IsKernelColumn(const std::string& column, const std::string& block)
{
    if (column == block || AllStrings().count(column) != 0) {
        return true;
    }
    for (const char* shown : {"deviceId", "step_id", "startTime", "duration", "waitTime"}) {
        if (column == shown) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::vector<std::string>> DbSummaryDataBase::KernelLoops(const std::string& sql,
                                                                       const std::string& context)
{
    SqliteStatementHandle handle;
    if (!PrepareSql("EXPLAIN QUERY PLAN " + sql, handle, "QueryDetail", "the detail plan", PROFILING_DATABASE,
                    context)) {
        return std::nullopt;
    }
    OperatorStatement plan(std::move(handle));
    std::vector<std::string> loops;
    while (plan.Step()) {
        std::string detail = plan.Text(3);
        if (IsKernelLoop(LoopTable(detail))) {
            loops.push_back(std::move(detail));
        }
    }
    if (!ReadSucceeded(plan, "QueryDetail", "the detail plan", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    return loops;
}

// The rows of the page statement of `params` in page order, from one narrow read of every kernel
// of the device; nothing where that read would not come in the statement's order.
std::optional<Summary::KeptStatementResult> DbSummaryDataBase::ScanStatementRows(
    const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& pmuNames,
    const std::string& context)
{
    const std::string block = BlockColumn();
    const std::string orderColumn = params.orderBy == "blockNum" ? block : params.orderBy;
    std::string orderClause;
    AppendOrderBy(orderClause, orderColumn, params.order, "QueryDetail", params.rankId, params.group);
    Summary::DetailOrder order;
    order.topK = params.topK;
    order.byKey = !orderClause.empty();
    order.ascending = params.order == "ascend";
    if (!IsSoleKey("STRING_IDS", "id") || (order.byKey && !IsKernelColumn(orderColumn, block))) {
        return std::nullopt;
    }
    const DetailStatement page = BuildDetailSql(params, false, pmuNames);
    const std::optional<std::vector<std::string>> pageLoops =
        KernelLoops(page.sql + page.order + " LIMIT ? OFFSET ?", context);
    if (!pageLoops || pageLoops->empty()) {
        return std::nullopt;
    }
    const std::string first = LoopTable(pageLoops->front());
    if (first != "TASK" && first != "COMPUTE_TASK_INFO") {
        return std::nullopt;
    }
    std::vector<std::variant<int64_t, std::string>> values;
    values.emplace_back(StartTimeBase());
    const std::string keptByFilters = KeptByFilters(params.filters, values);
    values.emplace_back(DeviceNumber(params.deviceId));
    // The join written in the page plan's loop order, which SQLite keeps for a cross join.
    const char* tables = first == "TASK" ? "TASK CROSS JOIN COMPUTE_TASK_INFO" : "COMPUTE_TASK_INFO CROSS JOIN TASK";
    const std::string sql =
        "SELECT taskRow, kernelRow, duration, " + (order.byKey ? orderColumn : std::string("NULL")) +
        ", keptByFilters FROM (SELECT deviceId, step_id, name, type, accCore, " + OuterDetailColumns(block) +
        ", taskRow, kernelRow, CASE WHEN " + keptByFilters + " THEN 1 ELSE 0 END AS keptByFilters FROM (SELECT " +
        ComputeSource(block, {}, STATEMENT_ROWS, WAIT, "", AllStrings(), tables) +
        " WHERE TASK.deviceId = ?) subquery) detail";
    if (KernelLoops(sql, context) != pageLoops) {
        ServerLog::Info("[Operator][QueryDetail] The kernels have no key of their own and the detail plan cannot be "
                        "read narrow: each page runs the detail statement. %",
                        context);
        return std::nullopt;
    }
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, "QueryDetail", "the detail row scan", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    OperatorStatement scan(std::move(handle));
    for (const auto& value : values) {
        Bind(scan, value);
    }
    std::vector<TaskKernelRow> read;
    std::vector<Summary::DetailScanRow> rows;
    Summary::SortTexts texts;
    while (scan.Step()) {
        Summary::DetailScanRow row;
        row.id = static_cast<int64_t>(read.size());  // equal keys keep the order they come in
        read.push_back({scan.Int64(0), scan.Int64(1)});
        row.duration = Summary::ReadSortValue(scan.Raw(), 2, texts);
        if (order.byKey) {
            row.key = Summary::ReadSortValue(scan.Raw(), 3, texts);
        }
        row.kept = scan.Int64(4) != 0;
        rows.push_back(row);
    }
    if (!ReadSucceeded(scan, "QueryDetail", "the detail row scan", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    Summary::KeptStatementResult kept;
    for (const int64_t at : Summary::OrderDetailIds(std::move(rows), texts, order)) {
        kept.rows.push_back(read[static_cast<size_t>(at)]);
    }
    kept.total = static_cast<int64_t>(kept.rows.size());
    return kept;
}

// The detail rows of `page` in its order, the counters grouped for its tasks alone.
bool DbSummaryDataBase::ReadStatementRows(const std::vector<TaskKernelRow>& page,
                                          const std::set<std::string>& pmuNames, const std::string& context,
                                          std::vector<OperatorDetailInfoRes>& rows)
{
    // Rows per statement: each task row is bound twice, well within SQLite's count of values.
    constexpr size_t BLOCK_ROWS = 300;
    std::vector<std::optional<OperatorDetailInfoRes>> placed(page.size());
    const std::string block = BlockColumn();
    std::map<std::pair<int64_t, int64_t>, size_t> positions;
    for (size_t from = 0; from < page.size(); from += BLOCK_ROWS) {
        const size_t to = std::min(page.size(), from + BLOCK_ROWS);
        std::vector<int64_t> taskRows;
        std::vector<int64_t> kernelRows;
        positions.clear();
        for (size_t at = from; at < to; ++at) {
            taskRows.push_back(page[at].taskRow);
            kernelRows.push_back(page[at].kernelRow);
            positions.emplace(std::make_pair(page[at].taskRow, page[at].kernelRow), at);
        }
        const std::string marks = StringUtil::MakePlaceholders(taskRows.size());
        const std::string pmuRows = pmuNames.empty() ? "" : PmuRowCondition(taskRows, context);
        DetailStatement statement;
        statement.sql = "SELECT deviceId, step_id, name, type, accCore, " + OuterDetailColumns(block) +
                        PmuList(pmuNames, "") + ", taskRow, kernelRow FROM (SELECT " +
                        ComputeSource(block, pmuNames, STATEMENT_ROWS, WAIT,
                                      " WHERE " + pmuRows +
                                          "i.globalTaskId IN (SELECT globalTaskId FROM TASK WHERE rowid IN (" + marks +
                                          "))") +
                        " WHERE TASK.rowid IN (" + marks + ") AND COMPUTE_TASK_INFO.rowid IN (" + marks +
                        ")) subquery";
        statement.values.emplace_back(StartTimeBase());
        if (!pmuNames.empty()) {
            statement.values.insert(statement.values.end(), taskRows.begin(), taskRows.end());
        }
        statement.values.insert(statement.values.end(), taskRows.begin(), taskRows.end());
        statement.values.insert(statement.values.end(), kernelRows.begin(), kernelRows.end());
        // A task row and a kernel row of two different page rows may meet: only the page's pairs are placed.
        const auto place = [&positions, &placed](OperatorDetailInfoRes&& row, sqlite3_stmt* read) {
            const int columns = sqlite3_column_count(read);
            const auto found = positions.find(
                {sqlite3_column_int64(read, columns - 2), sqlite3_column_int64(read, columns - 1)});
            if (found != positions.end()) {
                placed[found->second] = std::move(row);
            }
            return true;
        };
        if (!StepDetailRows(statement, "QueryDetail", "the detail row query", context, pmuNames, place)) {
            return false;
        }
    }
    for (auto& row : placed) {
        if (!row) {
            return false;  // the file changed under the kept rows
        }
        rows.push_back(std::move(*row));
    }
    return true;
}

bool DbSummaryDataBase::QueryKeptStatementDetail(const Protocol::OperatorStatisticReqParams& params,
                                                 const std::set<std::string>& pmuNames, const std::string& context,
                                                 std::vector<OperatorDetailInfoRes>& rows, int64_t& total)
{
    const Summary::KeptStatementPages::Handle kept = keptStatementDetails_.GetOrLoad(
        params, DetailRowsContext(), [&] { return ScanStatementRows(params, pmuNames, context); });
    std::vector<OperatorDetailInfoRes> read;
    if (!kept || !ReadStatementRows(Summary::PageSlice(kept->rows, params.current, params.pageSize), pmuNames,
                                    context, read)) {
        return false;
    }
    rows = std::move(read);
    total = kept->total;
    return true;
}

}  // namespace Vorn::Module::FullDb
