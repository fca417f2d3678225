// Detail rows over "kernel_detail": single kernels of one device with their counter (PMU)
// columns, and the export's walk over them. The top-K longest kernels are cut inside the
// statement, before filters, sort and paging are applied outside. The counter columns are
// TextSummaryCounters.cpp, one side of a comparison TextSummaryDetailPairs.cpp, the more-info
// pages TextSummaryMoreInfo.cpp; what they share, TextSummaryDetailScan.h.

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/PartedRead.h"
#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/KeptDetailOrder.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/OperatorTables.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummaryDetailScan.h"
#include "modules/operator/TextSummaryParts.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

using Protocol::OperatorDetailInfoRes;
using Protocol::OperatorStatisticReqParams;
using Server::ServerLog;
using namespace TextSummarySql;
using namespace TextDetail;

namespace {

constexpr int FIRST_PMU_COLUMN = 15;

// Ids per by-id statement of the export's walk.
constexpr size_t WALK_BLOCK_ROWS = 1000;

// The top-K cut: longest first, equal durations by id, so that every road and every page agree
// on which of equal kernels come first.
constexpr const char* TOP_K_ORDER = "duration DESC, id";

// The counter columns the id query must carry: only one it is ordered by. Leaving the others
// out halves what the sort moves and changes neither the plan nor the order.
std::set<std::string> OrderCounter(const std::string& orderBy, const std::set<std::string>& pmuNames)
{
    return pmuNames.count(orderBy) != 0 ? std::set<std::string>{orderBy} : std::set<std::string>();
}

struct DetailColumn {
    std::string OperatorDetailInfoRes::*field;
    CellForm form;
};

// The fields at positions 0-14 of every detail statement; the counter columns follow from 15.
const std::array<DetailColumn, FIRST_PMU_COLUMN>& DetailColumns()
{
    using Row = OperatorDetailInfoRes;
    static const std::array<DetailColumn, FIRST_PMU_COLUMN> columns = {{
        {&Row::deviceId, CellForm::TEXT},
        {&Row::stepId, CellForm::TEXT},
        {&Row::name, CellForm::TEXT},
        {&Row::type, CellForm::TEXT},
        {&Row::accCore, CellForm::TEXT},
        {&Row::startTime, CellForm::TEXT},
        {&Row::duration, CellForm::FIXED3},
        {&Row::waitTime, CellForm::FIXED3},
        {&Row::blockNum, CellForm::INT32},
        {&Row::inputShape, CellForm::TEXT},
        {&Row::inputType, CellForm::TEXT},
        {&Row::inputFormat, CellForm::TEXT},
        {&Row::outputShape, CellForm::TEXT},
        {&Row::outputType, CellForm::TEXT},
        {&Row::outputFormat, CellForm::TEXT},
    }};
    return columns;
}

// One detail row from positions 0-14 and the counter columns from 15 up to `columns`; a
// counter the statement does not select (a communication group) reads as an empty text.
OperatorDetailInfoRes ReadDetailRow(const OperatorStatement& statement, const std::set<std::string>& pmuNames,
                                    int columns)
{
    OperatorDetailInfoRes row;
    CellScratch scratch;
    for (size_t at = 0; at < DetailColumns().size(); ++at) {
        const DetailColumn& column = DetailColumns()[at];
        row.*column.field = std::string(CellText(statement.Raw(), static_cast<int>(at), column.form, scratch));
    }
    int column = FIRST_PMU_COLUMN;
    for (const std::string& name : pmuNames) {
        row.pmuValues[name] = column < columns ? statement.Text(column) : "";
        ++column;
    }
    return row;
}

OperatorDetailInfoRes ReadDetailRow(const OperatorStatement& statement, const std::set<std::string>& pmuNames)
{
    return ReadDetailRow(statement, pmuNames, sqlite3_column_count(statement.Raw()));
}

// The values of a top-K detail statement, the page cut bound as "every row".
void BindUncutDetail(const OperatorStatisticReqParams& params, OperatorStatement& statement)
{
    statement.BindInt64(MinTimestampBound());
    if (!params.deviceId.empty()) {
        statement.BindText(params.deviceId);
        statement.BindInt64(params.topK);
    }
    BindFilterValues(params.filters, statement);
    statement.BindInt64(-1);
    statement.BindInt64(0);
}

// The export reads every kernel once by id, in an order unrelated to the table's: through
// SQLite's small page cache nearly every row was a read from the OS. For the walk the file is
// mapped (up to this size), so that those reads become memory reads, and unmapped after it.
constexpr int64_t WALK_MAP_BYTES = int64_t{1} << 32;

class MappedWalk {
public:
    explicit MappedWalk(sqlite3* connection) : connection_(connection)
    {
        const SqliteStatementHandle current = PrepareStatement(connection_, "PRAGMA mmap_size;");
        if (current && sqlite3_step(current.get()) == SQLITE_ROW) {
            before_ = sqlite3_column_int64(current.get(), 0);
        }
        SetMapSize(WALK_MAP_BYTES);
    }
    ~MappedWalk() { SetMapSize(before_); }
    MappedWalk(const MappedWalk&) = delete;
    MappedWalk& operator=(const MappedWalk&) = delete;

private:
    // A map refused leaves the reads as they were: only slower.
    void SetMapSize(int64_t bytes)
    {
        const SqliteStatementHandle pragma =
            PrepareStatement(connection_, "PRAGMA mmap_size = " + std::to_string(bytes) + ";");
        while (pragma && sqlite3_step(pragma.get()) == SQLITE_ROW) {
        }
    }

