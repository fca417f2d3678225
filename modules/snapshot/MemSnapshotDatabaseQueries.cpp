// Record queries of the snapshot database: single records, pages, the two table views, the
// memory records, leak statistics, and the rows the memory-state replay reads.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/StringFormat.h"
#include "database/SqlIdentifier.h"
#include "database/StepRows.h"
#include "framework/ServerLog.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/SnapshotSqlText.h"
#include "protocol/SnapshotMessages.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using StringUtil::FormatString;

namespace {

constexpr const char* BLOCK_DICTIONARY_PREFIX = "block_";
constexpr const char* ENTRY_DICTIONARY_PREFIX = "trace_entry_";
// The dictionary keys the row readers use, built once: rows are read by the hundred thousand.
const std::string BLOCK_STATE_KEY = "block_.state";
const std::string ENTRY_ACTION_KEY = "trace_entry_.action";

using CodeTexts = std::map<std::string, std::map<int32_t, std::string>>;

// GetDictionaryText without building the key text per row.
std::string TextOfCode(const CodeTexts& dictionary, const std::string& key, int32_t code)
{
    const auto codes = dictionary.find(key);
    if (codes != dictionary.end()) {
        const auto text = codes->second.find(code);
        if (text != codes->second.end()) {
            return text->second;
        }
    }
    return std::to_string(code);
}

int64_t NonNegative(int64_t value)
{
    return value < 0 ? 0 : value;
}

bool IsKbColumn(const std::string& key)
{
    return key == "size" || key == "requestedSize" || key == "allocated" || key == "active" || key == "reserved";
}

std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The view's columns in list order, byte columns as their KB expression.
std::string BuildSelectColumns(Protocol::ColumnAttrs columns)
{
    std::string select;
    for (const auto& column : columns) {
        const std::string key(column.key);
        if (!select.empty()) {
            select += ", ";
        }
        select += IsKbColumn(key) ? FormatString(SnapshotSql::KB_TEMPLATE, key) : key;
    }
    return select;
}

// " ORDER BY "<key>" ASC|DESC " for a sortable key of the view; empty for anything else.
std::string BuildOrder(const Protocol::TableViewParams& params, Protocol::ColumnAttrs columns)
{
    const auto* column = Protocol::FindColumnByKey(columns, params.orderBy);
    if (params.orderBy.empty() || column == nullptr || !column->sortable) {
        return {};
    }
    return FormatString(" ORDER BY {} {} ", QuoteIdentifier(params.orderBy), params.desc ? "DESC" : "ASC");
}

void BindFilterValues(const MemSnapshotDatabase::TextFilters& filters,
                      const MemSnapshotDatabase::RangeFilters& rangeFilters, SqliteStatement& statement)
{
    for (const auto& entry : filters) {
        statement.BindText(statement.TakeNextParamIndex(), FormatString("%{}%", entry.second));
    }
    for (const auto& entry : rangeFilters) {
        statement.BindDouble(statement.TakeNextParamIndex(), entry.second.first);
        statement.BindDouble(statement.TakeNextParamIndex(), entry.second.second);
    }
}

void BindPageValues(const Protocol::PageParams& page, SqliteStatement& statement)
{
    uint32_t index = static_cast<uint32_t>(statement.GetNextParamIndex());
    Database::BindPage(page.pageSize, page.currentPage, statement.GetRawStatement(), index);
    statement.TakeNextParamIndex();
    statement.TakeNextParamIndex();
}

bool EventRangeUsed(uint64_t start, uint64_t end)
{
    return end >= start && end != 0;
}

// A read that ended in an SQLite error: its rows are dropped, so no part is answered as the whole.
template <typename Row>
void DropPartialRead(std::vector<Row>& rows, size_t before, const char* failure, const std::string& error)
{
    ServerLog::Error(SnapshotSql::Tag(failure), error);
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(before), rows.end());
}

}  // namespace

MemSnapshot::Block MemSnapshotDatabase::ReadBlock(sqlite3_stmt* statement) const
{
    const int32_t at = firstColumnIndex;
    MemSnapshot::Block block;
    block.id = sqlite3_column_int64(statement, at);
    block.address = sqlite3_column_int64(statement, at + 1);
    block.size = sqlite3_column_int64(statement, at + 2);
    block.requestedSize = sqlite3_column_int64(statement, at + 3);
    block.state = TextOfCode(dictionaryMap, BLOCK_STATE_KEY, sqlite3_column_int(statement, at + 4));
    block.allocEventId = sqlite3_column_int64(statement, at + 5);
    block.freeEventId = sqlite3_column_int64(statement, at + 6);
    return block;
}

