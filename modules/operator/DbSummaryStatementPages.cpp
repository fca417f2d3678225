// The compute detail pages of a profiler database whose kernels have no key of their own
// (COMPUTE_TASK_INFO.globalTaskId not its primary key: older or hand-made files). A task row can
// then be two rows of the page statement, so its pages cannot be kept by task row as
// DbSummaryDetails.cpp keeps them, and each page of the statement grouped every counter row of the
// file and sorted every kernel, for its count and again for its rows.
//
// Here the statement's rows are read once per query, narrow and without the counters, in the
// order the page statement's plan steps its loops; ordered in memory as its sorts order them
// (equal keys in the order they come in); kept as (task row, kernel row) pairs; and each page's
// rows are read by those pairs with the counters of its tasks alone. The more-info pages of a
// compute group are read the same way, and kept too.
//
// The narrow read comes in the page statement's order when both plans step the same loops over
// the kernels and their tasks, in the same order and by the same means, and look the required
// strings up by the string table's integer key wherever they do: such a lookup finds one row at
// most, so it drops a row or leaves it in its place. The counters and the optional strings are
// left joins on a key, one row at most: they neither add, drop nor move a row. A required string
// is looked up only where the order or a filter tests it (the lookups are most of a read's
// time): the others only drop a kernel whose id is not there, which the read tests itself.
// An automatic index of the kernels holds the kernel columns its statement reads, and orders a
// task's kernels by them: the narrow read's holds fewer, so the kernels of a task row that has
// more than one are put in the page statement's order after the read. Where the plans differ
// or an id is one only the lookup matches, the read looks up every required string; where a
// string id is not a key of its own or the order is not a column of the kernels, the page
// statement alone answers, with no read of this kind. Where the tasks are stepped first, the read goes in task
// row ranges side by side, joined in range order: a search of a row range steps the task rows
// in the order the table scan steps them.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/StringUtil.h"
#include "database/SqliteStatement.h"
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

// The kernels joined with their tasks with `first` stepped outermost, which SQLite keeps for a
// cross join: the loop order of a plan written out.
const char* CrossJoinFrom(const std::string& first)
{
    return first == "TASK" ? "TASK CROSS JOIN COMPUTE_TASK_INFO" : "COMPUTE_TASK_INFO CROSS JOIN TASK";
}

// True when `parted` steps the loops of `whole` with its first, a scan of the task table, cut to
// a row range (both as RowPlacingLoops gives them).
bool SameLoopsByTaskRanges(const std::vector<PlanLoop>& parted, const std::vector<PlanLoop>& whole)
{
    return !whole.empty() && whole.size() == parted.size() && whole.front().IsPlainScanOf("TASK") &&
           parted.front().IsRowIdRangeOf("TASK") && std::equal(whole.begin() + 1, whole.end(), parted.begin() + 1);
}

// The first id column of the statement's narrow read, after its task row, kernel row, duration,
// key and filters' verdict.
constexpr int FIRST_ID_COLUMN = 5;
constexpr size_t STATEMENT_SCAN_PARTS = 8;

// The loops of `loops` that place the rows: a part's automatic index of the kernels of its task
// ids alone as the whole plan's of every kernel (the same key, the rows of a key in row order in
// both, so each task meets the same kernels in the same order), and the lookups of the required
// strings by the string table's integer key left out, wherever they come: each finds one row at
// most, so it drops a row or leaves it in its place (a read that does not look a string up tests
// its id itself). Nothing when a string is looked up another way.
std::optional<std::vector<PlanLoop>> RowPlacingLoops(const std::optional<std::vector<PlanLoop>>& loops)
{
    if (!loops) {
        return std::nullopt;
    }
    std::vector<PlanLoop> placing;
    for (const PlanLoop& loop : *loops) {
        if (loop.name == "TASK" || loop.name == "COMPUTE_TASK_INFO") {
            placing.push_back(loop.AsWholeAutomaticIndex());
        } else if (!loop.IsRowIdLookupOf(loop.name)) {
            return std::nullopt;
        }
    }
    return placing;
}

// The loops of `plan` over the kernels, their tasks and their required strings, in plan order;
// nothing where a line of it reads as nothing known.
std::optional<std::vector<PlanLoop>> KernelLoopsOf(const std::optional<QueryPlan>& plan)
{
    if (!plan || !plan->Understood()) {
        return std::nullopt;
    }
    std::vector<PlanLoop> loops;
    for (PlanLoop& loop : plan->Loops()) {
        if (IsKernelLoop(loop.name)) {
            loops.push_back(std::move(loop));
        }
    }
    return loops;
}