    sqlite3* connection_;
    int64_t before_ = 0;
};


// Writes the export line of one row of a by-id detail statement straight from its cells, into
// a text reused from row to row: no row object, no counter map.
class DetailLineWriter {
public:
    // `idColumn` is the statement's last column, after the counters it selects.
    DetailLineWriter(const Operator::DetailLineLayout& layout, size_t counterCount, int idColumn)
        : counterCount_(layout.counters ? counterCount : 0), idColumn_(idColumn)
    {
        for (const auto field : layout.fields) {
            const auto& columns = DetailColumns();
            const auto found = std::find_if(columns.begin(), columns.end(),
                                            [field](const DetailColumn& column) { return column.field == field; });
            if (found == columns.end()) {
                complete_ = false;
                continue;
            }
            cells_.emplace_back(static_cast<int>(found - columns.begin()), found->form);
        }
    }

    // False when the layout names a field no detail statement selects.
    bool Complete() const { return complete_; }

    void Append(sqlite3_stmt* statement, std::string& text)
    {
        bool first = true;
        for (const auto& [column, form] : cells_) {
            Operator::AppendCsvCell(text, CellText(statement, column, form, scratch_), first);
            first = false;
        }
        for (size_t counter = 0; counter < counterCount_; ++counter) {
            const int column = FIRST_PMU_COLUMN + static_cast<int>(counter);
            const std::string_view cell =
                column < idColumn_ ? CellText(statement, column, CellForm::TEXT, scratch_) : std::string_view();
            Operator::AppendCsvCell(text, cell, first);
            first = false;
        }
        text += '\n';
    }

private:
    std::vector<std::pair<int, CellForm>> cells_;
    size_t counterCount_;
    int idColumn_;
    bool complete_ = true;
    CellScratch scratch_{};
};

// The by-id statement of `count` ids: the detail columns, then the id.
std::string DetailByIdSql(const std::set<std::string>& selected, size_t count)
{
    std::string marks = "?";
    for (size_t i = 1; i < count; ++i) {
        marks += ",?";
    }
    return DetailSelect(" ", selected, true) + " FROM (     " + SourceColumns(selected, true) + KERNEL_TABLE +
           " WHERE id IN (" + marks + ") ) subquery";
}

// What every range of the id scan binds and reads.
struct DetailScan {
    const OperatorStatisticReqParams& params;
    int64_t minTimestamp;
    bool byKey;

