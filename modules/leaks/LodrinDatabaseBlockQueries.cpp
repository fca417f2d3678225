// The leak database's queries over memory_block and the Python-trace tables.
//
// The blocks page, its total and the three inefficiency flags come from one statement; the
// flags are computed by SQLite from the stored columns, so relative time does not change
// them:  perT 50 on the lazy-used rule ->
//   ((firstAccessTimestamp-startTimestamp)>0 AND (0 OR
//     (firstAccessTimestamp-startTimestamp)*1.0/(endTimestamp-startTimestamp)>0.50)) AS _lazyUsed

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "common/StringFormat.h"
#include "common/StringUtil.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/leaks/LodrinSqlText.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::FullDb {

namespace {

using Lodrin::MemoryBlock;
using Lodrin::PythonTraceSlice;
using LodrinSql::Decimal;
using LodrinSql::ReadUnsigned;
using Protocol::LodrinBlockThreshold;
using Server::ServerLog;
using StringUtil::FormatString;

// The flags' names are shared by the select list and by the only-inefficient condition of
// QueryBlocks, which SQLite resolves back to the computed columns. The two uses must spell them
// alike.
constexpr const char* LAZY_USED = "_lazyUsed";
constexpr const char* DELAYED_FREE = "_delayedFree";
constexpr const char* LONG_IDLE = "_longIdle";
// Divisor of the ratio test. For a block whose start equals its end SQLite's division by zero
// gives NULL, not an error, so the ratio alone can't flag such a block.
constexpr const char* LIFETIME = "(endTimestamp-startTimestamp)";
// A ratio of 100 percent switches the ratio test off, just as 0 does.
constexpr uint32_t WHOLE_PERCENT = 100;

// Takes stored column names, not request keys. maxAccessInterval is a duration, so it is not among
// them and must not be shifted by the offset.
bool IsBlockTimeColumn(std::string_view name)
{
    return name == "startTimestamp" || name == "endTimestamp" || name == "firstAccessTimestamp" ||
           name == "lastAccessTimestamp";
}

// "0" when the rule is off, else "(guard AND (measure>value OR measure*1.0/lifetime>ratio))".
std::string InefficiencyExpression(const LodrinBlockThreshold& threshold, const std::string& measure,
                                   const std::string& guard)
{
    const uint32_t percent = threshold.perT;
    const uint64_t value = threshold.valueT;
    const bool ratioOff = percent == 0 || percent == WHOLE_PERCENT;
    // With neither limit set the rule is a constant 0, so the flag column still exists and the
    // positions read by ReadBlock don't move.
    if (value == 0 && ratioOff) {
        return "0";
    }
    // Both tests are strict: with valueT 2000 and perT 0 the result is (guard AND (measure>2000 OR
    // 0)), and a measure of exactly 2000 is not flagged.
    const std::string overValue = value != 0 ? FormatString("{}>{}", measure, Decimal(value)) : "0";
    // The factor 1.0 forces a real division. With integers, 60/100 would be cut to 0 and would
    // never exceed 0.50.
    const std::string overRatio =
        ratioOff ? "0"
                 : FormatString("{}*1.0/{}>{}", measure, LIFETIME, StringUtil::ToTwoDecimals(percent / 100.0));
    return FormatString("({} AND ({} OR {}))", guard, overValue, overRatio);
}

// Appends the flags in the order lazy, delayed, idle, which ReadBlock relies on. Each part starts
// with a comma and a space, so the text can follow the block columns directly.
std::string BuildInefficiencyColumns(const Protocol::LodrinMemoryBlockReqParams& params)
{
    const std::string lazyMeasure = "(firstAccessTimestamp-startTimestamp)";
    const std::string delayedMeasure = "(endTimestamp-lastAccessTimestamp)";
    const std::string idleMeasure = "maxAccessInterval";
    std::string columns;
    columns += FormatString(", {} AS {}",
                            InefficiencyExpression(params.lazyUsedThreshold, lazyMeasure, lazyMeasure + ">0"),
                            LAZY_USED);
    // The guard here is not the measure itself: a block counts as freed late only if its last
    // access came after its start, however long it then lived on.
    columns += FormatString(", {} AS {}",
                            InefficiencyExpression(params.delayedFreeThreshold, delayedMeasure,
                                                   "(lastAccessTimestamp-startTimestamp)>0"),
                            DELAYED_FREE);
    columns += FormatString(", {} AS {}",
                            InefficiencyExpression(params.longIdleThreshold, idleMeasure, idleMeasure + ">0"),
                            LONG_IDLE);
    return columns;
}

// Selects the columns in the list's order, each under its request key. Only the answer is shifted:
// with an offset of 1000 a stored start of 1500 is returned as 500, while the inefficiency
// expressions go on using the stored names.
std::string BuildBlockColumns(bool relativeTime, uint64_t offset)
{
    std::string columns;
    for (const auto& column : Protocol::LodrinBlockColumns()) {
        if (relativeTime && IsBlockTimeColumn(column.name)) {
            columns += FormatString(", {} - {} AS {}", column.name, Decimal(offset), column.key);
        } else {
            columns += FormatString(", {} AS {}", column.name, column.key);
        }
    }
    return columns;
}

LodrinSql::ColumnKeySets BlockKeys()
{
    LodrinSql::ColumnKeySets sets = LodrinSql::KeySetsOf(Protocol::LodrinBlockColumns());
    // The chart orders by the stored start, which is no key of the list.
    sets.sortable.insert("startTimestamp");
    return sets;
}

// Fills one block from the row's columns from `first` on.
void ReadBlock(sqlite3_stmt* row, MemoryBlock& block, int first = 1)
{
    // Columns are read by position, so the order must match LodrinBlockColumns followed by the
    // three flags. A column added to that list needs its read here at the same place. The default
    // start of 1 skips the count column of the one-statement query.
    int column = first;
    block.id = sqlite3_column_int64(row, column++);
    block.deviceId = Database::GetColumnText(row, column++);
    block.addr = Database::GetColumnText(row, column++);
    block.size = ReadUnsigned(row, column++);
    block.startTimestamp = ReadUnsigned(row, column++);
    block.endTimestamp = ReadUnsigned(row, column++);
    block.eventType = Database::GetColumnText(row, column++);
    block.owner = Database::GetColumnText(row, column++);
    block.processId = ReadUnsigned(row, column++);
    block.threadId = ReadUnsigned(row, column++);
    block.attr = Database::GetColumnText(row, column++);
    block.firstAccessTimestamp = sqlite3_column_int64(row, column++);  // kept negative before the start
    block.lastAccessTimestamp = sqlite3_column_int64(row, column++);
    block.maxAccessInterval = ReadUnsigned(row, column++);
    // A flag may be NULL when the lifetime is zero; SQLite reads NULL as 0, so it comes out as
    // false. The same holds for the two flags below.
    block.lazyUsed = sqlite3_column_int64(row, column++) > 0;
    block.delayedFree = sqlite3_column_int64(row, column++) > 0;
    block.longIdle = sqlite3_column_int64(row, column++) > 0;
}

}  // namespace

