// Detail and more-info rows over "kernel_detail": single kernels of one device with their
// counter (PMU) columns. The top-K longest kernels are cut inside the statement, before
// filters, sort and paging are applied outside.

#include <algorithm>
#include <array>
#include <charconv>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/StringUtil.h"
#include "database/PartedRead.h"
#include "database/SqliteHandle.h"
#include "framework/ServerLog.h"
#include "modules/operator/KeptDetailOrder.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/OperatorTables.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummaryParts.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

using Protocol::OperatorDetailInfoRes;
using Protocol::OperatorStatisticReqParams;
using Server::ServerLog;
using namespace TextSummarySql;

namespace {

// Milliseconds after the minimum timestamp (the statement's first parameter); "NA" for 0.
constexpr const char* START_TIME =
    "CASE WHEN start_time == 0 THEN 'NA' ELSE ROUND((start_time - ?) / (1000.0 * 1000.0), 2) END AS startTime";

constexpr int FIRST_PMU_COLUMN = 15;

// Ids per by-id statement of the export's walk.
constexpr size_t WALK_BLOCK_ROWS = 1000;

// The top-K cut: longest first, equal durations by id, so that every road and every page agree
// on which of equal kernels come first.
constexpr const char* TOP_K_ORDER = "duration DESC, id";

std::string QuotedIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// ",\"a\",\"b\"": counter names hold blanks and hyphens, so they enter only quoted.
std::string PmuList(const std::set<std::string>& names)
{
    std::string list;
    for (const std::string& name : names) {
        list += ',';
        list += QuotedIdentifier(name);
    }
    return list;
}

std::string DetailSelect(const std::string& stepSpacing, const std::set<std::string>& pmuNames, bool withRowId = false)
{
    return " SELECT deviceId, step_id" + stepSpacing + ", name, op_type as type, accelerator_core as accCore, " +
           START_TIME +
           ", duration, wait_time as waitTime, block_num as blockNum, input_shapes as inputShape, input_data_types as "
           "inputType, input_formats as inputFormat, output_shapes as outputShape, output_data_types as outputType, "
           "output_formats as outputFormat " +
           PmuList(pmuNames) + (withRowId ? ", kernelRowId" : "");
}

// The columns the outer select reads, for the subquery: sorting whole rows of every kernel of a
// device costs twice as much as sorting these.
std::string SourceColumns(const std::set<std::string>& pmuNames, bool withRowId = false, const std::string& extra = "")
{
    return "SELECT deviceId, step_id, name, op_type, accelerator_core, start_time, duration, wait_time, block_num, "
           "input_shapes, input_data_types, input_formats, output_shapes, output_data_types, output_formats" +
           PmuList(pmuNames) + (withRowId ? ", id AS kernelRowId" : "") + extra + " FROM ";
}

// The counter columns the id query must carry: only one it is ordered by. Leaving the others
// out halves what the sort moves and changes neither the plan nor the order.
std::set<std::string> OrderCounter(const std::string& orderBy, const std::set<std::string>& pmuNames)
{
    return pmuNames.count(orderBy) != 0 ? std::set<std::string>{orderBy} : std::set<std::string>();
}

bool IsKindByType(const std::string& group)
{
    const int kind = Protocol::GetOperatorGroupKind(group);
    return kind == 0 || kind == 3;
}

const std::set<std::string>& MoreInfoFilterColumns()
{
    static const std::set<std::string> columns = {"name", "type", "accCore"};
    return columns;
}

// How a detail statement's cell is written: its text as SQLite gives it, a real with three
// decimals (as a stream writes it) or a 32-bit integer.
enum class CellForm { TEXT, FIXED3, INT32 };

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

// Room for the longest fixed text of a double: the largest one's 309 digits, sign and decimals.
using CellScratch = std::array<char, 400>;

// The cell's text, valid until the next step or the next use of `scratch`; "" for NULL.
std::string_view CellText(sqlite3_stmt* statement, int column, CellForm form, CellScratch& scratch)
{
    if (form == CellForm::FIXED3) {
        const auto written = std::to_chars(scratch.data(), scratch.data() + scratch.size(),
                                           sqlite3_column_double(statement, column), std::chars_format::fixed, 3);
        return {scratch.data(), static_cast<size_t>(written.ptr - scratch.data())};
    }
    if (form == CellForm::INT32) {
        const auto written =
            std::to_chars(scratch.data(), scratch.data() + scratch.size(), sqlite3_column_int(statement, column));
        return {scratch.data(), static_cast<size_t>(written.ptr - scratch.data())};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string_view()
                           : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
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
        const SqliteStatementHandle current = Prepare("PRAGMA mmap_size;");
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
        const SqliteStatementHandle pragma = Prepare("PRAGMA mmap_size = " + std::to_string(bytes) + ";");
        while (pragma && sqlite3_step(pragma.get()) == SQLITE_ROW) {
        }
    }

    SqliteStatementHandle Prepare(const std::string& sql) const
    {
        sqlite3_stmt* raw = nullptr;
        sqlite3_prepare_v2(connection_, sql.c_str(), -1, &raw, nullptr);
        return SqliteStatementHandle(raw);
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

// The rows one range of the id scan read, with the texts their values point into.
struct DetailScanPart {
    std::vector<DetailScanRow> rows;
    SortTexts texts;
    bool opened = true;
    bool failed = false;
};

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

// Ranges of the id scan read side by side at most.
constexpr size_t MAX_SCAN_PARTS = 4;

// A scan of the kernel table (`sql`, its id range bound by `scan`) in ranges of at least
// `partIds` ids, each on a read-only connection of its own to the file at `path`, each range's
// rows read by `scan.ReadRange` into its Part (which tells whether it `opened` and `failed`);
// none when the table is too small to split or a connection does not open (the caller then
// reads it whole on the shared connection). The ranges are the parted read's, the outer ends
// open so that no row is missed.
template <typename Part, typename Scan>
std::vector<Part> ScanInRanges(Database& shared, const std::string& path, int64_t partIds, const std::string& sql,
                               const Scan& scan, const std::string& context)
{
    const std::optional<RowIdRange> bounds = ReadRowIdBounds(shared, KERNEL_TABLE);
    if (!bounds) {
        return {};
    }
    const RowIdPartBudget budget{MAX_SCAN_PARTS, static_cast<uint64_t>(std::max<int64_t>(partIds, 1))};
    std::vector<RowIdRange> ranges = SplitRowIds(*bounds, budget);
    if (ranges.size() < 2) {
        return {};
    }
    const size_t room = RowIdPartRoom(ranges.front());
    OpenOuterEnds(ranges);
    std::vector<Part> parts(ranges.size());
    ReadPartsOnOwnConnections(path, sql, {"QueryDetail", "the detail id scan", context}, parts,
                              [&scan, &ranges, room](OperatorStatement& statement, size_t at, Part& part) {
                                  if constexpr (requires { part.rows.Reserve(size_t{}); }) {
                                      part.rows.Reserve(room);
                                  }
                                  scan.ReadRange(statement, ranges[at].first, ranges[at].last, part);
                              });
    if (!std::all_of(parts.begin(), parts.end(), [](const Part& part) { return part.opened; })) {
        return {};
    }
    return parts;
}

// The rows of every part one after another, each part's texts moved behind the ones before.
std::vector<DetailScanRow> JoinScanParts(std::vector<DetailScanPart>& parts, SortTexts& texts)
{
    size_t total = 0;
    for (const DetailScanPart& part : parts) {
        total += part.rows.size();
    }
    std::vector<DetailScanRow> rows;
    rows.reserve(total);
    for (DetailScanPart& part : parts) {
        const auto shift = static_cast<uint32_t>(texts.size());
        const auto moved = [shift](SortValue& value) {
            if (value.kind == SortValue::TEXT || value.kind == SortValue::BLOB) {
                value.text += shift;
            }
        };
        for (DetailScanRow& row : part.rows) {
            moved(row.duration);
            moved(row.key);
            rows.push_back(std::move(row));
        }
        std::move(part.texts.begin(), part.texts.end(), std::back_inserter(texts));
        part = DetailScanPart();
    }
    return rows;
}

// The kept ids of a scan: its rows read in ranges side by side, or (no ranges to read) by
// `readWhole` into one part, then ordered as `order` asks. Nothing after a failed read.
template <typename Scan, typename ReadWhole>
std::optional<KeptDetailResult> ScanAndOrderIds(Database& shared, const std::string& path, int64_t partIds,
                                                const std::string& sql, const Scan& scan, const std::string& context,
                                                const DetailOrder& order, const ReadWhole& readWhole)
{
    std::vector<DetailScanPart> parts = ScanInRanges<DetailScanPart>(shared, path, partIds, sql, scan, context);
    if (parts.empty()) {
        parts.emplace_back();
        if (!readWhole(parts.back())) {
            return std::nullopt;
        }
    }
    if (std::any_of(parts.begin(), parts.end(), [](const DetailScanPart& part) { return part.failed; })) {
        return std::nullopt;
    }
    SortTexts texts;
    std::vector<DetailScanRow> rows = JoinScanParts(parts, texts);
    KeptDetailResult kept;
    kept.rows = OrderDetailIds(std::move(rows), texts, order);
    kept.total = static_cast<int64_t>(kept.rows.size());
    return kept;
}

// One range of the comparison's scan: the rows it read.
struct DetailPairRange {
    DetailPairScan rows;
    bool opened = true;
    bool failed = false;
};

// What every range of the comparison's scan binds and reads: per row its id, name, type, core,
// start, duration and wait as the detail rows show them, and its start as stored, by which
// the list of every row puts them (latest first).
struct DetailPairRead {
    const OperatorStatisticReqParams& params;
    int64_t minTimestamp;

    void ReadRange(OperatorStatement& statement, int64_t from, int64_t to, DetailPairRange& part) const
    {
        // The base of the row's start text, then of the start the text is made from.
        statement.BindInt64(minTimestamp);
        statement.BindInt64(minTimestamp);
        if (!params.deviceId.empty()) {
            statement.BindText(params.deviceId);
        }
        statement.BindInt64(from);
        statement.BindInt64(to);
        BindFilterValues(params.filters, statement);
        sqlite3_stmt* raw = statement.Raw();
        CellScratch duration;
        CellScratch wait;
        DetailPairScan& rows = part.rows;
        // The list is in no order of the request's: its level never depends on the shapes.
        const uint32_t noShape = rows.TextSlot("");
        while (statement.Step()) {
            const uint32_t name = rows.TextSlot(CellText(raw, 1, CellForm::TEXT, duration));
            const uint32_t type = rows.TextSlot(CellText(raw, 2, CellForm::TEXT, duration));
            const uint32_t core = rows.TextSlot(CellText(raw, 3, CellForm::TEXT, duration));
            const SortValue listKey = ReadSortValue(raw, 7, rows.ListKeyTexts());
            rows.Add(statement.Int64(0), name, type, core, noShape, StartText(CellText(raw, 4, CellForm::TEXT, duration)),
                     CellText(raw, 5, CellForm::FIXED3, duration), CellText(raw, 6, CellForm::FIXED3, wait), listKey);
        }
    }
};

// The comparison's scan of a range of ids: the rows of the list of every row of the device
// (every device without one) with the filters, narrowed to what the pairing reads; empty for a
// filter column outside the known set.
std::string DetailPairSql(const OperatorStatisticReqParams& params)
{
    std::string filters;
    if (!AppendFilterClause(params.filters, filters)) {
        return "";
    }
    const std::string device = params.deviceId.empty() ? "" : "deviceId = ? AND ";
    return "SELECT kernelRowId, name, type, accCore, " + StartTextSql("start_time", "startMs") +
           ", duration, waitTime, start_time FROM (" + DetailSelect(" ", {}, true) + ", start_time, startMs FROM (     " +
           SourceColumns({}, true, ", (start_time - ?) / (1000.0 * 1000.0) AS startMs") + KERNEL_TABLE + "     WHERE " +
           device + "accelerator_core " + CoreCondition(params.group) + " AND id BETWEEN ? AND ? ) subquery " +
           filters + ") detail";
}

// The more-info query as its kept ids are keyed: the detail query's fields, paging aside; the
// statistic row it opens goes into the context.
OperatorStatisticReqParams MoreInfoQuery(const Protocol::OperatorMoreInfoParams& params)
{
    OperatorStatisticReqParams query;
    query.rankId = params.rankId;
    query.deviceId = params.deviceId;
    query.group = params.group;
    query.orderBy = params.orderBy;
    query.order = params.order;
    query.filters = params.filters;
    return query;
}

// The statistic row of a more-info query (core, type, name and shape) after `timeBase`.
std::string MoreInfoContext(const Protocol::OperatorMoreInfoParams& params, const std::string& timeBase)
{
    std::string context = "more info";
    for (const std::string* field : {&timeBase, &params.accCore, &params.opType, &params.opName, &params.shape}) {
        AppendKeyField(context, *field);
    }
    return context;
}

// The by-id read of a more-info page: without a group of its own, so that the counters are read
// for communication kernels too, as the more-info statement reads them.
OperatorStatisticReqParams MoreInfoRowsQuery(const Protocol::OperatorMoreInfoParams& params)
{
    OperatorStatisticReqParams query;
    query.rankId = params.rankId;
    query.deviceId = params.deviceId;
    return query;
}

// What every range of the more-info scan binds and reads: per kernel of the statistic row that
// the filters keep, its id, its duration (by default) or the requested order's key.
struct MoreInfoScan {
    const Protocol::OperatorMoreInfoParams& params;
    int64_t minTimestamp;

    bool ByKey() const { return !params.orderBy.empty() && !params.order.empty(); }
    bool ByType() const { return IsKindByType(params.group); }

    void ReadRange(OperatorStatement& statement, int64_t from, int64_t to, DetailScanPart& part) const
    {
        statement.BindInt64(minTimestamp);
        statement.BindText(params.deviceId);
        statement.BindText(params.accCore);
        statement.BindInt64(from);
        statement.BindInt64(to);
        if (ByType()) {
            statement.BindText(params.opType);
        } else {
            statement.BindText(params.opName);
            statement.BindText(params.shape);
        }
        BindFilterValues(params.filters, statement);
        while (statement.Step()) {
            DetailScanRow row;
            row.id = statement.Int64(0);
            row.duration = ReadSortValue(statement.Raw(), 1, part.texts);
            row.key = ReadSortValue(statement.Raw(), 2, part.texts);
            part.rows.push_back(std::move(row));
        }
    }
};

// The more-info scan of a range of ids: the kernels of the device, core and statistic row with
// the filters, narrowed to the id and the order's values; empty for a filter or order column
// outside the more-info sets. Ordered by a column, equal values stay in id order: the
// duration is then read as NULL, which leaves the longest-first sort to the ids.
std::string MoreInfoScanSql(const Protocol::OperatorMoreInfoParams& params)
{
    const MoreInfoScan scan{params, 0};
    if (scan.ByKey() && Protocol::OperatorDetailOrderColumns().count(params.orderBy) == 0) {
        return "";
    }
    for (const auto& filter : params.filters) {
        if (MoreInfoFilterColumns().count(filter.columnName) == 0) {
            return "";
        }
    }
    std::string sql = std::string("SELECT kernelRowId, ") + (scan.ByKey() ? "NULL" : "duration") + ", " +
                      (scan.ByKey() ? QuotedIdentifier(params.orderBy) : "NULL") + " FROM (" +
                      DetailSelect("", {}, true) + " FROM (     " + SourceColumns({}, true) + KERNEL_TABLE +
                      "     WHERE deviceId = ? AND accelerator_core = ? AND id BETWEEN ? AND ? ) subquery " +
                      (scan.ByType() ? " WHERE type = ?" : " WHERE name = ? AND inputShape = ?");
    AppendFilterClause(params.filters, sql, " AND ");
    return sql + ") detail";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Counter columns

std::set<std::string> TextSummaryDataBase::GetPmuColumns()
{
    // The state lock before the result lock, never inside it: the import takes the result lock
    // while holding the path lock, which the open takes inside the state lock.
    const bool open = IsOpen();
    std::lock_guard<std::mutex> guard(resultMutex_);
    if (!open || db == nullptr || !pmuHeaders_.empty()) {
        return pmuHeaders_;
    }
    const std::string table = KERNEL_TABLE;
    const std::string sql = "SELECT name FROM pragma_table_info('" + table +
                            "') WHERE cid >= (     SELECT cid     FROM pragma_table_info('" + table +
                            "')     WHERE name = 'aicore_time_us_');";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        ServerLog::Error("Failed to get Detail Info. Msg:", GetErrorMessage(), " ", sqlite3_errcode(db.get()));
        return pmuHeaders_;
    }
    OperatorStatement statement{SqliteStatementHandle(raw)};
    static const std::regex pattern("^(?!.*--)[a-zA-Z0-9\\s\\-_]+$");
    while (statement.Step()) {
        const std::string name = statement.Text(0);
        if (!std::regex_match(name, pattern)) {
            ServerLog::Error("There is an SQL injection attack on this parameter. error param: %", name);
            return {};
        }
        pmuHeaders_.insert(name);
    }
    return pmuHeaders_;
}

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
    // An id whose row went (the table changed under a kept result) is left out, as before.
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
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        ServerLog::Error("[Operator][QueryDetail][PrepareSql] Failed to prepare the detail walk. %, cause=%, "
                         "suggestion=Check whether the kernel table is complete and readable.",
                         context, sqlite3_errmsg(connection));
        sqlite3_finalize(raw);
        return false;
    }
    OperatorStatement statement{SqliteStatementHandle(raw)};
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
        // An id whose row went (the table changed under a kept result) is left out, as before.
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

// ---------------------------------------------------------------------------------------
// One side of a comparison

// The list's rows read once, narrow, in ranges side by side, and put in its order in memory:
// latest start first, equal starts by id, as the list's sorter keeps them in the order of the
// device's index.
bool TextSummaryDataBase::ReadDetailPairSide(OperatorStatisticReqParams& params, const std::string& baselineName,
                                             DetailPairSide& side, std::string& level)
{
    const std::set<std::string> pmuNames = GetPmuColumns();
    const std::string sql = DetailPairSql(params);
    const std::string context = BuildLogContext(params, baselineName);
    SqliteStatementHandle handle;
    if (!PrepareDetailSql(sql, handle, "the detail pair scan", context)) {
        return false;
    }
    OperatorStatement statement(std::move(handle));
    const DetailPairRead read{params, MinTimestampBound()};
    std::vector<DetailPairRange> ranges =
        ScanInRanges<DetailPairRange>(*this, GetDbPath(), scanPartIds_, sql, read, context);
    if (ranges.empty()) {
        ranges.emplace_back();
        read.ReadRange(statement, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                       ranges.back());
        if (!ReadSucceeded(statement, "QueryDetail", "the detail pair scan", KERNEL_TABLE_DESCRIPTION, context)) {
            return false;
        }
    }
    std::vector<DetailPairScan> parts;
    for (DetailPairRange& range : ranges) {
        if (range.failed) {
            return false;
        }
        parts.push_back(std::move(range.rows));
    }
    std::optional<int64_t> first;
    std::optional<DetailPairSide> joined = DetailPairSide::Join(parts, {}, first);
    std::vector<std::optional<OperatorDetailInfoRes>> firstRow;
    if (!joined || (first && !PlaceDetailRowsById({*first}, params, pmuNames, firstRow))) {
        return false;
    }
    joined->level = !first ? DetailListLevel::NO_ROWS
                           : (firstRow.front() && !firstRow.front()->inputShape.empty() ? DetailListLevel::SHAPED
                                                                                         : DetailListLevel::UNSHAPED);
    level = NoteDetailListLevel(joined->level, level);
    side = std::move(*joined);
    return true;
}

bool TextSummaryDataBase::ReadDetailRowsOfIds(const OperatorStatisticReqParams& params, const std::vector<int64_t>& ids,
                                              std::vector<std::optional<OperatorDetailInfoRes>>& rows)
{
    return PlaceDetailRowsById(ids, params, GetPmuColumns(), rows);
}

std::set<std::string> TextSummaryDataBase::DetailListHeaders(OperatorStatisticReqParams& /*params*/,
                                                             const std::string& /*baselineName*/)
{
    GetPmuColumns();
    return GetPmuHeaders();
}

std::string TextSummaryDataBase::DetailRowsContext()
{
    // Start times are rounded after the time base is taken off: another base may tie others.
    return std::to_string(MinTimestampBound());
}

// ---------------------------------------------------------------------------------------
// More info

// Every kernel of the statistic row read once with only its id and what the order needs; the
// order is worked out in memory as the plain statement's sorter gives it: longest first by
// default, else by the requested column; equal keys in id order, the order the statement
// reads the device's kernels in. The total is the number of ids: the count statement counted
// the same rows.
std::optional<KeptDetailResult> TextSummaryDataBase::ScanKeptMoreInfo(const Protocol::OperatorMoreInfoParams& params)
{
    const std::string context = BuildLogContext(params, "");
    const MoreInfoScan scan{params, MinTimestampBound()};
    const std::string sql = MoreInfoScanSql(params);
    if (sql.empty()) {
        ServerLog::Error("[Operator][QueryMoreInfo][GenerateSql] Failed to generate the more-info query. %, cause=the "
                         "generated query is empty, suggestion=Check the requested group and filter columns.",
                         context);
        return std::nullopt;
    }
    SqliteStatementHandle handle;
    if (!PrepareSql(sql, handle, "QueryMoreInfo", "the more-info id scan", KERNEL_TABLE_DESCRIPTION, context)) {
        return std::nullopt;
    }
    OperatorStatement statement(std::move(handle));
    DetailOrder order;
    order.byKey = scan.ByKey();
    order.ascending = params.order == "ascend";
    return ScanAndOrderIds(*this, GetDbPath(), scanPartIds_, sql, scan, context, order, [&](DetailScanPart& part) {
        scan.ReadRange(statement, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), part);
        return ReadSucceeded(statement, "QueryMoreInfo", "the more-info id scan", KERNEL_TABLE_DESCRIPTION, context);
    });
}

bool TextSummaryDataBase::QueryMoreInfo(const Protocol::OperatorMoreInfoParams& params,
                                        Protocol::OperatorMoreInfoResponse& response)
{
    const std::string context = MoreInfoContext(params, DetailRowsContext());
    const KeptDetailHandle kept =
        keptMoreInfo_.GetOrLoad(MoreInfoQuery(params), context, [&] { return ScanKeptMoreInfo(params); });
    if (!kept) {
        return false;
    }
    // A refused page still tells the total, as the count before it did.
    response.total = kept->total;
    if (params.current < 1) {
        ServerLog::Warn("[Operator][QueryMoreInfo][ValidatePagination] Invalid current page. currentPage=%, "
                        "cause=currentPage must be greater than zero, suggestion=Use a positive page number.",
                        params.current);
        return false;
    }
    const std::set<std::string> pmuNames = GetPmuColumns();
    std::vector<OperatorDetailInfoRes> rows;
    if (!ReadDetailRowsById(PageSlice(kept->rows, params.current, params.pageSize), MoreInfoRowsQuery(params),
                            pmuNames, rows)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(resultMutex_);
    response.level = LevelOfRows(rows.empty() ? nullptr : &rows.front());
    response.pmuHeaders = pmuNames;
    response.data = std::move(rows);
    return true;
}

}  // namespace Vorn::Module::Summary