// ", nameId, ..." for the required strings not in `joined`: the ids the read tests itself.
std::string UnjoinedIdColumns(const std::set<std::string>& joined)
{
    std::string names;
    for (const StringColumn& string : REQUIRED_STRINGS) {
        if (joined.count(string.shown) == 0) {
            names += ", " + RequiredIdColumn(string);
        }
    }
    return names;
}

// Every pair a page statement gives, as its kept rows.
Summary::KeptStatementResult AllPairs(std::vector<TaskKernelRow> pairs)
{
    Summary::KeptStatementResult kept;
    kept.total = static_cast<int64_t>(pairs.size());
    kept.rows = std::move(pairs);
    return kept;
}

}  // namespace

std::optional<QueryPlan> DbSummaryDataBase::PlanOf(const std::string& sql)
{
    return QueryPlan::Of(db.get(), sql);
}

std::optional<std::vector<PlanLoop>> DbSummaryDataBase::KernelLoops(const std::string& sql)
{
    return KernelLoopsOf(PlanOf(sql));
}

// The rows of the page statement of `params` in page order, from one narrow read of every kernel
// of the device; nothing where that read would not come in the statement's order.
std::optional<Summary::KeptStatementResult> DbSummaryDataBase::ScanStatementRows(
    const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& pmuNames,
    const std::string& context)
{
    return ScanNarrowStatement(NarrowDetailStatement(params, pmuNames), context);
}

DbSummaryDataBase::NarrowStatement DbSummaryDataBase::NarrowDetailStatement(
    const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& pmuNames)
{
    NarrowStatement narrow;
    const DetailStatement page = BuildDetailSql(params, false, pmuNames);
    narrow.planned = page.sql + page.order + " LIMIT ? OFFSET ?";
    narrow.deviceId = params.deviceId;
    narrow.orderColumn = params.orderBy == "blockNum" ? BlockColumn() : params.orderBy;
    narrow.order = ScanOrder(params, narrow.orderColumn);
    narrow.kept = KeptByFilters(params.filters, narrow.keptValues);
    narrow.tested = {params.orderBy};
    for (const auto& filter : params.filters) {
        narrow.tested.insert(filter.columnName);
    }
    return narrow;
}

// The more-info statement's rows of a compute group: its core and operator tested as the rows
// are read, its inner order by duration and its own order on top as the detail page's.
std::optional<DbSummaryDataBase::NarrowStatement> DbSummaryDataBase::NarrowMoreInfoStatement(
    const Protocol::OperatorMoreInfoParams& params, const std::set<std::string>& pmuNames)
{
    const DetailStatement plain = BuildMoreInfoSql(params, pmuNames);
    if (plain.sql.empty()) {
        return std::nullopt;
    }
    NarrowStatement narrow;
    narrow.operation = "QueryMoreInfo";
    narrow.planned = plain.sql + plain.order + " LIMIT ? OFFSET ?";
    narrow.deviceId = params.deviceId;
    narrow.orderColumn = params.orderBy == "blockNum" ? BlockColumn() : params.orderBy;
    narrow.order.byKey = !params.orderBy.empty() && !params.order.empty();
    narrow.order.ascending = params.order == "ascend";
    narrow.keptValues.emplace_back(params.accCore);
    narrow.tested = {params.orderBy, "accCore"};
    narrow.kept = "accCore = ? AND " + MoreInfoGroupTest(params, narrow.keptValues, narrow.tested) + " AND ";
    narrow.kept += KeptByFilters(params.filters, narrow.keptValues);
    for (const auto& filter : params.filters) {
        narrow.tested.insert(filter.columnName);
    }
    return narrow;
}

// The read looks up only the strings the order and filters test (most of its time goes to
// lookups), and every string where a kernel's id is one only the lookup matches exactly.
std::optional<Summary::KeptStatementResult> DbSummaryDataBase::ScanNarrowStatement(const NarrowStatement& statement,
                                                                                   const std::string& context)
{
    std::set<std::string> read = statement.tested;
    if (!ReadsEveryRequiredString(read)) {
        std::optional<Summary::KeptStatementResult> kept = ScanNarrowStatementReading(statement, read, false, context);
        if (kept) {
            return kept;
        }
        for (const StringColumn& string : REQUIRED_STRINGS) {
            read.insert(string.shown);
        }
    }
    return ScanNarrowStatementReading(statement, read, true, context);
}

