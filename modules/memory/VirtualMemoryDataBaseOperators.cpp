// The shared executors of the operator memory tables and of the static operators: pages with
// their window count, whole tables, size ranges and the static memory graph.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "common/SqliteSortValue.h"
#include "framework/ServerLog.h"
#include "modules/memory/VirtualMemoryDataBase.h"
#include "database/StoppableReader.h"
#include "database/sqlite/QueryPlan.h"

namespace Vorn::Module::Memory {

using Server::ServerLog;

namespace {

// The column's text, or "N/A" for a time that is missing or lies before the time base.
std::string TimeText(sqlite3_stmt* row, int column)
{
    // A NULL column is expected to come back as empty text, so the emptiness test has to stand
    // before front(), which needs at least one character. A negative time such as "-12.5" becomes
    // "N/A" and "12.5" is returned as it is.
    std::string text = Database::GetColumnText(row, column);
    return text.empty() || text.front() == '-' ? "N/A" : text;
}

// Columns: countOver, id, name, size, allocationTime, releaseTime, activeReleaseTime,
// duration, activeDuration, the six totals, streamPtr (deviceId is not read).
Protocol::MemoryOperator ReadOperator(sqlite3_stmt* row)
{
    Protocol::MemoryOperator item;
    item.id = std::to_string(sqlite3_column_int64(row, 1));
    Database::AssignColumnText(row, 2, item.name);
    // SQLite reads a NULL as 0 through sqlite3_column_double, so in the numeric fields a missing
    // value looks the same as a zero. The three times differ: they go through TimeText and show a
    // missing value as "N/A".
    item.size = sqlite3_column_double(row, 3);
    item.allocationTime = TimeText(row, 4);
    item.releaseTime = TimeText(row, 5);
    item.activeReleaseTime = TimeText(row, 6);
    item.duration = sqlite3_column_double(row, 7);
    item.activeDuration = sqlite3_column_double(row, 8);
    item.allocationTotalAllocated = sqlite3_column_double(row, 9);
    item.allocationTotalReserved = sqlite3_column_double(row, 10);
    item.allocationTotalActive = sqlite3_column_double(row, 11);
    item.releaseTotalAllocated = sqlite3_column_double(row, 12);
    item.releaseTotalReserved = sqlite3_column_double(row, 13);
    item.releaseTotalActive = sqlite3_column_double(row, 14);
    Database::AssignColumnText(row, 15, item.streamPtr);
    return item;
}

// deviceId, opName, nodeIndexStart, nodeIndexEnd, size from column `first` on.
Protocol::MemoryStaticOperator ReadStaticOperator(sqlite3_stmt* row, int first)
{
    // The paged statement has its row count in column 0 and passes 1 as `first`; the whole-table
    // statement has no count and passes 0.
    Protocol::MemoryStaticOperator item;
    Database::AssignColumnText(row, first, item.deviceId);
    Database::AssignColumnText(row, first + 1, item.opName);
    item.nodeIndexStart = sqlite3_column_int64(row, first + 2);
    item.nodeIndexEnd = sqlite3_column_int64(row, first + 3);
    item.size = sqlite3_column_double(row, first + 4);
    return item;
}

// Whether the page statement keeps only some of the device's rows.
bool HasOperatorConditions(const Protocol::MemoryOperatorParams& params)
{
    // One bound left at -1 is enough to leave the time window out: a start of 5 with an end of -1
    // is no condition. OrderedFromKeptColumns relies on this answer to take every kept row without
    // asking for matches, so a new condition in the page statement has to be reflected here.
    constexpr double NO_TIME = -1.0;
    return params.type == "Stream" || (params.startTime != NO_TIME && params.endTime != NO_TIME) ||
           !params.filters.empty() || !params.rangeFilters.empty();
}

// A page statement as one of every row it pages: without its window count and its paging.
std::string OperatorRowsSql(const std::string& pageSql)
{
    std::string sql = pageSql;
    // The separator belongs to the searched text, so the select list stays valid once the count is
    // cut out. A statement without the count passes through unchanged, which lets callers hand in
    // whole-table statements too.
    const std::string count = std::string(VirtualMemoryDataBase::OPERATOR_WINDOW_COUNT) + ", ";
    if (const size_t at = sql.find(count); at != std::string::npos) {
        sql.erase(at, count.size());
    }
    const std::string paging = VirtualMemoryDataBase::OPERATOR_PAGE_CLAUSE;
    // The paging clause is cut at the very end of the text and nowhere else. What remains then
    // ends in its order clause, if it has one, and the ordering methods depend on that when they
    // compare the tail.
    if (sql.size() >= paging.size() && sql.compare(sql.size() - paging.size(), paging.size(), paging) == 0) {
        sql.erase(sql.size() - paging.size());
    }
    return sql;
}

std::string TwoDecimals(double value)
{
    // The largest double prints 309 digits before the point; with a sign, the point, two decimals
    // and the terminator that is 314 characters, so 400 holds any value.
    char text[400];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

}  // namespace

// Pages are cut in memory: the ids of all matching rows come from KeptOperatorIds in their final
// order, and full rows are then read for the ids of one page. Moving to another page of the same
// list can therefore reuse the ids. Returns -1 on failure and 0 when the page has no rows.
int64_t VirtualMemoryDataBase::ExecuteOperatorDetailQuery(const Protocol::MemoryOperatorParams& params,
                                                          std::vector<Protocol::MemoryOperator>& rows,
                                                          const std::string& sql, uint64_t timeBase)
{
    Page page;
    if (!ResolveLimitedPage(params.pageSize, params.currentPage, page)) {
        return -1;
    }
    if (sql.empty()) {
        return 0;  // no statement: nothing to read
    }
    const auto ids = KeptOperatorIds(params, OperatorRowsSql(sql), timeBase);
    if (ids == nullptr) {
        return -1;
    }
    const auto count = static_cast<int64_t>(ids->size());
    // Clamping both ends to the count keeps the iterators inside the list. With 25 ids and a limit
    // of 10, offset 20 gives 20 to 25, five rows, and offset 30 gives 25 to 25, an empty page.
    const int64_t first = std::min(page.offset, count);
    const int64_t last = std::min(count, first + page.limit);
    const std::vector<int64_t> pageIds(ids->begin() + first, ids->begin() + last);
    // ReadOperatorsById appends as it goes and can still fail at a later id, so the page is
    // collected apart and the caller's rows stay untouched on failure.
    std::vector<Protocol::MemoryOperator> read;
    if (!ReadOperatorsById(params, sql, pageIds, read)) {
        return -1;
    }
    std::move(read.begin(), read.end(), std::back_inserter(rows));
    // The window count of the page statement: none past the last row.
    return pageIds.empty() ? 0 : count;
}

KeptRows<int64_t>::Shared VirtualMemoryDataBase::KeptOperatorIds(const Protocol::MemoryOperatorParams& params,
                                                                 const std::string& rowsSql, uint64_t timeBase)
{
    // The statement text carries placeholders, not values, so whatever BindOperatorConditions
    // binds has to be in the key as well. Two requests that differ just in a filter value have the
    // same text and would otherwise share one list. A newly bound value needs its field here.
    std::string key;
    AppendKeyField(key, rowsSql);
    AppendKeyField(key, params.deviceId);
    for (const auto& [column, value] : params.filters) {
        AppendKeyField(key, column);
        AppendKeyField(key, value);
    }
    for (const auto& [column, range] : params.rangeFilters) {
        AppendKeyField(key, column);
        AppendKeyField(key, FixedText(range.first));
        AppendKeyField(key, FixedText(range.second));
    }
    return keptOperatorIds.GetOrBuild(rowsGeneration.load(), key, true, [&]() -> std::optional<std::vector<int64_t>> {
        // The device's rows are read once as kept columns at the first ordered request, so that
        // every order after it is a sort of them. The list in the table's own order is one read
        // of the ids, a third of the columns' read: the first page the user sees waits for no more.
        if (!params.orderBy.empty()) {
            const auto columns = KeptOperatorColumns(params.deviceId, timeBase);
            if (columns != nullptr) {
                // When the columns cannot be read, or cannot give this order, control falls
                // through to the statements below, so this path may give up without failing the
                // request.
                if (auto ordered = OrderedFromKeptColumns(params, rowsSql, timeBase, *columns)) {
                    return ordered;
                }
            }
        }
        // Orders that have a flag alias are sorted in this program by two keys; the rest, and the
        // unordered list, are left to the SQL.
        if (!OperatorOrderFlagAlias(params.orderBy).empty()) {
            return TimeOrderedOperatorIds(params, rowsSql);
        }
        auto statement = PrepareMemoryQuery("SELECT id FROM (" + rowsSql + ")",
                                            "Query operator detail. Failed to prepare sql. Error: ");
        if (statement == nullptr) {
            return std::nullopt;
        }
        BindOperatorConditions(*statement, params);
        std::vector<int64_t> ids;
        if (!StepRows(*statement, "Query operator detail",
                      [&ids](sqlite3_stmt* row) { ids.push_back(sqlite3_column_int64(row, 0)); })) {
            return std::nullopt;
        }
        return ids;
    });
}

// Turns an order request into a sort of row numbers over the columns held in memory. An empty
// result means that this way does not apply or did not work, and KeptOperatorIds then goes on to
// its SQL paths.
std::optional<std::vector<int64_t>> VirtualMemoryDataBase::OrderedFromKeptColumns(
    const Protocol::MemoryOperatorParams& params, const std::string& rowsSql, uint64_t timeBase,
    const OperatorColumnTable& columns)
{
    const std::string order = BuildOperatorOrderClause(params.orderBy, params.order);
    // The order clause is built again from the same parameters and must be the exact tail of the
    // statement, because it is cut off by its length further down. A statement that ends otherwise
    // is not handled here.
    if (rowsSql.size() < order.size() || rowsSql.compare(rowsSql.size() - order.size(), order.size(), order) != 0) {
        return std::nullopt;
    }
    // The rows to order, in the statement's scan order, whose ties the order keeps: every kept
    // row, read in that order, or the matches of the conditions.
    std::vector<uint32_t> rows;
    if (!HasOperatorConditions(params)) {
        rows.resize(columns.ids.size());
        std::iota(rows.begin(), rows.end(), uint32_t{0});
    } else {
        Protocol::MemoryOperatorParams unordered = params;
        // Clearing the order makes the nested KeptOperatorIds call skip its kept-column branch, so
        // the recursion ends after one level. The call enters keptOperatorIds again while the
        // ordered list is being built, under a different key, since the order text is gone. The
        // unordered matches are kept too and serve later orders of the same conditions.
        unordered.orderBy.clear();
        const auto matches = KeptOperatorIds(unordered, rowsSql.substr(0, rowsSql.size() - order.size()), timeBase);
        if (matches == nullptr) {
            return std::nullopt;
        }
        // Each match's row of the kept columns: the matches are some of the kept rows, in their order.
        rows.reserve(matches->size());
        // Both lists run in the same order, so one forward walk finds all matches and `next` never
        // goes back. Kept ids 5, 8, 9, 12 with matches 8 and 12 give rows 1 and 3. A match that is
        // missing or out of order drives `next` to the end, and the whole attempt is given up
        // rather than returning a short list.
        size_t next = 0;
        for (const int64_t id : *matches) {
            while (next < columns.ids.size() && columns.ids[next] != id) {
                ++next;
            }
            if (next == columns.ids.size()) {
                return std::nullopt;
            }
            rows.push_back(static_cast<uint32_t>(next++));
        }
    }
    const auto ordered = OrderOperatorRows(columns, rows, params.orderBy, params.order);
    if (!ordered) {
        return std::nullopt;
    }
    std::vector<int64_t> ids;
    ids.reserve(ordered->size());
    // The sort yields positions in the column table; the callers page by operator id, so each
    // position is translated back.
    for (const uint32_t row : *ordered) {
        ids.push_back(columns.ids[row]);
    }
    return ids;
}

std::shared_ptr<const OperatorColumnTable> VirtualMemoryDataBase::KeptOperatorColumns(
    const std::string& deviceId, uint64_t timeBase, const std::atomic<bool>* stopped)
{
    // The time base is part of the key because it goes into the column forms that the read uses,
    // so a table read for one base does not answer for another. The stop flag is no part of it: it
    // decides whether a read finishes, not what it holds.
    std::string key;
    AppendKeyField(key, deviceId);
    AppendKeyField(key, std::to_string(timeBase));
    return keptColumns.GetOrBuild(rowsGeneration.load(), key, true,
                                  [&] { return ReadKeptColumns(deviceId, timeBase, stopped); });
}

std::optional<OperatorColumnTable> VirtualMemoryDataBase::ReadKeptColumns(const std::string& deviceId,
                                                                          uint64_t timeBase,
                                                                          const std::atomic<bool>* stopped)
{
    OperatorColumnForms forms;
    // The stored form of the id is used twice, as the first selected column and later as the
    // column that the ranges limit.
    const std::string id = GetOperatorColumnForm("id", timeBase).stored;
    std::string list = id + ", " + GetOperatorColumnForm("name", timeBase).stored + ", " +
                       GetOperatorColumnForm("streamPtr", timeBase).stored;
    // The number columns follow id, name and streamPtr, so forms[i] describes result column i + 3.
    // The select list and the forms are filled in the same loop to keep them in step, as
    // ReadOperatorColumns is given both.
    for (size_t i = 0; i < forms.size(); ++i) {
        forms[i] = GetOperatorColumnForm(std::string(OPERATOR_NUMBER_KEYS[i]), timeBase);
        list += ", " + forms[i].stored;
    }
    const std::string sql = "SELECT " + list + OperatorRowsSource();
    // Readers of their own step without the shared connection's lock per column call; a file
    // that does not open read-only is read on the shared connection in one part.
    const PartConnections connect = PrivateReaders(GetDbPath());
    const std::shared_ptr<Database> reader = connect();
    const std::vector<RowIdRange> ranges =
        reader == nullptr ? std::vector<RowIdRange>{} : OperatorRowIdRanges(*reader, sql);
    // Fewer than two ranges covers the absent reader, a plan that is no plain scan and a table not
    // worth splitting. ReadColumnPart takes a null reader as the request to use the shared
    // connection.
    if (ranges.size() < 2) {
        return ReadColumnPart(reader.get(), sql, deviceId, forms, std::nullopt, stopped);
    }
    // The ranges read side by side, each on a reader of its own.
    const std::string rangeSql = sql + " AND " + id + " BETWEEN ? AND ? ";
    // The slots exist before the readers start and each reader writes just its own, so the vector
    // needs no lock; growing it from the readers would. The slot number also keeps the parts in
    // range order, whichever finishes first.
    std::vector<std::optional<OperatorColumnTable>> parts(ranges.size());
    if (!ReadRowIdParts(RowIdPlan{reader, ranges}, connect, [&](Database& own, size_t part) {
            parts[part] = ReadColumnPart(&own, rangeSql, deviceId, forms, ranges[part], stopped);
            return parts[part].has_value();
        })) {
        return std::nullopt;
    }
    std::vector<OperatorColumnTable> read;
    read.reserve(parts.size());
    for (auto& part : parts) {
        read.push_back(std::move(*part));
    }
    return JoinOperatorColumnParts(std::move(read));
}

// Reads one range, or the whole device when no range is given. A missing reader, or one that
// cannot prepare the statement, is replaced by the shared connection, so a failed private prepare
// is not yet a failed read.
std::optional<OperatorColumnTable> VirtualMemoryDataBase::ReadColumnPart(Database* reader, const std::string& sql,
                                                                         const std::string& deviceId,
                                                                         const OperatorColumnForms& forms,
                                                                         std::optional<RowIdRange> range,
                                                                         const std::atomic<bool>* stopped)
{
    std::unique_ptr<SqliteStatement> statement;
    if (reader != nullptr) {
        statement = reader->CreateStatement();
        if (statement == nullptr || !statement->Prepare(sql)) {
            statement.reset();
        }
    }
    // Only a reader of its own is stopped: the shared connection serves other requests.
    const bool ownReader = statement != nullptr;
    if (statement == nullptr) {
        statement = PrepareMemoryQuery(sql, "Read operator columns. Failed to prepare sql. Error: ");
    }
    if (statement == nullptr) {
        return std::nullopt;
    }
    BindDeviceId(*statement, 1, deviceId);
    if (range) {
        statement->BindInt64(2, range->first);
        statement->BindInt64(3, range->last);
    }
    OperatorColumnTable part;
    sqlite3_stmt* raw = statement->GetRawStatement();
    if (ownReader && stopped != nullptr) {
        StopStepsWhenAsked(sqlite3_db_handle(raw), *stopped);
    }
    // A stopped read may have ended any of its statements early: nothing of it is kept.
    if (!ReadOperatorColumns(sqlite3_db_handle(raw), raw, forms, part) || (stopped != nullptr && stopped->load())) {
        return std::nullopt;
    }
    // A read without a range is the complete table, so it goes through the join as a single part
    // and ends in the same form as a split read. A ranged part is returned as read, since
    // ReadKeptColumns joins it with the others.
    if (!range) {
        std::vector<OperatorColumnTable> whole;
        whole.push_back(std::move(part));
        return JoinOperatorColumnParts(std::move(whole));
    }
    return part;
}

std::vector<RowIdRange> VirtualMemoryDataBase::OperatorRowIdRanges(Database& reader, const std::string& sql)
{
    // Only a plain scan of the table gives its rows by row id, as ranges read one after the
    // other do; any other plan is read in one part.
    const std::string table = OperatorTableName();
    // The plan is asked for the statement without its range condition, because the range itself
    // could change how SQLite walks the table.
    const std::optional<QueryPlan> plan = PlanOf(reader, sql);
    const std::optional<PlanLoop> outer = plan ? plan->OuterLoop() : std::nullopt;
    if (!outer || !outer->IsPlainScanOf(table)) {
        return {};
    }
    const std::optional<RowIdRange> bounds = ReadRowIdBounds(reader, table);
    if (!bounds) {
        return {};
    }
    // The budget limits the split from two sides: the number of workers and the least number of
    // rows that make a part worth its own connection.
    const RowIdPartBudget budget{WorkerThreadCount(MAX_COLUMN_PARTS, HALVING_DIVISOR), MIN_COLUMN_PART_ROWS};
    std::vector<RowIdRange> ranges = SplitRowIds(*bounds, budget);
    // One range would be the whole read with an extra condition, so it is reported as none.
    // Callers get either an empty list or at least two ranges.
    if (ranges.size() < 2) {
        ranges.clear();
    }
    return ranges;
}

// Reads id, flag and time of the matching rows in scan order and sorts them here. The flag is the
// first key, so it sets a group of rows apart before their times are compared.
std::optional<std::vector<int64_t>> VirtualMemoryDataBase::TimeOrderedOperatorIds(
    const Protocol::MemoryOperatorParams& params, const std::string& rowsSql)
{
    const std::string order = BuildOperatorOrderClause(params.orderBy, params.order);
    if (rowsSql.size() < order.size() || rowsSql.compare(rowsSql.size() - order.size(), order.size(), order) != 0) {
        // This is logged, unlike the same test in OrderedFromKeptColumns, because no other path
        // follows: the request fails here.
        ServerLog::Error("Query operator detail. The statement does not end in its order: ", params.orderBy);
        return std::nullopt;
    }
    const std::string unordered = rowsSql.substr(0, rowsSql.size() - order.size());
    // The outer statement names its columns by the aliases of the inner one, the order column's
    // being its key with an underscore in front. The order clause is removed first so that SQLite
    // does not sort rows that are sorted again below.
    auto statement = PrepareMemoryQuery("SELECT id, " + OperatorOrderFlagAlias(params.orderBy) + ", `_" +
                                            params.orderBy + "` FROM (" + unordered + ")",
                                        "Query operator detail. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return std::nullopt;
    }
    BindOperatorConditions(*statement, params);
    struct Scanned {
        int64_t id;
        SortValue apart;
        SortValue time;
    };
    std::vector<Scanned> rows;
    // One text store serves the sort values of all rows and is passed to each comparison, so it
    // has to outlive the scan and the sort.
    SortTexts texts;
    if (!StepRows(*statement, "Query operator detail", [&rows, &texts](sqlite3_stmt* row) {
            rows.push_back({sqlite3_column_int64(row, 0), ReadSortValue(row, 1, texts), ReadSortValue(row, 2, texts)});
        })) {
        return std::nullopt;
    }
    // Both keys in the one direction; equal rows stay in scan order, as SQLite's sorter keeps them.
    const bool descending = params.order;
    // Descending flips the comparison instead of reversing an ascending result, which would also
    // reverse ties. Take ids 1 and 2 with flag 0 and time 5, and id 3 with flag 1: ascending gives
    // 1, 2, 3 and descending 3, 1, 2, where a reversal would give 3, 2, 1.
    std::stable_sort(rows.begin(), rows.end(), [&texts, descending](const Scanned& a, const Scanned& b) {
        int byKey = CompareSortValues(a.apart, b.apart, texts);
        if (byKey == 0) {
            byKey = CompareSortValues(a.time, b.time, texts);
        }
        return descending ? byKey > 0 : byKey < 0;
    });
    std::vector<int64_t> ids;
    ids.reserve(rows.size());
    for (const Scanned& row : rows) {
        ids.push_back(row.id);
    }
    return ids;
}

// Reads full rows for the given ids and appends them in the order of the ids. The ids must be
// distinct, because each found row is moved out of the map once. An id without a row fails the
// call, with the earlier rows already appended.
bool VirtualMemoryDataBase::ReadOperatorsById(const Protocol::MemoryOperatorParams& params, const std::string& sql,
                                              const std::vector<int64_t>& ids,
                                              std::vector<Protocol::MemoryOperator>& rows)
{
    if (ids.empty()) {
        return true;
    }
    // Three ids give "?,?,?". Each id takes one bound parameter, so the list together with the
    // conditions has to stay within SQLite's limit on parameters per statement.
    std::string marks = "?";
    for (size_t i = 1; i < ids.size(); ++i) {
        marks += ",?";
    }
    // The constant 0 stands where the window count would be, so ReadOperator finds the id in
    // column 1 and the rest at the same positions as in a page statement.
    auto statement = PrepareMemoryQuery("SELECT 0 AS countOver, * FROM (" + OperatorRowsSql(sql) + ") WHERE id IN (" +
                                            marks + ")",
                                        "Query operator detail. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    // The placeholders of the conditions come first in the text, so the ids continue at the index
    // returned here. With just a device bound, the first id is parameter 2.
    int32_t index = BindOperatorConditions(*statement, params);
    for (const int64_t id : ids) {
        statement->BindInt64(index++, id);
    }
    // IN does not return rows in the order of its list, so they are gathered by id and then picked
    // in the order of the page.
    std::map<int64_t, Protocol::MemoryOperator> byId;
    if (!StepRows(*statement, "Query operator detail",
                  [&byId](sqlite3_stmt* row) { byId.emplace(sqlite3_column_int64(row, 1), ReadOperator(row)); })) {
        return false;
    }
    for (const int64_t id : ids) {
        const auto found = byId.find(id);
        if (found == byId.end()) {
            ServerLog::Error("Query operator detail. A kept row is gone: ", id);
            return false;
        }
        rows.push_back(std::move(found->second));
    }
    return true;
}

// The order of binding has to follow the order of the placeholders in the statement: device,
// filters, range filters. Returns the next free index, for callers that append placeholders of
// their own.
int32_t VirtualMemoryDataBase::BindOperatorConditions(SqliteStatement& statement,
                                                      const Protocol::MemoryOperatorParams& params)
{
    int32_t index = 1;
    BindDeviceId(statement, index++, params.deviceId);
    BindFilters(&statement, index, params.filters);
    BindRangeFilters(&statement, index, params.rangeFilters);
    return index;
}

bool VirtualMemoryDataBase::ExecuteEntireOperatorTableQuery(const Protocol::MemoryOperatorParams& params,
                                                            std::vector<Protocol::MemoryOperator>& rows,
                                                            const std::string& sql, const OperatorTableRead& shape,
                                                            uint64_t timeBase)
{
    // The shape selects one of four reads, tested in this order: kept columns, full rows for given
    // ids, keys alone, or the whole table. The first that is set wins, and the kept columns leave
    // `rows` untouched.
    if (shape.columns != nullptr) {
        *shape.columns = KeptOperatorColumns(params.deviceId, timeBase);
        return *shape.columns != nullptr;
    }
    if (shape.ids != nullptr) {
        // The whole-table statement binds the device only.
        Protocol::MemoryOperatorParams device;
        device.deviceId = params.deviceId;
        return ReadOperatorsById(device, sql, *shape.ids, rows);
    }
    if (shape.keyRead != nullptr) {
        return ExecuteOperatorKeysQuery(params, sql, *shape.keyRead);
    }
    auto statement = PrepareMemoryQuery(sql, "Query entire operator table. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    BindDeviceId(*statement, 1, params.deviceId);
    std::vector<Protocol::MemoryOperator> read;
    if (!StepRows(*statement, "Query entire operator table", [&read, &shape](sqlite3_stmt* row) {
            // With a visitor the rows are handed on one by one and not stored, which avoids
            // holding the whole table; `rows` then gains nothing. Rows already visited cannot be
            // taken back if a later step fails, so the visitor's results count only when the call
            // returns true.
            if (shape.visit) {
                shape.visit(ReadOperator(row));
            } else {
                read.push_back(ReadOperator(row));
            }
        })) {
        return false;
    }
    std::move(read.begin(), read.end(), std::back_inserter(rows));
    return true;
}

bool VirtualMemoryDataBase::ExecuteOperatorKeysQuery(const Protocol::MemoryOperatorParams& params,
                                                     const std::string& sql, const OperatorKeyRead& read)
{
    // id, name, size, then the window times and the ordered column when read.
    std::vector<std::string> keys{"id", "name", "size"};
    if (read.windowTimes) {
        keys.insert(keys.end(), {"allocationTime", "releaseTime"});
    }
    const auto& columns = Protocol::MemoryOperatorColumns();
    // An order key that is not among the known columns is dropped and the scan runs without an
    // ordered value. Only a known key is thus turned into a column of the statement.
    const bool orderKnown = std::any_of(columns.begin(), columns.end(),
                                        [&read](const auto& column) { return column.key == read.orderKey; });
    const bool readsOrder = read.ordered != OrderedValue::NONE && orderKnown;
    if (readsOrder) {
        keys.push_back(read.orderKey);
    }
    std::string list;
    for (const std::string& key : keys) {
        std::string expression;
        std::string alias;
        // The inner statement has already computed the columns, so the outer one needs their
        // aliases and the expression goes unused.
        GetOperatorColumnSql(key, 0, expression, alias);
        list += (list.empty() ? "" : ", ") + alias;
    }
    auto scan = std::make_unique<OperatorKeyScan>();
    // Run finds its columns from these two settings, so they must describe the list just built. An
    // order key that was dropped has to be recorded as NONE, or Run would read a column that was
    // never selected.
    scan->windowTimes = read.windowTimes;
    scan->ordered = readsOrder ? read.ordered : OrderedValue::NONE;
    const std::string keySql = "SELECT " + list + " FROM (" + OperatorRowsSql(sql) + ")";
    // A reader of its own steps without the shared connection's lock per column call; a file
    // that does not open read-only, or a statement it cannot prepare, is read through the shared
    // connection, under its lock.
    scan->reader = Database::OpenPrivateReader(GetDbPath());
    if (scan->reader != nullptr) {
        scan->statement = scan->reader->CreateStatement();
        if (scan->statement == nullptr || !scan->statement->Prepare(keySql)) {
            // The statement belongs to the reader's connection and is released before it. Dropping
            // both leaves the scan without a reader, and the shared connection then prepares the
            // same text.
            scan->statement.reset();
            scan->reader.reset();
        }
    }
    if (scan->statement == nullptr) {
        scan->statement = PrepareMemoryQuery(keySql, "Query entire operator table. Failed to prepare sql. Error: ");
    }
    if (scan->statement == nullptr) {
        return false;
    }
    BindDeviceId(*scan->statement, 1, params.deviceId);
    // A caller that asks for the prepared scan receives it bound but not yet stepped, together
    // with the reader it runs on, and calls Run itself. Otherwise the scan is run to its end here.
    if (read.prepared != nullptr) {
        *read.prepared = std::move(scan);
        return true;
    }
    return scan->Run(read.visit);
}

bool VirtualMemoryDataBase::OperatorKeyScan::Run(const std::function<void(const OperatorKeyRow&)>& visit)
{
    // One key object is reused for all rows, and its name is a view into SQLite's own buffer,
    // which the next step invalidates. A visitor that keeps anything beyond its call has to copy
    // it.
    OperatorKeyRow key;
    return StepRows(*statement, "Query entire operator table", [this, &key, &visit](sqlite3_stmt* row) {
        key.id = sqlite3_column_int64(row, 0);
        // The text is fetched before its byte count, so that the length belongs to the UTF-8 form
        // the pointer refers to. A NULL name becomes an empty view.
        const auto* name = sqlite3_column_text(row, 1);
        key.name = name == nullptr ? std::string_view{}
                                   : std::string_view(reinterpret_cast<const char*>(name),
                                                      static_cast<size_t>(sqlite3_column_bytes(row, 1)));
        key.size = sqlite3_column_double(row, 2);
        // The ordered value sits behind the optional times: in column 5 when the window times are
        // read, in column 3 when they are not.
        int column = 3;
        if (windowTimes) {
            key.allocationTime = TimeText(row, column++);
            key.releaseTime = TimeText(row, column++);
        }
        if (ordered == OrderedValue::NUMBER) {
            key.orderNumber = sqlite3_column_double(row, column);
        } else if (ordered == OrderedValue::TIME_TEXT) {
            key.orderText = TimeText(row, column);
        }
        visit(key);
    });
}

bool VirtualMemoryDataBase::ExecuteOperatorSizeQuery(const Protocol::MemoryOperatorSizeRequest& params,
                                                     double& minSize, double& maxSize, const std::string& sql)
{
    auto statement = PrepareMemoryQuery(sql, "Query operator size. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    BindDeviceId(*statement, 1, params.deviceId);
    // The range starts from the caller's values, so a statement that returns no row leaves them as
    // they were. They are also unchanged on failure, since the result is written back after the
    // scan. A row with NULL bounds reads as 0 and 0.
    std::pair<double, double> range{minSize, maxSize};
    if (!StepRows(*statement, "Query operator size", [&range](sqlite3_stmt* row) {
            range = {sqlite3_column_double(row, 0), sqlite3_column_double(row, 1)};
        })) {
        return false;
    }
    std::tie(minSize, maxSize) = range;
    return true;
}

int64_t VirtualMemoryDataBase::ExecuteStaticOperatorDetailQuery(const Protocol::StaticOperatorListParams& params,
                                                                std::vector<Protocol::MemoryStaticOperator>& rows,
                                                                const std::string& sql)
{
    // The paging is done by the statement here, unlike in ExecuteOperatorDetailQuery, which cuts
    // its pages from kept ids.
    const Page page = ResolveOpenPage(params.pageSize, params.currentPage);
    auto statement = PrepareMemoryQuery(sql, "Query static operator detail. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return -1;
    }
    int32_t index = 1;
    // An empty search name gives "%%", which matches any text under LIKE, so this placeholder is
    // bound in every case.
    statement->BindText(index++, "%" + params.searchName + "%");
    // The graph placeholder has to be in the statement exactly when a graph id is given. Without
    // it the limit and the offset move up from parameters 3 and 4 to 2 and 3.
    if (!params.graphId.empty()) {
        statement->BindText(index++, params.graphId);
    }
    statement->BindInt64(index++, page.limit);
    statement->BindInt64(index, page.offset);
    std::vector<Protocol::MemoryStaticOperator> read;
    int64_t count = 0;
    if (!StepRows(*statement, "Query static operator detail", [&](sqlite3_stmt* row) {
            // The same total arrives with each row of the page, so keeping the last one is enough.
            // A page past the end has no rows and reports 0.
            count = sqlite3_column_int64(row, 0);
            read.push_back(ReadStaticOperator(row, 1));
        })) {
        return -1;
    }
    // The static queries replace the caller's rows, while the operator queries above append to
    // them.
    rows = std::move(read);
    return count;
}

bool VirtualMemoryDataBase::ExecuteEntireStaticOperatorTableQuery(const Protocol::StaticOperatorListParams& params,
                                                                  std::vector<Protocol::MemoryStaticOperator>& rows,
                                                                  const std::string& sql)
{
    auto statement = PrepareMemoryQuery(sql, "Query entire static operator table. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    // The graph id is the one value bound here; the search name and the paging of the detail query
    // have no part in this read.
    if (!params.graphId.empty()) {
        statement->BindText(1, params.graphId);
    }
    std::vector<Protocol::MemoryStaticOperator> read;
    if (!StepRows(*statement, "Query entire static operator table",
                  [&read](sqlite3_stmt* row) { read.push_back(ReadStaticOperator(row, 0)); })) {
        return false;
    }
    rows = std::move(read);
    return true;
}

bool VirtualMemoryDataBase::ExecuteStaticOperatorSizeQuery(const Protocol::MemoryStaticOperatorSizeRequest& params,
                                                           double& minSize, double& maxSize, const std::string& sql)
{
    auto statement = PrepareMemoryQuery(sql, "Query static operator size. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    if (!params.graphId.empty()) {
        statement->BindText(1, params.graphId);
    }
    // As in ExecuteOperatorSizeQuery, the caller's bounds survive both an empty result and a
    // failure.
    std::pair<double, double> range{minSize, maxSize};
    if (!StepRows(*statement, "Query static operator size", [&range](sqlite3_stmt* row) {
            range = {sqlite3_column_double(row, 0), sqlite3_column_double(row, 1)};
        })) {
        return false;
    }
    std::tie(minSize, maxSize) = range;
    return true;
}

// Builds the curve of static memory over the node indexes from two lists: sizes that begin at a
// node and sizes that end at one. Their differences are summed in node order, and the overall
// total runs beside them as a constant line. The graph is filled after the last possible failure,
// so false leaves it untouched.
bool VirtualMemoryDataBase::ExecuteStaticOperatorGraphQuery(const Protocol::MemoryStaticOperatorGraphRequest& params,
                                                            Protocol::MemoryStaticOperatorGraphResponse& graph,
                                                            const std::string& totalSql, const std::string& startSql,
                                                            const std::string& endSql)
{
    // The graph id, and the model name as a substring pattern when one is given.
    const auto bindGraph = [&params](SqliteStatement& statement) {
        statement.BindText(1, params.graphId);
        if (!params.modelName.empty()) {
            statement.BindText(2, "%" + params.modelName + "%");
        }
    };

    // Starting from the unset mark lets the check below tell a statement without a row from one
    // that gave a total.
    double total = unsetTotal;
    auto totalStatement = PrepareMemoryQuery(totalSql, "Query static graph total size. Failed to prepare sql. Error: ");
    if (totalStatement == nullptr) {
        return false;
    }
    bindGraph(*totalStatement);
    // One step is enough, as just the first row is used. SQLITE_DONE is no read error: it leaves
    // the total unset and is reported by the check that follows.
    const int step = sqlite3_step(totalStatement->GetRawStatement());
    if (step == SQLITE_ROW) {
        total = sqlite3_column_double(totalStatement->GetRawStatement(), 0);
    } else if (step != SQLITE_DONE) {
        ServerLog::Error("Query static graph total size. Failed to read rows. Error: ", GetErrorMessage());
        return false;
    }
    if (std::fabs(total - unsetTotal) < 1e-9) {
        ServerLog::Error("Query static operator graph. Failed get TOTAL number. Error: ", GetErrorMessage());
        return false;
    }

    // The change of the static memory at each node index: + at a start, - at an end.
    std::map<int64_t, double> deltas;
    int64_t largest = 0;
    const auto readDeltas = [&](const std::string& sql, const char* failureText, const char* operation,
                                double sign) {
        auto statement = PrepareMemoryQuery(sql, failureText);
        if (statement == nullptr) {
            return false;
        }
        bindGraph(*statement);
        return StepRows(*statement, operation, [&](sqlite3_stmt* row) {
            const int64_t node = sqlite3_column_int64(row, 0);
            // A node seen for the first time starts at 0, so several starts and ends at one node
            // merge into a single change and later into one point of the graph.
            deltas[node] += sign * sqlite3_column_double(row, 1);
            largest = node >= openEndNodeIndex ? openEndNodeIndex : std::max(largest, node);
        });
    };
    if (!readDeltas(startSql, "Query static graph start index. Failed to prepare sql. Error:",
                    "Query static graph start index", 1.0) ||
        !readDeltas(endSql, "Query static graph end index. Failed to prepare sql. Error: ",
                    "Query static graph end index", -1.0)) {
        return false;
    }
    // Having no nodes is logged as information, not as an error, yet the caller gets the same
    // false as for a failed read.
    if (deltas.empty()) {
        ServerLog::Info("Query static operator graph. No data.");
        return false;
    }

    graph.legends.insert(graph.legends.end(), staticGraphLegends.begin(), staticGraphLegends.end());
    // The total does not change along the graph, so its text is made once and repeated in each
    // line.
    const std::string totalText = TwoDecimals(total / kbPerMb);
    double inUse = 0;
    for (const auto& [node, delta] : deltas) {
        const int64_t label = node < openEndNodeIndex ? node : largest + 1;
        // The change is added before the line is written, so the value at a node already includes
        // what starts and ends there. Rounding touches the text alone; the sum keeps its full
        // precision.
        inUse += delta;
        graph.lines.push_back({std::to_string(label), TwoDecimals(inUse / kbPerMb), totalText});
    }
    return true;
}

}  // namespace Vorn::Module::Memory