// Builds one condition, column list and order, then answers in one of two ways: from the kept
// order of row ids when the request is paged and the parse has finished, else by a single
// statement with a window count. The kept way waits for the parse because rows still being added
// would make a kept order stale.
int64_t LodrinDatabase::QueryBlocks(const Protocol::LodrinMemoryBlockReqParams& params, bool /*isTable*/,
                                    std::vector<MemoryBlock>& blocks)
{
    const uint64_t offset = params.relativeTime ? GetMinTimestamp() : 0;
    // The window is compared after this shift, so the request's times use the same base as the
    // returned ones. With a minimum of 1000, a relative window of 200 to 500 meets stored times
    // 1200 to 1500.
    const std::string shift = Decimal(offset);
    const auto& table = params.tableViewParams;
    // The same sets go to the builders of the conditions and to the binders below. If they
    // differed, the placeholders and the bound values could fall out of step.
    const LodrinSql::ColumnKeySets keys = BlockKeys();

    std::string where = FormatString(" where  {} = ?  AND {} = ? ", "deviceId", "eventType");
    // A maximum of 0 means no size filter at all, even when a minimum is given. The bounds are
    // inclusive and written into the text, so they take no placeholder.
    if (params.maxSize != 0) {
        where += FormatString(" AND ({} BETWEEN {} AND {}) ", "size", Decimal(params.minSize), Decimal(params.maxSize));
    }
    // An end of 0, or one before the start, drops the time condition instead of matching nothing.
    const bool window = params.endTimestamp != 0 && params.endTimestamp >= params.startTimestamp;
    if (window) {
        // The first pattern wants the start or the end inside the window; the second wants any
        // overlap. For a window of 100 to 200, a block living from 50 to 300 fails the first and
        // passes the second. The first has four placeholders, the second two.
        const char* pattern = params.onlyAllocOrFreeInTimeRange
                                  ? " AND (({} - {}) BETWEEN ? AND ? OR ({} - {}) BETWEEN ? AND ?) "
                                  : " AND NOT (({} - {}) < ? OR ({} - {}) > ?) ";
        where += FormatString(pattern, "endTimestamp", shift, "startTimestamp", shift);
    }
    where += Database::BuildLikeConditions(table.filters, keys.searchable);
    where += Database::BuildRangeConditions(table.rangeFilters, keys.rangeFilterable);
    // SQLite lets a condition name result columns, so any statement using this text must also
    // select the flag columns. With all three rules off each flag is 0 and no block matches.
    if (params.onlyInefficient) {
        where += FormatString(" AND ({} > 0 OR {} > 0 OR {} > 0) ", LAZY_USED, DELAYED_FREE, LONG_IDLE);
    }
    // The offset and the thresholds are part of this text, so using it in the kept order's key
    // separates requests that differ only in those.
    const std::string columns = BuildBlockColumns(params.relativeTime, offset) + BuildInefficiencyColumns(params);
    const std::string requested =
        table.orderBy.empty() ? std::string() : Database::BuildOrderBy(table.orderBy, table.desc, keys.sortable);
    // Equal keys keep the file's order, so that pages of ties neither repeat nor skip a block.
    const std::string order = requested.empty() ? " ORDER BY rowid " : requested + ", rowid ";
    // Binds in the order in which the placeholders were appended to the condition: device, event
    // type, window, text filters, ranges. It returns the next free index, where the page's limit
    // and offset go. A new condition with a placeholder needs its bind at the matching place here.
    const auto bindConditions = [&](SqliteStatement& statement) {
        uint32_t index = static_cast<uint32_t>(firstParamIndex);
        statement.BindText(static_cast<int32_t>(index++), params.deviceId);
        statement.BindText(static_cast<int32_t>(index++), params.eventType);
        if (window) {
            // The start-or-end pattern takes the pair of window times twice, the overlap pattern
            // once.
            const int repeats = params.onlyAllocOrFreeInTimeRange ? 2 : 1;
            for (int i = 0; i < repeats; ++i) {
                statement.BindUint64(static_cast<int32_t>(index++), params.startTimestamp);
                statement.BindUint64(static_cast<int32_t>(index++), params.endTimestamp);
            }
        }
        Database::BindLikeValues(table.filters, keys.searchable, statement.GetRawStatement(), index);
        Database::BindRangeFilters(table.rangeFilters, keys.rangeFilterable, statement.GetRawStatement(), index);
        return index;
    };

    // A page size or page number below 1 is not served from the kept order and falls through to
    // the single statement.
    if (table.pageSize >= 1 && table.currentPage >= 1 && IsParseFinished()) {
        // The columns are passed twice, as the answer and as those needed to find the order, since
        // the condition or the order may name a flag or a shifted time. The key also carries the
        // bound values: the text shows only question marks for them, so two devices would
        // otherwise share one order.
        return QueryKeptBlockPage({BLOCK_TABLE, columns, columns, where, order, bindConditions,
                                   LodrinSql::KeptOrderKey(columns + where + order, {params.deviceId, params.eventType},
                                                           {params.startTimestamp, params.endTimestamp}, table,
                                                           KeptRows<int64_t>::KEY_SEPARATOR),
                                   "Query blocks table"},
                                  table.pageSize, table.currentPage, blocks);
    }

    // The window count is taken before LIMIT applies, so each row of the page carries the number
    // of all matches.
    auto statement = Prepare("select COUNT(*) OVER()" + columns + " from " + BLOCK_TABLE + where + order +
                                 " LIMIT ? OFFSET ? ",
                             "Query blocks table. Failed to prepare sql. Error: ");
    if (!statement) {
        ServerLog::Error("Query blocks table. Failed to prepare sql. Error: ", GetErrorMessage());
        return -1;
    }
    uint32_t index = bindConditions(*statement);
    Database::BindPage(table.pageSize, table.currentPage, statement->GetRawStatement(), index);
    sqlite3_stmt* raw = statement->GetRawStatement();
    int64_t total = 0;
    // The caller's vector may already hold blocks, so an empty page is recognised by unchanged
    // size, not by an empty vector.
    const size_t before = blocks.size();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        total = sqlite3_column_int64(raw, 0);
        MemoryBlock block;
        ReadBlock(raw, block);
        blocks.push_back(std::move(block));
    }
    // The total travels in the rows, so a page past the end brings none. With 45 matches and 20
    // per page, page 4 is empty and the separate count supplies 45. An empty first page needs no
    // count, as its total is 0.
    if (blocks.size() == before && table.pageSize >= 1 && table.currentPage > 1) {
        // Skips the leading comma and space of the column list. The flag columns stay in because
        // the condition may name them.
        const std::string select = "select " + columns.substr(2) + " from " + BLOCK_TABLE + where;
        total = CountRows(select, [&](SqliteStatement& count) { bindConditions(count); });
    }
    return total;
}

