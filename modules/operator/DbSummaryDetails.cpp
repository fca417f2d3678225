// The detail and more-info operations over a profiler database: single kernel executions (or
// communication operators) of one device, with the counter (PMU) values of each task as extra
// columns, kept pages, the export walk and the counter map. The statements they run are built
// in DbSummaryDetailSql.cpp, the task-row scan in parts is DbSummaryPartedScan.cpp, one side of
// a comparison DbSummaryDetailPairs.cpp.

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <future>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "database/ReadOnlyFile.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/operator/DbSummaryDetailSql.h"
#include "modules/operator/KeptDetailOrder.h"
#include "modules/operator/PmuTaskCounters.h"

namespace Vorn::Module::FullDb {

using Protocol::OperatorDetailInfoRes;
using Server::ServerLog;
using Summary::OperatorStatement;
using namespace DetailSql;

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
    if (kept || ReadsEveryRequiredString(read)) {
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

// The order of a scan's rows: by `orderColumn` when the statement orders by it.
Summary::DetailOrder DbSummaryDataBase::ScanOrder(const Protocol::OperatorStatisticReqParams& params,
                                                  const std::string& orderColumn)
{
    std::string orderClause;
    AppendOrderBy(orderClause, orderColumn, params.order, "QueryDetail", params.rankId, params.group);
    Summary::DetailOrder order;
    order.topK = params.topK;
    order.byKey = !orderClause.empty();
    order.ascending = params.order == "ascend";
    return order;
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
    const Summary::DetailOrder order = ScanOrder(params, orderColumn);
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

void DbSummaryDataBase::StartPmuRowsScan(const std::string& path, uint64_t generation)
{
    std::shared_ptr<Summary::PmuTaskRowsScan> replaced;  // released after the lock
    std::lock_guard<std::mutex> guard(pmuRowsMutex_);
    if (pmuRowsScan_ && pmuRowsGeneration_ == generation) {
        return;
    }
    replaced = std::exchange(pmuRowsScan_, Summary::PmuTaskRowsScan::Start(path, openingReads_.scheduler));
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

Summary::KernelOrdersStatement DbSummaryDataBase::KernelOrdersSql(const std::string& block, bool withKernelRows)
{
    Summary::KernelOrdersStatement statement;
    statement.withKernelRows = withKernelRows;
    std::string ids;
    for (const StringColumn& string : REQUIRED_STRINGS) {
        ids += ", " + RequiredIdColumn(string);
    }
    const std::string kernelRow = withKernelRows ? ", kernelRow" : "";
    const char* rows = withKernelRows ? "TASK.rowid AS taskRow, COMPUTE_TASK_INFO.rowid AS kernelRow, deviceId"
                                      : "TASK.rowid AS taskRow, deviceId";
    // The detail scan's values, every device at once: none of the strings is looked up.
    statement.sql = "SELECT deviceId, taskRow, duration, startTime" + ids + ", " + block + kernelRow +
                    " FROM (SELECT deviceId, step_id, name, type, accCore, " + OuterDetailColumns(block) +
                    ", taskRow" + kernelRow + ids + " FROM (SELECT " +
                    ComputeSource(block, {}, rows, "ROUND(waitNs/1000.0, 3)", "", {}) +
                    " WHERE TASK.rowid BETWEEN ? AND ?) subquery) detail";
    return statement;
}

void DbSummaryDataBase::StartKernelOrdersScan(const std::string& path, const std::string& block, uint64_t generation,
                                              std::optional<int64_t> timeBase, bool replace)
{
    std::shared_ptr<Summary::KernelOrdersScan> replaced;  // released after the lock
    // Outside the lock: it reads the schema.
    const bool withKernelRows = !EachTaskRowIsOneRow();
    std::lock_guard<std::mutex> guard(kernelOrdersMutex_);
    if (!replace && kernelOrdersScan_ && kernelOrdersGeneration_ == generation) {
        return;
    }
    Summary::KernelOrdersStatement statement = KernelOrdersSql(block, withKernelRows);
    replaced = std::exchange(kernelOrdersScan_,
                              Summary::KernelOrdersScan::Start(path, std::move(statement), timeBase, openingReads_));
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
        } else if (params.orderBy == "blockNum") {
            query.key = Summary::KernelOrderQuery::Key::BLOCK;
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
std::optional<DbSummaryDataBase::KernelOrdersOfQuery> DbSummaryDataBase::KernelOrdersFor(
    const Protocol::OperatorStatisticReqParams& params, const std::string& context)
{
    const uint64_t generation = pmuGeneration_.load();
    const std::shared_ptr<Summary::KernelOrdersScan> scan = KernelOrdersScanOf(generation);
    std::optional<Summary::KernelOrderQuery> query = scan ? KernelOrderQueryOf(params, context) : std::nullopt;
    if (!query) {
        return std::nullopt;
    }
    const std::string path = GetDbPath();
    const int64_t timeBase = StartTimeBase();
    Summary::KernelOrdersScan::Orders orders = scan->Wait();
    if (!orders) {
        return std::nullopt;
    }
    if (query->key == Summary::KernelOrderQuery::Key::START && orders->TimeBase() != timeBase) {
        ServerLog::Info("[Operator][QueryDetail] The time base moved: the kernel orders are read again. %", context);
        StartKernelOrdersScan(path, BlockColumn(), generation, timeBase, true);
        return std::nullopt;
    }
    return KernelOrdersOfQuery{std::move(orders), std::move(*query)};
}

std::optional<Summary::KeptDetailResult> DbSummaryDataBase::KeptFromKernelOrders(
    const Protocol::OperatorStatisticReqParams& params, const std::string& context)
{
    const std::optional<KernelOrdersOfQuery> found = KernelOrdersFor(params, context);
    if (!found) {
        return std::nullopt;
    }
    Summary::KeptDetailResult kept;
    kept.rows = found->orders->Ids(DeviceNumber(params.deviceId), found->query);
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
    return AnswerDetailPage(params, response);
}

// A compute page from the kept rows: task rows when each task row is one row of the statement,
// else the statement's own rows where they can be kept; else from the count and page statements.
bool DbSummaryDataBase::AnswerDetailPage(Protocol::OperatorStatisticReqParams& requested,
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
    if (!communication && EachTaskRowIsOneRow()) {
        if (!QueryKeptDetail(params, pmuNames, context, rows, response.total)) {
            return false;
        }
    } else if (communication || !QueryKeptStatementDetail(params, pmuNames, context, rows, response.total)) {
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
bool DbSummaryDataBase::WalkDetailRows(Protocol::OperatorStatisticReqParams& requested, const DetailRowSink& sink)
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
    if (communication || pmuNames.empty() || !EachTaskRowIsOneRow()) {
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
    auto fold = [path = std::string(file), slots = std::move(*slotIds), tasks = map->TaskIds()]() mutable -> Folded {
        std::string cause;
        const SqliteConnectionHandle connection = OpenReadOnlyFile(path, cause);
        if (!connection) {
            return std::nullopt;
        }
        sqlite3* raw = connection.get();
        const SqliteStatementHandle check = PrepareStatement(
            raw, "SELECT 1 FROM COMPUTE_TASK_INFO WHERE typeof(globalTaskId) NOT IN ('integer', 'null') LIMIT 1");
        if (!check || sqlite3_step(check.get()) != SQLITE_DONE) {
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
// task rows from one run, kept for the later pages and repeats of the same statistic row, order
// and filters, then the page's rows with the counters of its tasks alone (the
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
    if (!filtersValid || pmuNames.count(params.orderBy) != 0) {
        return std::nullopt;
    }
    if (!EachTaskRowIsOneRow()) {
        return MoreInfoByStatementRows(params, pmuNames);
    }
    const Summary::KeptDetailHandle kept = keptMoreInfo_.GetOrLoad(
        Summary::MoreInfoQuery(params), Summary::MoreInfoContext(params, DetailRowsContext()),
        [&]() -> std::optional<Summary::KeptDetailResult> {
            const std::optional<std::vector<Summary::TaskKernelRow>> pairs =
                StatementPairs(BuildMoreInfoSql(params, {}, true));
            if (!pairs) {
                return std::nullopt;
            }
            Summary::KeptDetailResult taskRows;
            taskRows.rows.reserve(pairs->size());
            for (const Summary::TaskKernelRow& pair : *pairs) {
                taskRows.rows.push_back(pair.taskRow);
            }
            taskRows.total = static_cast<int64_t>(taskRows.rows.size());
            return taskRows;
        });
    if (!kept) {
        return std::nullopt;
    }
    const std::vector<int64_t> pageRows = Summary::PageSlice(kept->rows, params.current, params.pageSize);
    MoreInfoPage page;
    page.total = kept->total;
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
    SqliteStatementHandle prepared = PrepareStatement(
        db.get(), "SELECT COUNT(*) = 1 AND SUM(name = ? COLLATE NOCASE) = 1 FROM pragma_table_info(?) WHERE pk > 0");
    if (!prepared) {
        return false;
    }
    OperatorStatement statement{std::move(prepared)};
    statement.BindText(column);
    statement.BindText(table);
    return statement.Step() && statement.Int64(0) == 1;
}

}  // namespace Vorn::Module::FullDb