std::optional<Summary::KeptStatementResult> DbSummaryDataBase::ScanNarrowStatementReading(
    const NarrowStatement& statement, const std::set<std::string>& joined, bool last, const std::string& context)
{
    const std::string block = BlockColumn();
    const std::string& orderColumn = statement.orderColumn;
    Summary::DetailOrder order = statement.order;
    if (!IsSoleKey("STRING_IDS", "id") || (order.byKey && !IsKernelColumn(orderColumn, block))) {
        return std::nullopt;
    }
    const std::optional<QueryPlan> pagePlan = PlanOf(statement.planned);
    if (!pagePlan || !Summary::FollowPlanSorts(*pagePlan, order)) {
        return std::nullopt;
    }
    const std::optional<std::vector<PlanLoop>> pageLoops = RowPlacingLoops(KernelLoopsOf(pagePlan));
    if (!pageLoops || pageLoops->empty()) {
        return std::nullopt;
    }
    const std::string first = pageLoops->front().name;
    if (first != "TASK" && first != "COMPUTE_TASK_INFO") {
        return std::nullopt;
    }
    IdScan scan;
    scan.values.emplace_back(StartTimeBase());
    scan.values.insert(scan.values.end(), statement.keptValues.begin(), statement.keptValues.end());
    scan.values.emplace_back(DeviceNumber(statement.deviceId));
    scan.byKey = order.byKey;
    scan.keptOnly = order.topK < 0;
    // A row here costs several times a row of the keyed scan (each part indexes its kernels and
    // looks them up), so the rows are cut finer.
    scan.parts = STATEMENT_SCAN_PARTS;
    const std::string unjoinedIds = UnjoinedIdColumns(joined);
    std::optional<std::unordered_set<int64_t>> stringIds;
    if (!unjoinedIds.empty()) {
        if (!(stringIds = StringIds(context))) {
            return std::nullopt;
        }
        scan.stringIds = &*stringIds;
    }
    const char* tables = CrossJoinFrom(first);
    const std::string sql =
        "SELECT taskRow, kernelRow, duration, " + (order.byKey ? orderColumn : std::string("NULL")) +
        ", keptByFilters" + unjoinedIds + " FROM (SELECT deviceId, step_id, name, type, accCore, " +
        OuterDetailColumns(block) + ", taskRow, kernelRow" + unjoinedIds + ", CASE WHEN " + statement.kept +
        " THEN 1 ELSE 0 END AS keptByFilters FROM (SELECT " +
        ComputeSource(block, {}, STATEMENT_ROWS, WAIT, "", joined, tables) + " WHERE TASK.deviceId = ?";
    // Each part's kernels bounded by its task ids, which the join implies: SQLite then indexes
    // those kernels alone for the part, not every kernel of the file again.
    IdScan bounded = scan;
    bounded.sql =
        sql + " AND TASK.rowid BETWEEN ? AND ? AND COMPUTE_TASK_INFO.globalTaskId BETWEEN ? AND ?) subquery) detail";
    bounded.taskIdBounds = true;
    const std::optional<std::vector<PlanLoop>> boundedLoops = RowPlacingLoops(KernelLoops(bounded.sql));
    std::optional<StatementScan> read;
    if (boundedLoops && SameLoopsByTaskRanges(*boundedLoops, *pageLoops)) {
        read = ScanStatementInParts(bounded, context);
        if (!read) {
            ServerLog::Info("[Operator][QueryDetail] The task ids do not bound the kernels of the parts (a text "
                            "among them, or a failed read): each part indexes every kernel. %",
                            context);
        }
    }
    if (!read) {
        scan.sql = sql + " AND TASK.rowid BETWEEN ? AND ?) subquery) detail";
        const std::optional<std::vector<PlanLoop>> partedLoops = RowPlacingLoops(KernelLoops(scan.sql));
        if (partedLoops && SameLoopsByTaskRanges(*partedLoops, *pageLoops)) {
            read = ScanStatementInParts(scan, context);
        } else {
            scan.sql = sql + ") subquery) detail";
            if (RowPlacingLoops(KernelLoops(scan.sql)) != pageLoops) {
                if (last) {
                    ServerLog::Info("[Operator][%] The kernels have no key of their own and the plan cannot be "
                                    "read narrow: the statement answers. %",
                                    statement.operation, context);
                }
                return std::nullopt;
            }
            read = ScanStatementWhole(scan, context);
        }
    }
    if (!read || (first == "TASK" && pageLoops->size() > 1 &&
                  (*pageLoops)[1].UsesAutomaticIndex() &&
                  !OrderKernelsOfEachTask(*read, context))) {
        return std::nullopt;
    }
    Summary::KeptStatementResult kept;
    kept.rows.reserve(read->pairs.size());
    for (const int64_t at : Summary::OrderDetailIds(std::move(read->scan.rows), read->scan.texts, order)) {
        kept.rows.push_back(read->pairs[static_cast<size_t>(at)]);
    }
    kept.total = static_cast<int64_t>(kept.rows.size());
    return kept;
}