int64_t LodrinDatabase::QueryKeptBlockPage(const KeptPageQuery& query, int64_t pageSize, int64_t currentPage,
                                           std::vector<MemoryBlock>& blocks)
{
    // Rows are gathered aside because the read can fail after handing over part of a page; the
    // caller's vector grows only on success.
    std::vector<MemoryBlock> read;
    // The row read by id has no count column before the block's own.
    const int64_t total = QueryKeptPage(keptBlockOrders, query, pageSize, currentPage, [&read](sqlite3_stmt* row) {
        ReadBlock(row, read.emplace_back(), 0);
    });
    if (total >= 0) {
        blocks.insert(blocks.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    }
    return total;
}

// Adds to the set without clearing it. A block living from 100 to 200 counts at 100 and at 199 but
// no longer at 200.
void LodrinDatabase::QueryBlockOwners(const std::string& deviceId, const std::string& eventType, uint64_t time,
                                      std::set<std::string>& owners)
{
    const std::string sql =
        FormatString("SELECT DISTINCT {} FROM {} WHERE {} <= ? AND {} > ? AND {} == ? AND {} == ? ORDER BY {};",
                     "owner", BLOCK_TABLE, "startTimestamp", "endTimestamp", "deviceId", "eventType", "owner");
    // SQLite integers end at this value, so a later time can't be compared as it is. After the
    // clamp no integer end lies above the time, so no owner is found.
    if (time > LARGEST_TIME) {
        ServerLog::Warn("Invalid timestamp: exceeds the limit of ", "9223372036854775807");
        time = LARGEST_TIME;
    }
    auto statement = Prepare(sql, "Query allocation table. Failed to prepare sql. Error: ");
    if (!statement) {
        return;
    }
    statement->BindUint64(1, time);
    statement->BindUint64(2, time);
    statement->BindText(3, deviceId);
    statement->BindText(4, eventType);
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        std::string owner = GetColumnText(raw, 0);
        if (!owner.empty()) {
            owners.insert(std::move(owner));
        }
    }
}