    // Binds the range's ids [from, to] and reads its rows into `part`; the statement tells
    // whether its last step failed.
    void ReadRange(OperatorStatement& statement, int64_t from, int64_t to, DetailScanPart& part) const
    {
        // Placeholders in text order: the filter patterns of the select list come first.
        BindFilterValues(params.filters, statement);
        statement.BindInt64(minTimestamp);
        statement.BindText(params.deviceId);
        statement.BindInt64(from);
        statement.BindInt64(to);
        while (statement.Step()) {
            DetailScanRow row;
            row.id = statement.Int64(0);
            row.duration = ReadSortValue(statement.Raw(), 1, part.texts);
            if (byKey) {
                row.key = ReadSortValue(statement.Raw(), 2, part.texts);
            }
            row.kept = statement.Int32(3) != 0;
            part.rows.push_back(std::move(row));
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Detail statements

std::string TextSummaryDataBase::GenerateDetailBaseSql(const OperatorStatisticReqParams& params, DetailForm form,
                                                       const std::set<std::string>& pmuNames, bool withRowId) const
{
    const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
    const std::string core = CoreCondition(params.group);
    const std::set<std::string> selected = communication ? std::set<std::string>() : pmuNames;
    std::string sql =
        DetailSelect(" ", selected, withRowId) + " FROM (     " + SourceColumns(selected, withRowId) + KERNEL_TABLE;
    if (params.deviceId.empty()) {
        sql += "     WHERE accelerator_core " + core + "     ORDER by start_time DESC     ) subquery ";
    } else if (form == DetailForm::TOP_K) {
        sql += "     WHERE deviceId = ? AND accelerator_core " + core + "     ORDER by " + TOP_K_ORDER +
               " LIMIT ? ) subquery ";
    } else {
        sql += "     WHERE deviceId = ? AND accelerator_core " + core + "     ORDER by start_time DESC     ) subquery ";
    }
    if (!AppendFilterClause(params.filters, sql)) {
        return "";
    }
    return sql;
}

std::string TextSummaryDataBase::GenerateDetailSql(const OperatorStatisticReqParams& params,
                                                   const std::set<std::string>& pmuNames, bool withRowId) const
{
    std::string sql = GenerateDetailBaseSql(params, DetailForm::TOP_K, pmuNames, withRowId);
    if (sql.empty()) {
        return sql;
    }
    AppendOrderBy(sql, params.orderBy, params.order, "QueryDetail", params.rankId, params.group);
    return sql + " LIMIT ? OFFSET ?";
}

bool TextSummaryDataBase::QueryDetailCount(const OperatorStatisticReqParams& params, int64_t& total)
{
    // Which kernels make the top K matters only when filters follow the cut; otherwise the count
    // is the same unordered, and ordering every kernel of the device costs seconds.
    const bool cutMatters = params.topK >= 0 && !params.filters.empty();
    std::string sql = " SELECT COUNT(*) as nums FROM (     SELECT name, op_type as type, accelerator_core as accCore, "
                      "input_shapes as inputShape FROM " +
                      std::string(KERNEL_TABLE) + "     WHERE deviceId = ? AND accelerator_core " +
                      CoreCondition(params.group) + (cutMatters ? std::string("     ORDER BY ") + TOP_K_ORDER : "") +
                      " LIMIT ? ) subquery";
    return RunKernelCountQuery(std::move(sql), params, "QueryDetail", "the detail count query", total);
}

// A generated detail statement, refused with its reason when the request's group and filters
// gave none.
bool TextSummaryDataBase::PrepareDetailSql(const std::string& sql, SqliteStatementHandle& handle, const char* what,
                                           const std::string& context)
{
    if (sql.empty()) {
        ServerLog::Error("[Operator][QueryDetail][GenerateSql] Failed to generate the detail query. %, cause=the "
                         "generated query is empty, suggestion=Check the requested group and filter columns.",
                         context);
        return false;
    }
    return PrepareSql(sql, handle, "QueryDetail", what, KERNEL_TABLE_DESCRIPTION, context);
}

bool TextSummaryDataBase::RunDetailQuery(const std::string& sql, const OperatorStatisticReqParams& params,
                                         const std::set<std::string>& pmuNames,
                                         std::vector<OperatorDetailInfoRes>& rows, std::string& level,
                                         const std::string& baselineName)
{
    const std::string context = BuildLogContext(params, baselineName);
    SqliteStatementHandle handle;
    if (!PrepareDetailSql(sql, handle, "the detail query", context)) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    statement.BindInt64(MinTimestampBound());
    if (!params.deviceId.empty()) {
        statement.BindText(params.deviceId);
    }
    BindFilterValues(params.filters, statement);
    std::vector<OperatorDetailInfoRes> read;
    while (statement.Step()) {
        read.push_back(ReadDetailRow(statement, pmuNames));
    }
    if (!ReadSucceeded(statement, "QueryDetail", "the detail query", KERNEL_TABLE_DESCRIPTION, context)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(resultMutex_);
        level = LevelOfRows(read.empty() ? nullptr : &read.front());
    }
    rows.insert(rows.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

// Every kernel of the device read once with only what the order needs: the id, the duration,
// the requested order's key and whether the filters keep it. Sorting these in memory takes a
// fraction of what SQLite's sorter takes for whole rows, twice. A large table is read in ranges
// of ids side by side; the order does not depend on the order the rows are read in (the
// longest-first sort breaks ties by id).
std::optional<KeptDetailResult> TextSummaryDataBase::ScanKeptDetail(const OperatorStatisticReqParams& params,
                                                                    const std::set<std::string>& pmuNames)
{
    const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
    const std::set<std::string> selected =
        communication ? std::set<std::string>() : OrderCounter(params.orderBy, pmuNames);
    std::string orderClause;
    AppendOrderBy(orderClause, params.orderBy, params.order, "QueryDetail", params.rankId, params.group);
    DetailOrder order;
    order.topK = params.topK;
    order.byKey = !orderClause.empty();
    order.ascending = params.order == "ascend";
    std::string filterClause;
    const bool filtersKnown = AppendFilterClause(params.filters, filterClause, " ");
    // An unknown filter column leaves the statement empty, which the prepare step refuses.
    const std::string key = order.byKey ? params.orderBy : std::string("NULL");
    const std::string keptByFilters = params.filters.empty() ? "1" : "CASE WHEN " + filterClause + " THEN 1 ELSE 0 END";
    const std::string sql = !filtersKnown ? std::string()
                                          : "SELECT kernelRowId, duration, " + key + ", " + keptByFilters + " FROM (" +
                                                DetailSelect(" ", selected, true) + " FROM (     " +
                                                SourceColumns(selected, true) + KERNEL_TABLE +
                                                "     WHERE deviceId = ? AND accelerator_core " +
                                                CoreCondition(params.group) + " AND id BETWEEN ? AND ? ) subquery ) detail";
    const std::string context = BuildLogContext(params, "");
    SqliteStatementHandle handle;
    if (!PrepareDetailSql(sql, handle, "the detail id scan", context)) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    const DetailScan scan{params, MinTimestampBound(), order.byKey};
    return ScanAndOrderIds(*this, GetDbPath(), scanPartIds_, sql, scan, context, order, [&](DetailScanPart& part) {
        scan.ReadRange(statement, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), part);
        return ReadSucceeded(statement, "QueryDetail", "the detail id scan", KERNEL_TABLE_DESCRIPTION, context);
    });
}

// Without a device the plain statement (every device, latest first) runs once with no page cut,
// its ids kept: with the limit bound, not written, it is the same statement and plan as one
// page's, so tied rows keep their page order.
std::optional<KeptDetailResult> TextSummaryDataBase::LoadKeptDetail(const OperatorStatisticReqParams& params,
                                                                    const std::set<std::string>& pmuNames)
{
    if (!params.deviceId.empty()) {
        return ScanKeptDetail(params, pmuNames);
    }
    KeptDetailResult kept;
    if (!QueryDetailCount(params, kept.total)) {
        return std::nullopt;
    }
    const std::string context = BuildLogContext(params, "");
    const std::string sql = GenerateDetailSql(params, OrderCounter(params.orderBy, pmuNames), true);
    SqliteStatementHandle handle;
    if (!PrepareDetailSql(sql, handle, "the detail id query", context)) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    BindUncutDetail(params, statement);
    const int idColumn = sqlite3_column_count(statement.Raw()) - 1;
    while (statement.Step()) {
        kept.rows.push_back(statement.Int64(idColumn));
    }
    if (!ReadSucceeded(statement, "QueryDetail", "the detail id query", KERNEL_TABLE_DESCRIPTION, context)) {
        return std::nullopt;
    }
    return kept;
}

// One statement per block of ids: a statement per id took and released the file's read lock
// for every row. The rows come back in id order and are put in the order of `ids`.
bool TextSummaryDataBase::ReadDetailRowsById(const std::vector<int64_t>& ids, const OperatorStatisticReqParams& params,
                                             const std::set<std::string>& pmuNames,
                                             std::vector<OperatorDetailInfoRes>& rows)
{
    std::vector<std::optional<OperatorDetailInfoRes>> placed;
    if (!PlaceDetailRowsById(ids, params, pmuNames, placed)) {
        return false;
    }
    // An id whose row went (the table changed under a kept result) is left out, as the page
    // statement over the table would leave it out.
    for (auto& row : placed) {
        if (row) {
            rows.push_back(std::move(*row));
        }
    }
    return true;
}

bool TextSummaryDataBase::PlaceDetailRowsById(const std::vector<int64_t>& ids, const OperatorStatisticReqParams& params,
                                              const std::set<std::string>& pmuNames,
                                              std::vector<std::optional<OperatorDetailInfoRes>>& placed)
{
    placed.assign(ids.size(), std::nullopt);
    const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
    const std::set<std::string> selected = communication ? std::set<std::string>() : pmuNames;
    const std::string context = BuildLogContext(params, "");
    std::unordered_map<int64_t, size_t> positions;
    for (size_t from = 0; from < ids.size(); from += WALK_BLOCK_ROWS) {
        const size_t count = std::min(WALK_BLOCK_ROWS, ids.size() - from);
        SqliteStatementHandle handle;
        if (!PrepareSql(DetailByIdSql(selected, count), handle, "QueryDetail", "the detail row query",
                        KERNEL_TABLE_DESCRIPTION, context)) {
            return false;
        }
        OperatorStatement statement(std::move(handle));
        statement.BindInt64(MinTimestampBound());
        positions.clear();
        for (size_t at = from; at < from + count; ++at) {
            statement.BindInt64(ids[at]);
            positions.emplace(ids[at], at);
        }
        const int idColumn = sqlite3_column_count(statement.Raw()) - 1;
        while (statement.Step()) {
            const auto found = positions.find(statement.Int64(idColumn));
            if (found != positions.end()) {
                placed[found->second] = ReadDetailRow(statement, pmuNames, idColumn);
            }
        }
        if (!ReadSucceeded(statement, "QueryDetail", "the detail row query", KERNEL_TABLE_DESCRIPTION, context)) {
            return false;
        }
    }
    return true;
}

bool TextSummaryDataBase::QueryDetail(OperatorStatisticReqParams& requested,
                                      Protocol::OperatorDetailInfoResponse& response)
{
    const std::set<std::string> pmuNames = GetPmuColumns();
    const OperatorStatisticReqParams params = WithoutCounterOrderOfCommunication(requested, pmuNames);
    const KeptDetailHandle kept =
        keptDetails_.GetOrLoad(params, DetailRowsContext(), [&] { return LoadKeptDetail(params, pmuNames); });
    if (!kept) {
        return false;
    }
    std::vector<OperatorDetailInfoRes> rows;
    if (!ReadDetailRowsById(PageSlice(kept->rows, params.current, params.pageSize), params, pmuNames,
                            rows)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(resultMutex_);
        response.level = LevelOfRows(rows.empty() ? nullptr : &rows.front());
    }
    response.total = kept->total;
    response.data.clear();
    response.data.reserve(rows.size());
    for (auto& row : rows) {
        Protocol::OperatorDetailCmpInfoRes compared;
        compared.compare = std::move(row);
        response.data.push_back(std::move(compared));
    }
    response.pmuHeaders = pmuNames;
    return true;
}

// The kept ids of the query (built here when no page asked first), their rows read by id a
// block at a time, so that the export sorts nothing that a page has sorted already.
bool TextSummaryDataBase::WalkDetailRows(OperatorStatisticReqParams& requested, const DetailRowSink& sink)
{
    const std::set<std::string> pmuNames = GetPmuColumns();
    const OperatorStatisticReqParams params = WithoutCounterOrderOfCommunication(requested, pmuNames);
    const KeptDetailHandle kept =
        keptDetails_.GetOrLoad(params, DetailRowsContext(), [&] { return LoadKeptDetail(params, pmuNames); });
    if (!kept) {
        return false;
    }
    sink.headers(pmuNames);
    const Operator::DetailLineLayout* layout = Operator::DetailLineLayoutOf(params.group);
    if (sink.line && layout != nullptr) {
        return WalkDetailLines(kept->rows, params, pmuNames, *layout, sink);
    }
    const MappedWalk mapped(db.get());
    std::vector<OperatorDetailInfoRes> rows;
    for (size_t from = 0; from < kept->rows.size(); from += WALK_BLOCK_ROWS) {
        const size_t to = std::min(from + WALK_BLOCK_ROWS, kept->rows.size());
        const std::vector<int64_t> block(kept->rows.begin() + static_cast<std::ptrdiff_t>(from),
                                         kept->rows.begin() + static_cast<std::ptrdiff_t>(to));
        rows.clear();
        if (!ReadDetailRowsById(block, params, pmuNames, rows)) {
            return false;
        }
        for (const auto& row : rows) {
            if (!sink.row(row)) {
                return true;
            }
        }
    }
    return true;
}

// The rows of `ids` read a block at a time by one statement prepared once, on a connection of
// the walk's own where it opens, each line written from the statement's cells into the block's
// text and handed on in the order of `ids`.
bool TextSummaryDataBase::WalkDetailLines(const std::vector<int64_t>& ids, const OperatorStatisticReqParams& params,
                                          const std::set<std::string>& pmuNames,
                                          const Operator::DetailLineLayout& layout, const DetailRowSink& sink)
{
    const bool communication = Protocol::IsCommunicationOperatorGroup(params.group);
    const std::set<std::string> selected = communication ? std::set<std::string>() : pmuNames;
    const PrivateReadConnection reader(GetDbPath());
    sqlite3* connection = reader.Opened() ? reader.Connection() : db.get();
    const MappedWalk mapped(connection);
    const std::string context = BuildLogContext(params, "");
    const std::string sql = DetailByIdSql(selected, WALK_BLOCK_ROWS);
    SqliteStatementHandle prepared = PrepareStatement(connection, sql);
    if (!prepared) {
        ServerLog::Error("[Operator][QueryDetail][PrepareSql] Failed to prepare the detail walk. %, cause=%, "
                         "suggestion=Check whether the kernel table is complete and readable.",
                         context, sqlite3_errmsg(connection));
        return false;
    }
    OperatorStatement statement{std::move(prepared)};
    sqlite3_stmt* raw = statement.Raw();
    const int idColumn = sqlite3_column_count(raw) - 1;
    DetailLineWriter writer(layout, pmuNames.size(), idColumn);
    if (!writer.Complete()) {
        ServerLog::Error("[Operator][QueryDetail][WalkRows] The export layout names a field the detail rows lack. %",
                         context);
        return false;
    }
    constexpr size_t NOT_READ = std::numeric_limits<size_t>::max();
    std::vector<std::pair<int64_t, size_t>> positions;  // (id, place in the block), by id
    std::vector<std::pair<size_t, size_t>> lines;       // (start, length) in `text`, by place
    std::string text;
    for (size_t from = 0; from < ids.size(); from += WALK_BLOCK_ROWS) {
        const size_t count = std::min(WALK_BLOCK_ROWS, ids.size() - from);
        statement.Reset();
        statement.BindInt64(MinTimestampBound());
        positions.clear();
        for (size_t at = 0; at < count; ++at) {
            statement.BindInt64(ids[from + at]);
            positions.emplace_back(ids[from + at], at);
        }
        // The marks past the last block's ids stay unbound: NULL matches no id.
        std::sort(positions.begin(), positions.end());
        lines.assign(count, {NOT_READ, 0});
        text.clear();
        while (statement.Step()) {
            const int64_t id = sqlite3_column_int64(raw, idColumn);
            const auto found = std::lower_bound(positions.begin(), positions.end(), std::make_pair(id, size_t{0}));
            if (found == positions.end() || found->first != id || lines[found->second].first != NOT_READ) {
                continue;
            }
            const size_t start = text.size();
            writer.Append(raw, text);
            lines[found->second] = {start, text.size() - start};
        }
        if (statement.Failed()) {
            ServerLog::Error("[Operator][QueryDetail][ReadRows] Failed to read the detail walk. %, sqliteCode=%, "
                             "cause=%, suggestion=Check whether the kernel table is complete and readable.",
                             context, statement.Code(), sqlite3_errmsg(connection));
            return false;
        }
        // An id whose row went (the table changed under a kept result) is left out, as the page
        // statement over the table would leave it out.
        for (const auto& [start, length] : lines) {
            if (start != NOT_READ && !sink.line(std::string_view(text).substr(start, length))) {
                return true;
            }
        }
    }
    return true;
}

bool TextSummaryDataBase::QueryDetailList(OperatorStatisticReqParams& params, std::vector<OperatorDetailInfoRes>& rows,
                                          std::string& level, const std::string& baselineName)
{
    const std::set<std::string> pmuNames = GetPmuColumns();
    return RunDetailQuery(GenerateDetailBaseSql(params, DetailForm::ALL_ROWS, pmuNames), params, pmuNames, rows, level,
                          baselineName);
}

}  // namespace Vorn::Module::Summary