// The page statement's plan steps the task rows and looks their kernels up in an automatic index
// that holds, after the task id, every kernel column the statement reads in the table's column
// order, then the row id: a task row's kernels come in that order. The narrow read's index holds
// only the columns it reads, so the kernels of a task row that has more than one are put in that
// order here. False when they cannot be (a column of another collation, a failed read).
bool DbSummaryDataBase::OrderKernelsOfEachTask(StatementScan& read, const std::string& context)
{
    std::vector<std::pair<size_t, size_t>> runs;  // [begin, end) of a task row's kernels
    std::vector<int64_t> kernelRows;
    const std::vector<TaskKernelRow>& pairs = read.pairs;
    for (size_t begin = 0, end = 0; begin < pairs.size(); begin = end) {
        end = begin + 1;
        while (end < pairs.size() && pairs[end].taskRow == pairs[begin].taskRow) {
            kernelRows.push_back(pairs[end++].kernelRow);
        }
        if (end - begin > 1) {
            kernelRows.push_back(pairs[begin].kernelRow);
            runs.emplace_back(begin, end);
        }
    }
    if (runs.empty()) {
        return true;
    }
    // A kernel row can be met under two task rows of its task id.
    std::sort(kernelRows.begin(), kernelRows.end());
    kernelRows.erase(std::unique(kernelRows.begin(), kernelRows.end()), kernelRows.end());
    const std::optional<std::vector<std::string>> columns = IndexedKernelColumns(context);
    if (!columns) {
        return false;
    }
    const std::optional<KernelKeys> keys = ReadKernelKeys(kernelRows, *columns, context);
    if (!keys) {
        return false;
    }
    const auto before = [&keys](const TaskKernelRow& left, const TaskKernelRow& right) {
        const std::vector<Summary::SortValue>& a = keys->values.at(left.kernelRow);
        const std::vector<Summary::SortValue>& b = keys->values.at(right.kernelRow);
        for (size_t column = 0; column < a.size(); ++column) {
            const int compared = Summary::CompareSortValues(a[column], b[column], keys->texts);
            if (compared != 0) {
                return compared < 0;
            }
        }
        return left.kernelRow < right.kernelRow;
    };
    for (const auto& [begin, end] : runs) {
        std::vector<size_t> order(end - begin);
        for (size_t at = 0; at < order.size(); ++at) {
            order[at] = begin + at;
        }
        std::sort(order.begin(), order.end(),
                  [&](size_t left, size_t right) { return before(pairs[left], pairs[right]); });
        std::vector<TaskKernelRow> runPairs;
        std::vector<Summary::DetailScanRow> runRows;
        for (const size_t at : order) {
            runPairs.push_back(read.pairs[at]);
            runRows.push_back(read.scan.rows[at]);
        }
        for (size_t at = begin; at < end; ++at) {
            read.pairs[at] = runPairs[at - begin];
            read.scan.rows[at] = runRows[at - begin];
            read.scan.rows[at].id = static_cast<int64_t>(at);
        }
    }
    return true;
}