// Sums over all event types, unlike QueryBlockOwners, which takes one.
uint64_t LodrinDatabase::QueryBlockTotalSize(const std::string& deviceId, int64_t time, const std::string& owner)
{
    const std::string sql =
        FormatString("SELECT SUM({}) FROM {} WHERE {} <= ? AND {} > ? AND {} == ? AND ({} == ? OR {} like ?);", "size",
                     BLOCK_TABLE, "startTimestamp", "endTimestamp", "deviceId", "owner", "owner");
    auto statement = Prepare(sql, "Query allocation table. Failed to prepare sql. Error: ");
    if (!statement) {
        return 0;
    }
    statement->BindInt64(1, time);
    statement->BindInt64(2, time);
    statement->BindText(3, deviceId);
    statement->BindText(4, owner);
    // Levels of an owner are joined by the at sign. Including it in the pattern makes "a@b" take
    // in "a@b@c" but not its sibling "a@bc"; the owner itself is matched by the equality.
    statement->BindText(5, owner + "@%");
    sqlite3_stmt* raw = statement->GetRawStatement();
    // A SUM over no rows still returns one row, holding NULL.
    return sqlite3_step(raw) == SQLITE_ROW ? ReadUnsigned(raw, 0) : 0;
}

// Groups by owner and event type in one pass; the sizes are of each exact owner, so adding up the
// levels below it is left to the caller.
std::optional<std::vector<LodrinDatabase::OwnerSize>> LodrinDatabase::QueryAliveOwnerSizes(const std::string& deviceId,
                                                                                            int64_t time)
{
    const std::string sql = FormatString(
        "SELECT {}, {}, SUM({}) FROM {} WHERE {} <= ? AND {} > ? AND {} == ? AND {} IS NOT NULL GROUP BY {}, {};",
        "owner", "eventType", "size", BLOCK_TABLE, "startTimestamp", "endTimestamp", "deviceId", "owner", "owner",
        "eventType");
    auto statement = Prepare(sql, "Query allocation table. Failed to prepare sql. Error: ");
    if (!statement) {
        return std::nullopt;
    }
    statement->BindInt64(1, time);
    statement->BindInt64(2, time);
    statement->BindText(3, deviceId);
    sqlite3_stmt* raw = statement->GetRawStatement();
    std::vector<OwnerSize> sizes;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
        OwnerSize& size = sizes.emplace_back();
        size.owner = GetColumnText(raw, 0);
        // Blocks without an event type form a group of their own, kept distinct from one whose
        // event type is an empty text.
        if (sqlite3_column_type(raw, 1) != SQLITE_NULL) {
            size.eventType = GetColumnText(raw, 1);
        }
        size.size = sqlite3_column_int64(raw, 2);
    }
    // SQLite raises an error when an integer SUM overflows, which ends the loop like the last row
    // does. Only SQLITE_DONE proves that every group was read, so partial sums are dropped.
    if (code != SQLITE_DONE) {
        ServerLog::Warn("Query the sizes of the live blocks. Failed to read rows. Error: ", GetErrorMessage());
        return std::nullopt;
    }
    return sizes;
}