MemSnapshot::TraceEntry MemSnapshotDatabase::ReadTraceEntry(sqlite3_stmt* statement) const
{
    const int32_t at = firstColumnIndex;
    MemSnapshot::TraceEntry entry;
    entry.id = sqlite3_column_int64(statement, at);
    entry.action = TextOfCode(dictionaryMap, ENTRY_ACTION_KEY, sqlite3_column_int(statement, at + 1));
    entry.address = NonNegative(sqlite3_column_int64(statement, at + 2));
    entry.size = NonNegative(sqlite3_column_int64(statement, at + 3));
    entry.stream = NonNegative(sqlite3_column_int64(statement, at + 4));
    entry.allocated = NonNegative(sqlite3_column_int64(statement, at + 5));
    entry.active = NonNegative(sqlite3_column_int64(statement, at + 6));
    entry.reserved = NonNegative(sqlite3_column_int64(statement, at + 7));
    entry.callstack = GetColumnText(statement, at + 8);
    return entry;
}

std::optional<MemSnapshot::TraceEntry> MemSnapshotDatabase::QueryTraceEntryById(int64_t entryId,
                                                                                const std::string& deviceId)
{
    auto statement =
        PrepareOrLog(FormatString("SELECT * FROM {} WHERE {} = ?;", QuoteIdentifier(TraceEntryTableName(deviceId)), "id"),
                     "Failed prepared query trace entry sql, error: ");
    if (!statement) {
        return std::nullopt;
    }
    statement->BindInt64(statement->TakeNextParamIndex(), entryId);
    if (sqlite3_step(statement->GetRawStatement()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return ReadTraceEntry(statement->GetRawStatement());
}

std::optional<MemSnapshot::Block> MemSnapshotDatabase::QueryBlockById(int64_t blockId, const std::string& deviceId)
{
    auto statement =
        PrepareOrLog(FormatString("SELECT * FROM {} WHERE {} = ?;", QuoteIdentifier(BlockTableName(deviceId)), "id"),
                     "Failed prepared query block sql, error: ");
    if (!statement) {
        return std::nullopt;
    }
    statement->BindInt64(statement->TakeNextParamIndex(), blockId);
    if (sqlite3_step(statement->GetRawStatement()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return ReadBlock(statement->GetRawStatement());
}

int64_t MemSnapshotDatabase::QueryTraceEntriesByPage(const Protocol::PageParams& page, const std::string& deviceId,
                                                     std::vector<Protocol::TraceEntryListItemDTO>& list)
{
    if (!HasDevice(deviceId)) {
        ServerLog::Error(SnapshotSql::Tag("Failed to query trace entries list by pagination: invalid device."));
        return -1;
    }
    auto statement = PrepareOrLog(FormatString("SELECT {}, {}, {}, {}, {} FROM {} WHERE {} >= 0 LIMIT ? OFFSET ?;",
                                               "id", "action", "address", "size", "stream",
                                               QuoteIdentifier(TraceEntryTableName(deviceId)), "id"),
                                  "Failed to prepared query trace entry sql, error: ");
    if (!statement) {
        return -1;
    }
    BindPageValues(page, *statement);
    sqlite3_stmt* raw = statement->GetRawStatement();
    const int32_t at = firstColumnIndex;
    const size_t before = list.size();
    const bool whole = StepAllRows(raw, [&](sqlite3_stmt* row) {
        Protocol::TraceEntryListItemDTO item;
        item.id = sqlite3_column_int64(row, at);
        item.action = TextOfCode(dictionaryMap, ENTRY_ACTION_KEY, sqlite3_column_int(row, at + 1));
        item.address = static_cast<uint64_t>(NonNegative(sqlite3_column_int64(row, at + 2)));
        item.size = static_cast<uint64_t>(NonNegative(sqlite3_column_int64(row, at + 3)));
        item.stream = static_cast<uint64_t>(NonNegative(sqlite3_column_int64(row, at + 4)));
        list.push_back(std::move(item));
    });
    if (!whole) {
        DropPartialRead(list, before, "Failed to step query trace entry sql, error: ", GetErrorMessage());
        return -1;
    }
    return GetMaxEntryId(deviceId) + 1;
}

namespace {

void FillViewItem(const MemSnapshot::Block& block, Protocol::BlockViewItemDTO& item)
{
    static_cast<MemSnapshot::Block&>(item) = block;
}

// The figure a prepared COUNT(*) statement reads; -1, after `failure`, when none was prepared.
int64_t ReadCount(const std::unique_ptr<SqliteStatement>& statement, const char* failure)
{
    if (!statement) {
        ServerLog::Error(SnapshotSql::Tag(failure));
        return -1;
    }
    // COUNT(*) always yields a row: none means the read failed.
    if (sqlite3_step(statement->GetRawStatement()) != SQLITE_ROW) {
        ServerLog::Error(SnapshotSql::Tag("Failed to count rows, error: "),
                         sqlite3_errmsg(sqlite3_db_handle(statement->GetRawStatement())));
        return -1;
    }
    return sqlite3_column_int64(statement->GetRawStatement(), 0);
}

}  // namespace

bool MemSnapshotDatabase::QueryAllBlocks(const std::string& deviceId, std::vector<Protocol::BlockViewItemDTO>& list)
{
    auto statement =
        PrepareOrLog(FormatString("SELECT * FROM {} ORDER BY {}", QuoteIdentifier(BlockTableName(deviceId)),
                                  "allocEventId"),
                     "Failed to prepared query block sql, error: ");
    if (!statement) {
        return false;
    }
    const size_t before = list.size();
    const bool whole = StepAllRows(statement->GetRawStatement(), [&](sqlite3_stmt* row) {
        Protocol::BlockViewItemDTO item;
        FillViewItem(ReadBlock(row), item);
        list.push_back(std::move(item));
    });
    if (!whole) {
        DropPartialRead(list, before, "Failed to step query block sql, error: ", GetErrorMessage());
    }
    return whole;
}

int64_t MemSnapshotDatabase::QueryBlocksByPage(const Protocol::PageParams& page, const std::string& deviceId,
                                               std::vector<Protocol::BlockViewItemDTO>& list)
{
    if (!HasDevice(deviceId)) {
        ServerLog::Error(SnapshotSql::Tag("Failed to query blocks by pagination: invalid device."));
        return -1;
    }
    const std::string table = QuoteIdentifier(BlockTableName(deviceId));
    int64_t count = -1;
    {
        auto counter = PrepareOrLog(FormatString("SELECT COUNT(*) FROM {};", table),
                                    "Failed to prepare count block sql, error: ");
        if (!counter) {
            return -1;
        }
        if (sqlite3_step(counter->GetRawStatement()) == SQLITE_ROW) {
            count = sqlite3_column_int64(counter->GetRawStatement(), 0);
        }
    }
    if (count < 0) {
        ServerLog::Error(SnapshotSql::Tag("Failed to count blocks, device: "), deviceId);
        return -1;
    }
    auto statement =
        PrepareOrLog(FormatString("SELECT * FROM {} ORDER BY {}, {} LIMIT ? OFFSET ?;", table, "allocEventId", "id"),
                     "Failed to prepared query block sql, error: ");
    if (!statement) {
        return -1;
    }
    BindPageValues(page, *statement);
    const size_t before = list.size();
    const bool whole = StepAllRows(statement->GetRawStatement(), [&](sqlite3_stmt* row) {
        Protocol::BlockViewItemDTO item;
        FillViewItem(ReadBlock(row), item);
        list.push_back(std::move(item));
    });
    if (!whole) {
        DropPartialRead(list, before, "Failed to step query block sql, error: ", GetErrorMessage());
        return -1;
    }
    return count;
}

// ---- The two table views ----

std::string MemSnapshotDatabase::BuildFilterClause(TextFilters& filters, const std::string& tablePrefix) const
{
    std::string clause;
    TextFilters kept;
    for (const auto& [column, value] : filters) {
        const auto codes = dictionaryMap.find(FormatString("{}.{}", tablePrefix, column));
        if (codes == dictionaryMap.end()) {
            kept[column] = value;
            continue;
        }
        const std::string lower = Lowered(value);
        std::string list;
        for (const auto& [code, text] : codes->second) {
            if (Lowered(text).find(lower) != std::string::npos) {
                list += (list.empty() ? "" : ",") + std::to_string(code);
            }
        }
        clause += FormatString(" AND {} IN ({}) ", QuoteIdentifier(column), list);
    }
    for (const auto& entry : kept) {
        clause += FormatString(" AND {} LIKE ? ", QuoteIdentifier(entry.first));
    }
    filters = std::move(kept);
    return clause;
}

std::string MemSnapshotDatabase::BuildRangeFilterClause(RangeFilters& rangeFilters)
{
    RangeFilters rewritten;
    for (const auto& [column, range] : rangeFilters) {
        const std::string quoted = QuoteIdentifier(column);
        rewritten[IsKbColumn(column) ? FormatString(SnapshotSql::KB_TEMPLATE, quoted) : quoted] = range;
    }
    rangeFilters = std::move(rewritten);
    std::string clause;
    for (const auto& entry : rangeFilters) {
        clause += FormatString(" AND ({} BETWEEN ? AND ?) ", entry.first);
    }
    return clause;
}

std::unique_ptr<SqliteStatement> MemSnapshotDatabase::PrepareTableQuery(const TableQuery& query,
                                                                        const std::string& select, bool paging)
{
    TextFilters filters = query.view.filters;
    RangeFilters rangeFilters = query.view.rangeFilters;
    std::string where = query.where;
    const bool filtersUsed = !filters.empty() || !rangeFilters.empty();
    if (filtersUsed) {
        where += BuildFilterClause(filters, query.dictionaryPrefix);
        where += BuildRangeFilterClause(rangeFilters);
    }
    std::string sql = FormatString("select {} from {} {} ", select, QuoteIdentifier(query.table), where);
    sql += BuildOrder(query.view, query.columns);
    if (paging) {
        sql += " LIMIT ? OFFSET ? ";
    }
    auto statement = std::make_unique<SqliteStatement>(db.get());
    if (!statement->Prepare(sql)) {
        ServerLog::Error(SnapshotSql::Tag(query.prepareFailure));
        return nullptr;
    }
    for (const uint64_t value : query.whereValues) {
        statement->BindUint64(statement->TakeNextParamIndex(), value);
    }
    if (filtersUsed) {
        BindFilterValues(filters, rangeFilters, *statement);
    }
    if (paging) {
        BindPageValues(query.view, *statement);
    }
    return statement;
}

MemSnapshotDatabase::TableQuery MemSnapshotDatabase::BlocksQuery(const Protocol::MemSnapshotBlocksReqParams& params)
{
    TableQuery query{BlockTableName(params.deviceId), " where 1=1 ", {}, BLOCK_DICTIONARY_PREFIX,
                     Protocol::MemSnapshotBlockColumns(), params.tableViewParams,
                     "Failed to prepare query blocks: failed to prepare sql."};
    // The size window is bound, never written into the text.
    if (params.maxSize != 0) {
        query.where += FormatString(" AND ({} BETWEEN ? AND ?) ", "size");
        query.whereValues = {params.minSize, params.maxSize};
    }
    if (params.onlyUnreleasedInRange) {
        query.where += FormatString(" AND ({} < 0 OR {} <= ?) AND ({} < 0 OR {} > ?) ", "allocEventId",
                                    "allocEventId", "freeEventId", "freeEventId");
        query.whereValues.insert(query.whereValues.end(), {params.endTimestamp, params.endTimestamp});
    } else if (EventRangeUsed(params.startTimestamp, params.endTimestamp)) {
        query.where += FormatString(" AND (({} < 0 OR {} >= ?) AND ({} < 0 OR {} <= ?)) ", "freeEventId",
                                    "freeEventId", "allocEventId", "allocEventId");
        query.whereValues.insert(query.whereValues.end(), {params.startTimestamp, params.endTimestamp});
    }
    return query;
}

MemSnapshotDatabase::TableQuery MemSnapshotDatabase::TraceEntriesQuery(const Protocol::MemSnapshotEventsReqParams& params)
{
    TableQuery query{TraceEntryTableName(params.deviceId), FormatString(" WHERE  {} >= 0 ", "id"), {},
                     ENTRY_DICTIONARY_PREFIX, Protocol::MemSnapshotEventColumns(), params.tableViewParams,
                     "Failed to prepare query trace entries: failed to prepare sql."};
    if (EventRangeUsed(params.startTimestamp, params.endTimestamp)) {
        query.where += FormatString(" AND ({} BETWEEN ? AND ?) ", "id");
        query.whereValues = {params.startTimestamp, params.endTimestamp};
    }
    return query;
}

template <typename PageRow, typename Fill>
int64_t MemSnapshotDatabase::ReadTablePage(const TableQuery& query, const TablePageTexts& texts,
                                           std::vector<PageRow>& rows, Fill fill)
{
    const int64_t total = ReadCount(PrepareTableQuery(query, " COUNT(*) ", false), texts.countFailure);
    if (total <= 0) {
        return total;
    }
    auto statement = PrepareTableQuery(query, BuildSelectColumns(query.columns), true);
    if (!statement) {
        ServerLog::Error(SnapshotSql::Tag(texts.queryFailure));
        return -1;
    }
    const size_t before = rows.size();
    const bool whole = StepAllRows(statement->GetRawStatement(), [&](sqlite3_stmt* raw) {
        PageRow row;
        fill(raw, firstColumnIndex, row);
        rows.push_back(std::move(row));
    });
    if (!whole) {
        DropPartialRead(rows, before, texts.stepFailure, GetErrorMessage());
        return -1;
    }
    return total;
}

int64_t MemSnapshotDatabase::QueryBlocksTable(const Protocol::MemSnapshotBlocksReqParams& params,
                                              std::vector<Protocol::BlockTableItemDTO>& rows)
{
    static const TablePageTexts texts{"Failed to count blocks table with params: failed to prepare sql.",
                                      "Failed to query blocks table: failed to prepare sql.",
                                      "Failed to step query blocks table sql, error: "};
    return ReadTablePage(BlocksQuery(params), texts, rows,
                         [this](sqlite3_stmt* raw, int32_t at, Protocol::BlockTableItemDTO& row) {
                             row.id = sqlite3_column_int64(raw, at);
                             row.address = static_cast<uint64_t>(sqlite3_column_int64(raw, at + 1));
                             row.size = sqlite3_column_double(raw, at + 2);
                             row.requestedSize = sqlite3_column_double(raw, at + 3);
                             row.state = TextOfCode(dictionaryMap, BLOCK_STATE_KEY, sqlite3_column_int(raw, at + 4));
                             row.allocEventId = sqlite3_column_int64(raw, at + 5);
                             row.freeEventId = sqlite3_column_int64(raw, at + 6);
                         });
}

int64_t MemSnapshotDatabase::QueryTraceEntriesTable(const Protocol::MemSnapshotEventsReqParams& params,
                                                    std::vector<Protocol::TraceEntryTableItemDTO>& rows)
{
    static const TablePageTexts texts{"Failed to query trace entries table: failed to prepare sql.",
                                      "Failed to query trace entries table: failed to prepare sql.",
                                      "Failed to step query trace entries table sql, error: "};
    return ReadTablePage(TraceEntriesQuery(params), texts, rows,
                         [this](sqlite3_stmt* raw, int32_t at, Protocol::TraceEntryTableItemDTO& row) {
                             row.id = sqlite3_column_int64(raw, at);
                             row.action = TextOfCode(dictionaryMap, ENTRY_ACTION_KEY, sqlite3_column_int(raw, at + 1));
                             row.address = static_cast<uint64_t>(NonNegative(sqlite3_column_int64(raw, at + 2)));
                             row.size = sqlite3_column_double(raw, at + 3);
                             row.stream = static_cast<uint64_t>(NonNegative(sqlite3_column_int64(raw, at + 4)));
                             row.allocated = sqlite3_column_double(raw, at + 5);
                             row.active = sqlite3_column_double(raw, at + 6);
                             row.reserved = sqlite3_column_double(raw, at + 7);
                             row.callstack = GetColumnText(raw, at + 8);
                         });
}

// ---- Statistics and the rows behind curves and states ----

bool MemSnapshotDatabase::QueryPotentialLeakStats(const Protocol::MemSnapshotLeakStatsReqParams& params,
                                                  double& total, double& largest, double& smallest)
{
    auto statement = PrepareOrLog(
        FormatString("SELECT COALESCE(SUM(ROUND({} / 1024.0, 3)), 0), COALESCE(ROUND(MAX({}) / 1024.0, 3), 0), "
                     "COALESCE(ROUND(MIN({}) / 1024.0, 3), 0) FROM {} WHERE ({} < 0 OR {} <= ?) AND ({} < 0 OR {} > ?)",
                     "size", "size", "size", QuoteIdentifier(BlockTableName(params.deviceId)), "allocEventId",
                     "allocEventId", "freeEventId", "freeEventId"),
        "Failed to prepare query potential leak stats sql, error: ");
    if (!statement) {
        return false;
    }
    statement->BindUint64(statement->TakeNextParamIndex(), params.endTimestamp);
    statement->BindUint64(statement->TakeNextParamIndex(), params.endTimestamp);
    sqlite3_stmt* raw = statement->GetRawStatement();
    if (sqlite3_step(raw) == SQLITE_ROW) {
        total = sqlite3_column_double(raw, 0);
        largest = sqlite3_column_double(raw, 1);
        smallest = sqlite3_column_double(raw, 2);
    }
    return true;
}

void MemSnapshotDatabase::QueryMemoryRecords(const std::string& deviceId, std::vector<MemSnapshot::MemoryRecord>& list)
{
    auto statement = PrepareOrLog(FormatString("SELECT {}, {}, {} FROM {} WHERE {} >= 0 ORDER BY {} ASC", "id",
                                               "allocated", "reserved", QuoteIdentifier(TraceEntryTableName(deviceId)),
                                               "id", "id"),
                                  "Failed to prepared query memory records sql, error: ");
    if (!statement) {
        return;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        list.emplace_back(sqlite3_column_int64(raw, 0), NonNegative(sqlite3_column_int64(raw, 1)),
                          NonNegative(sqlite3_column_int64(raw, 2)));
    }
}

std::optional<MemSnapshot::TraceEntry> MemSnapshotDatabase::QueryFreeRequestedEntry(const MemSnapshot::Block& block,
                                                                                    const std::string& deviceId)
{
    // Ordered, so the first release request wins whatever order the script wrote the rows in.
    auto statement = PrepareOrLog(FormatString("SELECT * FROM {} WHERE {} > ? AND {} = ? AND {} = ? ORDER BY {} LIMIT 1;",
                                               QuoteIdentifier(TraceEntryTableName(deviceId)), "id", "address",
                                               "action", "id"),
                                  "Failed prepared query trace entry sql, error: ");
    if (!statement) {
        return std::nullopt;
    }
    statement->BindInt64(statement->TakeNextParamIndex(), block.allocEventId);
    statement->BindInt64(statement->TakeNextParamIndex(), block.address);
    const int32_t code = GetDictionaryKey(ENTRY_DICTIONARY_PREFIX, "action", "free_requested");
    if (code < 0) {
        ServerLog::Error(SnapshotSql::Tag("Failed to get free requested action key."));
        return std::nullopt;
    }
    statement->BindInt(statement->TakeNextParamIndex(), code);
    if (sqlite3_step(statement->GetRawStatement()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return ReadTraceEntry(statement->GetRawStatement());
}

bool MemSnapshotDatabase::QueryBlocksByEventId(int64_t eventId, const std::string& deviceId,
                                               std::vector<MemSnapshot::Block>& list)
{
    auto statement = PrepareOrLog(FormatString("SELECT * FROM {} WHERE {} <= ? AND ({} > ? OR {} < 0);",
                                               QuoteIdentifier(BlockTableName(deviceId)), "id", "freeEventId",
                                               "freeEventId"),
                                  "Failed to prepare query blocks by event id sql, error: ");
    if (!statement) {
        return false;
    }
    statement->BindInt64(statement->TakeNextParamIndex(), eventId);
    statement->BindInt64(statement->TakeNextParamIndex(), eventId);
    const size_t before = list.size();
    const bool whole =
        StepAllRows(statement->GetRawStatement(), [&](sqlite3_stmt* row) { list.push_back(ReadBlock(row)); });
    if (!whole) {
        DropPartialRead(list, before, "Failed to step query blocks by event id sql, error: ", GetErrorMessage());
    }
    return whole;
}

bool MemSnapshotDatabase::QuerySegmentEvents(int64_t eventId, const std::string& deviceId,
                                             std::vector<MemSnapshot::TraceEntry>& list)
{
    auto statement = PrepareOrLog(FormatString("SELECT * FROM {} WHERE {} <= ? AND {} BETWEEN 0 AND 3;",
                                               QuoteIdentifier(TraceEntryTableName(deviceId)), "id", "action"),
                                  "Failed to prepare query segment events sql, error: ");
    if (!statement) {
        return false;
    }
    statement->BindInt64(statement->TakeNextParamIndex(), eventId);
    const size_t before = list.size();
    const bool whole =
        StepAllRows(statement->GetRawStatement(), [&](sqlite3_stmt* row) { list.push_back(ReadTraceEntry(row)); });
    if (!whole) {
        DropPartialRead(list, before, "Failed to step query segment events sql, error: ", GetErrorMessage());
    }
    return whole;
}

}  // namespace Vorn::Module::FullDb
