// One side of a comparison of two profiler databases' detail lists: the compute rows read
// narrow in parts, their strings looked up apart, the tied rows' values read for the order;
// and the list's order checks.

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

// Compute rows of a file whose task rows are each one row are read narrow; others whole.
bool DbSummaryDataBase::ReadDetailPairSide(Protocol::OperatorStatisticReqParams& params,
                                           const std::string& baselineName, Summary::DetailPairSide& side,
                                           std::string& level)
{
    if (!ReadsDetailPairsNarrow(params)) {
        return VirtualSummaryDataBase::ReadDetailPairSide(params, baselineName, side, level);
    }
    Summary::DetailPairSide read;
    if (!ReadDetailPairRows(params, baselineName, read) || !NoteDetailPairSide(params, baselineName, read, level)) {
        return false;
    }
    side = std::move(read);
    return true;
}

bool DbSummaryDataBase::KeepsDetailPairRows(const Protocol::OperatorStatisticReqParams& params)
{
    return ReadsDetailPairsNarrow(params);
}

// A narrow side follows the request's order as the list does: its tied rows keep their values
// of every column the list can be ordered by, and their shapes tell whether the order moves the
// level (NoteDetailPairSide).
bool DbSummaryDataBase::ReadDetailPairRows(const Protocol::OperatorStatisticReqParams& params,
                                           const std::string& baselineName, Summary::DetailPairSide& side)
{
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
    side = std::move(*joined);
    return true;
}

// What a read of the list leaves: its headers, and its level in the request's order.
bool DbSummaryDataBase::NoteDetailPairSide(Protocol::OperatorStatisticReqParams& params,
                                           const std::string& baselineName, const Summary::DetailPairSide& side,
                                           std::string& level)
{
    DetailListHeaders(params, baselineName);
    Summary::DetailListLevel ordered = side.level;
    if (!side.ShapesUniform() && !DetailListLevelInOrder(params, baselineName, ordered)) {
        return false;
    }
    level = NoteDetailListLevel(ordered, level);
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

}  // namespace Vorn::Module::FullDb