// ---- Python traces ----

void LodrinDatabase::QueryPythonTraces(const Protocol::LodrinPythonTraceReqParams& params,
                                       Lodrin::PythonTraceResult& result, const StopCheck& stop)
{
    const auto tables = GetPythonTraceTables();
    if (tables.empty()) {
        ServerLog::Warn("Get python trace data. There are no python trace tables found.");
        return;
    }
    for (const auto& table : tables) {
        QueryPythonTraceTable(table, params, result, stop);
        // The test looks at the whole result, so it must come in without slices; otherwise the
        // search would end after the first table.
        if (!result.traces.empty()) {
            return;
        }
    }
}

// Describes the slices to leave out, and the query negates it. Start 100 and end 200 give END <=
// 100 or START >= 200: a slice from 50 to 150 stays, one from 200 to 250 goes.
std::string LodrinDatabase::BuildTraceWindowCondition(const Protocol::LodrinPythonTraceReqParams& params)
{
    std::string text;
    if (params.startTimestamp != 0) {
        text = " END <= " + Decimal(params.startTimestamp);
        // An end that is missing or not after the start leaves only the lower bound.
        if (params.endTimestamp == 0 || params.endTimestamp <= params.startTimestamp) {
            return text;
        }
    } else if (params.endTimestamp == 0) {
        // Negated, the constant 0 is true for each row, so no window keeps every slice.
        return "0";
    }
    if (!text.empty()) {
        text += " or ";
    }
    text += " START >= " + Decimal(params.endTimestamp);
    return text;
}