// The kernel columns the page statement reads besides the task id, in the table's column order:
// the block and string ids, and those of the columns it names unqualified that the kernel table
// holds (the wait an import adds there); nothing when one compares by another collation than
// SQLite's binary one.
std::optional<std::vector<std::string>> DbSummaryDataBase::IndexedKernelColumns(const std::string& context)
{
    std::string names = "lower(" + QuotedLiteral(BlockColumn()) + ")";
    for (const StringColumn& string : REQUIRED_STRINGS) {
        names += ", lower(" + QuotedLiteral(string.idColumn) + ")";
    }
    for (const StringColumn& string : OPTIONAL_STRINGS) {
        names += ", lower(" + QuotedLiteral(string.idColumn) + ")";
    }
    for (const char* unqualified : {"deviceId", "streamId", "startNs", "endNs", "waitNs"}) {
        names += ", lower(" + QuotedLiteral(unqualified) + ")";
    }
    SqliteStatementHandle handle;
    if (!PrepareSql("SELECT name FROM pragma_table_info('COMPUTE_TASK_INFO') WHERE lower(name) IN (" + names +
                        ") ORDER BY cid",
                    handle, "QueryDetail", "the kernel columns", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    std::vector<std::string> columns;
    while (statement.Step()) {
        columns.push_back(statement.Text(0));
        const char* collation = nullptr;
        if (sqlite3_table_column_metadata(db.get(), "main", "COMPUTE_TASK_INFO", columns.back().c_str(), nullptr,
                                          &collation, nullptr, nullptr, nullptr) != SQLITE_OK ||
            collation == nullptr || sqlite3_stricmp(collation, "BINARY") != 0) {
            return std::nullopt;
        }
    }
    if (!ReadSucceeded(statement, "QueryDetail", "the kernel columns", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    return columns;
}

// The values of `columns` of the kernel rows `kernelRows` (each once).
std::optional<DbSummaryDataBase::KernelKeys> DbSummaryDataBase::ReadKernelKeys(
    const std::vector<int64_t>& kernelRows, const std::vector<std::string>& columns, const std::string& context)
{
    constexpr size_t BLOCK_ROWS = 500;
    std::string selected;
    for (const std::string& column : columns) {
        selected += ", " + QuotedIdentifier(column);
    }
    KernelKeys keys;
    for (size_t from = 0; from < kernelRows.size(); from += BLOCK_ROWS) {
        const size_t to = std::min(kernelRows.size(), from + BLOCK_ROWS);
        SqliteStatementHandle handle;
        if (!PrepareSql("SELECT rowid" + selected + " FROM COMPUTE_TASK_INFO WHERE rowid IN (" +
                            StringUtil::MakePlaceholders(to - from) + ")",
                        handle, "QueryDetail", "the kernels' columns", PROFILING_DATABASE, context)) {
            return std::nullopt;
        }
        OperatorStatement statement(std::move(handle));
        for (size_t at = from; at < to; ++at) {
            statement.BindInt64(kernelRows[at]);
        }
        while (statement.Step()) {
            std::vector<Summary::SortValue> values;
            for (size_t column = 0; column < columns.size(); ++column) {
                values.push_back(Summary::ReadSortValue(statement.Raw(), static_cast<int>(column) + 1, keys.texts));
            }
            keys.values[statement.Int64(0)] = std::move(values);
        }
        if (!ReadSucceeded(statement, "QueryDetail", "the kernels' columns", PROFILING_DATABASE, context)) {
            return std::nullopt;
        }
    }
    if (keys.values.size() != kernelRows.size()) {
        return std::nullopt;  // the file changed under the read
    }
    return keys;
}

// Steps a bound statement scan to its end: each row's pair, and its scan row numbered by its
// place, so that equal keys keep the order the rows come in.
DbSummaryDataBase::ScanPart::End DbSummaryDataBase::ReadStatementScan(OperatorStatement& statement,
                                                                     const IdScan& scan, StatementScan& read)
{
    const int columns = sqlite3_column_count(statement.Raw());
    while (statement.Step()) {
        const bool kept = statement.Int64(4) != 0;
        if (scan.keptOnly && !kept) {
            continue;
        }
        if (scan.stringIds != nullptr) {
            const std::optional<bool> named =
                NamedByIds(statement.Raw(), FIRST_ID_COLUMN, columns, *scan.stringIds);
            if (!named) {
                return ScanPart::End::UNNAMED;
            }
            if (!*named) {
                continue;  // no row of the statement's inner joins
            }
        }
        Summary::DetailScanRow row;
        row.id = static_cast<int64_t>(read.pairs.size());
        read.pairs.push_back({statement.Int64(0), statement.Int64(1)});
        row.duration = Summary::ReadSortValue(statement.Raw(), 2, read.scan.texts);
        if (scan.byKey) {
            row.key = Summary::ReadSortValue(statement.Raw(), 3, read.scan.texts);
        }
        row.kept = kept;
        read.scan.rows.push_back(row);
    }
    return statement.Failed() ? ScanPart::End::FAILED : ScanPart::End::DONE;
}

std::optional<DbSummaryDataBase::StatementScan> DbSummaryDataBase::ScanStatementWhole(const IdScan& scan,
                                                                                     const std::string& context)
{
    SqliteStatementHandle handle;
    if (!PrepareSql(scan.sql, handle, "QueryDetail", "the detail row scan", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    for (const auto& value : scan.values) {
        Bind(statement, value);
    }
    StatementScan read;
    if (ReadStatementScan(statement, scan, read) == ScanPart::End::UNNAMED) {
        return std::nullopt;
    }
    if (!ReadSucceeded(statement, "QueryDetail", "the detail row scan", PROFILING_DATABASE, context)) {
        return std::nullopt;
    }
    return read;
}

// The task row ranges side by side, joined in range order and numbered anew.
std::optional<DbSummaryDataBase::StatementScan> DbSummaryDataBase::ScanStatementInParts(const IdScan& scan,
                                                                                       const std::string& context)
{
    std::vector<StatementScan> parts;
    const auto begin = [&parts](size_t count, uint64_t rowsPerPart) {
        parts.assign(count, StatementScan());
        for (StatementScan& part : parts) {
            part.pairs.reserve(rowsPerPart);
            part.scan.rows.reserve(rowsPerPart);
        }
    };
    const bool scanned =
        ScanPartsSideBySide(scan, context, begin, [&scan, &parts](OperatorStatement& statement, size_t part) {
            return ReadStatementScan(statement, scan, parts[part]);
        });
    if (!scanned) {
        return std::nullopt;
    }
    // Each row moved once, into room made for all of them.
    size_t rows = 0;
    for (const StatementScan& part : parts) {
        rows += part.pairs.size();
    }
    StatementScan whole;
    whole.pairs.reserve(rows);
    whole.scan.rows.reserve(rows);
    for (StatementScan& part : parts) {
        whole.pairs.insert(whole.pairs.end(), part.pairs.begin(), part.pairs.end());
        AppendScanPart(whole.scan, std::move(part.scan));
    }
    for (size_t at = 0; at < whole.scan.rows.size(); ++at) {
        whole.scan.rows[at].id = static_cast<int64_t>(at);
    }
    return whole;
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

std::optional<std::vector<TaskKernelRow>> DbSummaryDataBase::StatementPairs(const DetailStatement& statement)
{
    SqliteStatementHandle prepared = IsOpen() ? PrepareStatement(db.get(), statement.sql + statement.order) : nullptr;
    if (!prepared) {
        return std::nullopt;
    }
    OperatorStatement query{std::move(prepared)};
    for (const auto& value : statement.values) {
        Bind(query, value);
    }
    const int kernelRowColumn = sqlite3_column_count(query.Raw()) - 1;
    std::vector<TaskKernelRow> pairs;
    while (query.Step()) {
        pairs.push_back({query.Int64(kernelRowColumn - 1), query.Int64(kernelRowColumn)});
    }
    if (query.Code() != SQLITE_DONE) {
        return std::nullopt;
    }
    return pairs;
}

// The more-info statement's rows as a narrow read of the kernels gives the detail pages'; where
// that read cannot stand in for it, the statement without its counters, its join written in the
// plan's loop order, when its plan steps the loops of the statement with them: its sort
// (SQLite's, stable) then places the rows as the statement does. Kept between pages and
// repeats, as the keyed road's are.
std::optional<DbSummaryDataBase::MoreInfoPage> DbSummaryDataBase::MoreInfoByStatementRows(
    const Protocol::OperatorMoreInfoParams& params, const std::set<std::string>& pmuNames)
{
    const std::string context = Summary::BuildLogContext(params, "");
    if (!IsSoleKey("STRING_IDS", "id")) {
        return std::nullopt;
    }
    const Summary::KeptStatementPages::Handle kept = keptStatementMoreInfo_.GetOrLoad(
        Summary::MoreInfoQuery(params), Summary::MoreInfoContext(params, DetailRowsContext()),
        [&]() -> std::optional<Summary::KeptStatementResult> {
            const std::optional<NarrowStatement> narrow = NarrowMoreInfoStatement(params, pmuNames);
            std::optional<Summary::KeptStatementResult> read =
                narrow ? ScanNarrowStatement(*narrow, context) : std::nullopt;
            if (read) {
                return read;
            }
            ServerLog::Info("[Operator][QueryMoreInfo] The more-info rows cannot be read narrow: SQLite sorts them. %",
                            context);
            std::optional<std::vector<TaskKernelRow>> pairs = MoreInfoStatementPairs(params, pmuNames);
            return pairs ? std::optional<Summary::KeptStatementResult>(AllPairs(std::move(*pairs))) : std::nullopt;
        });
    if (!kept) {
        return std::nullopt;
    }
    MoreInfoPage page;
    page.total = kept->total;
    if (!ReadStatementRows(Summary::PageSlice(kept->rows, params.current, params.pageSize), pmuNames, context,
                           page.rows)) {
        return std::nullopt;
    }
    return page;
}

std::optional<std::vector<TaskKernelRow>> DbSummaryDataBase::MoreInfoStatementPairs(
    const Protocol::OperatorMoreInfoParams& params, const std::set<std::string>& pmuNames)
{
    const DetailStatement plain = BuildMoreInfoSql(params, pmuNames);
    const std::optional<std::vector<PlanLoop>> plainLoops = KernelLoops(plain.sql + plain.order + " LIMIT ? OFFSET ?");
    const std::string first = plainLoops && !plainLoops->empty() ? plainLoops->front().name : "";
    if (first != "TASK" && first != "COMPUTE_TASK_INFO") {
        return std::nullopt;
    }
    const DetailStatement narrow = BuildMoreInfoSql(params, {}, true, CrossJoinFrom(first));
    if (KernelLoops(narrow.sql + narrow.order) != plainLoops) {
        return std::nullopt;
    }
    return StatementPairs(narrow);
}

// The kernel orders the opening read hold a file's kernels only where each task row met one kernel.
// They then give the page statement's rows as a keyed file's, with their kernel rows, where its
// plan steps the task rows first (a plain scan) and sorts longest first, then by the order's key:
// its ties then come in task row order, as the orders keep them.
std::optional<Summary::KeptStatementResult> DbSummaryDataBase::KeptPairsFromKernelOrders(
    const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& pmuNames,
    const std::string& context)
{
    const NarrowStatement statement = NarrowDetailStatement(params, pmuNames);
    Summary::DetailOrder order = statement.order;
    const std::optional<QueryPlan> plan = PlanOf(statement.planned);
    if (!plan || !Summary::FollowPlanSorts(*plan, order) || !order.longestFirst) {
        return std::nullopt;
    }
    const std::optional<std::vector<PlanLoop>> loops = RowPlacingLoops(KernelLoopsOf(plan));
    if (!loops || loops->empty() || !loops->front().IsPlainScanOf("TASK")) {
        return std::nullopt;
    }
    const std::optional<KernelOrdersOfQuery> found = KernelOrdersFor(params, context);
    std::optional<std::vector<TaskKernelRow>> pairs =
        found ? found->orders->Pairs(DeviceNumber(params.deviceId), found->query) : std::nullopt;
    return pairs ? std::optional<Summary::KeptStatementResult>(AllPairs(std::move(*pairs))) : std::nullopt;
}

std::optional<std::vector<TaskKernelRow>> DbSummaryDataBase::KeylessStatementRows(
    const Protocol::OperatorStatisticReqParams& params, bool fromOrders)
{
    const std::string context = Summary::BuildLogContext(params, "");
    const std::set<std::string> pmuNames = GetPmuColumns();
    std::optional<Summary::KeptStatementResult> kept = fromOrders
                                                           ? KeptPairsFromKernelOrders(params, pmuNames, context)
                                                           : ScanStatementRows(params, pmuNames, context);
    return kept ? std::optional<std::vector<TaskKernelRow>>(std::move(kept->rows)) : std::nullopt;
}

bool DbSummaryDataBase::QueryKeptStatementDetail(const Protocol::OperatorStatisticReqParams& params,
                                                 const std::set<std::string>& pmuNames, const std::string& context,
                                                 std::vector<OperatorDetailInfoRes>& rows, int64_t& total)
{
    const Summary::KeptStatementPages::Handle kept =
        keptStatementDetails_.GetOrLoad(params, DetailRowsContext(), [&] {
            std::optional<Summary::KeptStatementResult> fromOrders =
                KeptPairsFromKernelOrders(params, pmuNames, context);
            return fromOrders ? fromOrders : ScanStatementRows(params, pmuNames, context);
        });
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