void LodrinDatabase::QueryPythonTraceTable(const std::string& table,
                                           const Protocol::LodrinPythonTraceReqParams& params,
                                           Lodrin::PythonTraceResult& result, const StopCheck& stop)
{
    // Clamped because it is bound as a signed 64-bit value and subtracted inside SQLite.
    const int64_t offset = static_cast<int64_t>(LodrinSql::ClampToInt64(params.relativeTime ? GetMinTimestamp() : 0));
    // START and END are the shifted times, so the window is compared in the request's time base.
    // Slices of zero or negative length are dropped, and the rest come ordered by start.
    const std::string sql = FormatString(
        "SELECT {}, {}, ({} - ?) AS START, ({} - ?) AS END, {}, {}, {} FROM {} WHERE NOT ({}) AND {} == ? AND END > "
        "START ORDER BY {}",
        "ROWID", "FuncInfo", LodrinSql::START_TIME, LodrinSql::END_TIME, LodrinSql::THREAD_ID, LodrinSql::PROCESS_ID,
        LodrinSql::DEPTH, QuoteIdentifier(table), BuildTraceWindowCondition(params), LodrinSql::THREAD_ID,
        LodrinSql::START_TIME);
    auto statement = Prepare(sql, "Query python trace. Failed to prepare sql. Error: ");
    if (!statement) {
        return;
    }
    statement->BindInt64(1, offset);
    statement->BindInt64(2, offset);
    statement->BindUint64(3, params.threadId);
    // The depth updates address the table a slice was read from by its number.
    const uint64_t tableNumber = GetProcessIdFromTableName(table);
    sqlite3_stmt* raw = statement->GetRawStatement();
    uint64_t rows = 0;
    while (sqlite3_step(raw) == SQLITE_ROW) {
        // Rows skipped below count too, so the check comes at rows 100, 200 and so on regardless
        // of how many slices were kept. An empty function is never called.
        if (++rows % BATCH_SIZE == 0 && stop && stop()) {
            return;
        }
        PythonTraceSlice slice;
        slice.id = sqlite3_column_int64(raw, 0);
        slice.func = GetColumnText(raw, 1);
        const int64_t start = sqlite3_column_int64(raw, 2);
        const int64_t end = sqlite3_column_int64(raw, 3);
        // With relative time a slice that began before the minimum turns negative: start 900 less
        // 1000 is -100. It must be skipped before the cast, which would turn it into a huge
        // unsigned time.
        if (start < 0 || end < 0) {
            ServerLog::Warn("Invalid timestamp for func info: ", slice.func);
            continue;
        }
        slice.start = static_cast<uint64_t>(start);
        slice.end = static_cast<uint64_t>(end);
        slice.threadId = ReadUnsigned(raw, 4);
        slice.processId = tableNumber;
        slice.depth = sqlite3_column_int(raw, 6);
        result.maxTimestamp = std::max(result.maxTimestamp, slice.end);
        result.minTimestamp = std::min(result.minTimestamp, slice.start);
        result.maxDepth = std::max(result.maxDepth, slice.depth);
        result.traces.push_back(std::move(slice));
    }
}

// Tables whose name gives no number are passed over. The ids are distinct per table only, so a
// thread found in two tables appears twice.
void LodrinDatabase::CollectTraceThreadIds(std::vector<uint64_t>& ids)
{
    for (const auto& table : GetPythonTraceTables()) {
        const uint64_t number = GetProcessIdFromTableName(table);
        if (number != 0) {
            QueryTraceThreadIds(number, ids);
        }
    }
}

void LodrinDatabase::QueryTraceThreadIds(uint64_t tableNumber, std::vector<uint64_t>& ids)
{
    const std::string table = TRACE_TABLE_PREFIX + Decimal(tableNumber);
    auto statement = Prepare(std::string("SELECT DISTINCT ") + LodrinSql::THREAD_ID + " FROM " + QuoteIdentifier(table),
                             "Query python trace table failed. Failed to prepare sql. Error: ");
    if (!statement) {
        return;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(raw, 0);
        // SQLite reads a NULL id as 0, so this leaves out missing ids along with zero and negative
        // ones.
        if (id >= 1) {
            ids.push_back(static_cast<uint64_t>(id));
        }
    }
}

}  // namespace Vorn::Module::FullDb
