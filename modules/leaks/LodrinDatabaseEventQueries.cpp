// The leak database's queries over the dump table and the allocation curve.
//
// With relativeTime the offset (the file's smallest timestamp) is written into the SQL text
// and subtracted from the time columns, so filters, order and windows see shifted times.
// Filter and order keys are the column list's aliases and must be in its allowed sets;
// every value is bound.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "common/ParseStatusManager.h"
#include "common/StringFormat.h"
#include "database/StepRows.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/leaks/LodrinSqlText.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::FullDb {

namespace {

using Lodrin::MemoryAllocation;
using Lodrin::MemoryEvent;
using LodrinSql::Decimal;
using LodrinSql::ReadUnsigned;
using Server::ServerLog;
using StringUtil::FormatString;

// Both keys are matched by text against the keys of Protocol::LodrinEventColumns(), in EventKeys
// and BuildEventColumns, so they have to stay equal to the ones used there. With a mismatch, a
// stack column the table lacks would stay in the select list.
constexpr const char* CALL_STACK_C_KEY = "callStackC";
constexpr const char* CALL_STACK_PYTHON_KEY = "callStackPython";
// The call-stack columns the file lacks are no keys of its queries.
LodrinSql::ColumnKeySets EventKeys(bool hasCStack, bool hasPythonStack)
{
    std::set<std::string> missing;
    if (!hasCStack) {
        missing.insert(CALL_STACK_C_KEY);
    }
    if (!hasPythonStack) {
        missing.insert(CALL_STACK_PYTHON_KEY);
    }
    return LodrinSql::KeySetsOf(Protocol::LodrinEventColumns(), missing);
}

// ", ID AS id, ..., `Timestamp(ns)` - 12 AS _timestamp, ...", without the missing stacks; only
// the columns `wanted` accepts when it is given.
std::string BuildEventColumns(bool hasCStack, bool hasPythonStack, bool relativeTime, uint64_t offset,
                              const std::function<bool(const std::string&)>& wanted = {})
{
    // Each column brings its own leading ", ", so the list can follow a first select term such as
    // "COUNT(*) OVER()" or "rowid" even when it is empty. Callers that put the list first cut
    // those two characters off with substr(2).
    std::string columns;
    for (const auto& column : Protocol::LodrinEventColumns()) {
        const std::string key(column.key);
        if ((key == CALL_STACK_C_KEY && !hasCStack) || (key == CALL_STACK_PYTHON_KEY && !hasPythonStack) ||
            (wanted && !wanted(key))) {
            continue;
        }
        const std::string name(column.name);
        // Only the timestamp column is shifted. With an offset of 12, a stored time of 15 is read
        // as 3.
        if (relativeTime && name == LodrinSql::TIMESTAMP) {
            columns += FormatString(", {} - {} AS {}", name, Decimal(offset), key);
        } else {
            columns += FormatString(", {} AS {}", name, key);
        }
    }
    return columns;
}

// Fills one event from the row's columns from `first` on.
void ReadEvent(sqlite3_stmt* row, int first, bool hasCStack, bool hasPythonStack, MemoryEvent& event)
{
    // Values are read by position, not by name, so this order must equal the order of the select
    // list. `first` is 0 when the event columns come first and 1 when a count column leads them.
    int column = first;
    event.id = ReadUnsigned(row, column++);
    event.event = Database::GetColumnText(row, column++);
    event.eventType = Database::GetColumnText(row, column++);
    event.name = Database::GetColumnText(row, column++);
    event.timestamp = ReadUnsigned(row, column++);
    event.processId = ReadUnsigned(row, column++);
    event.threadId = ReadUnsigned(row, column++);
    event.deviceId = Database::GetColumnText(row, column++);
    event.ptr = Database::GetColumnText(row, column++);
    event.attr = Database::GetColumnText(row, column++);
    // The stacks come last, Python before C, and each flag must tell whether its column was
    // selected. With `first` at 0 the C stack is column 11 when the Python stack is there and
    // column 10 when it is not.
    if (hasPythonStack) {
        event.callStackPython = Database::GetColumnText(row, column++);
    }
    if (hasCStack) {
        event.callStackC = Database::GetColumnText(row, column++);
    }
}

void ReadAllocations(sqlite3_stmt* row, std::vector<MemoryAllocation>& points)
{
    // The column numbers follow the select list of QueryAllocations. LatestAllocationSql uses
    // SELECT *, so the allocation table's own column order has to be the same.
    while (sqlite3_step(row) == SQLITE_ROW) {
        MemoryAllocation point;
        point.id = sqlite3_column_int64(row, 0);
        point.timestamp = ReadUnsigned(row, 1);
        point.totalSize = ReadUnsigned(row, 2);
        point.optimized = sqlite3_column_int64(row, 3) != 0;
        point.deviceId = Database::GetColumnText(row, 4);
        point.eventType = Database::GetColumnText(row, 5);
        point.reservedSize = ReadUnsigned(row, 6);
        point.processUsed = ReadUnsigned(row, 7);
        point.deviceUsed = ReadUnsigned(row, 8);
        points.push_back(std::move(point));
    }
}

}  // namespace

// Wraps the select as a subquery, so its filters and bindings apply unchanged; `bind` must fill
// every placeholder of selectSql. The result is 0 for no match and also when the prepare or the
// step fails.
int64_t LodrinDatabase::CountRows(const std::string& selectSql, const std::function<void(SqliteStatement&)>& bind)
{
    auto statement = Prepare("SELECT COUNT(*) FROM (" + selectSql + ")", "Count matching rows failed. Error: ");
    if (!statement) {
        return 0;
    }
    bind(*statement);
    sqlite3_stmt* raw = statement->GetRawStatement();
    return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
}

// The two flags travel with the query so that the row reader knows which stack columns `columns`
// holds. They must come from the same layout that built the column list.
struct LodrinDatabase::EventQuery : KeptPageQuery {
    bool hasCStack = false;
    bool hasPythonStack = false;
};

// Returns the number of all rows that match, not the size of the page, or -1 on failure. The
// page's events are appended to `events`, and a failure leaves what the caller already had there.
// Finished imports are paged through a kept list of row ids; other requests run one statement with
// LIMIT and OFFSET.
int64_t LodrinDatabase::QueryEvents(const Protocol::LodrinEventReqParams& params, std::vector<MemoryEvent>& events)
{
    const DumpLayout layout = GetDumpLayout();
    const uint64_t offset = params.relativeTime ? GetMinTimestamp() : 0;
    const auto& table = params.tableViewParams;
    const LodrinSql::ColumnKeySets keys = EventKeys(layout.hasCStack, layout.hasPythonStack);

    EventQuery query;
    query.failure = "Query events table";
    query.table = layout.table;
    query.hasCStack = layout.hasCStack;
    query.hasPythonStack = layout.hasPythonStack;
    // The condition is built in the order device, window, text filters, range filters. query.bind
    // fills the placeholders in that same order, so a change here needs the same change there.
    query.where = FormatString(" where  {} = ? ", LodrinSql::DEVICE_ID);
    // An end of 0 means no window, and a start past the end also drops the window instead of
    // matching nothing: 50 to 20 lists all times. Both bounds are inclusive.
    const bool window = params.endTimestamp != 0 && params.endTimestamp >= params.startTimestamp;
    if (window) {
        // The offset is taken off before comparing, so the bounds are on the scale the client
        // sees. With an offset of 1000, a window of 0 to 500 keeps stored times 1000 to 1500.
        query.where += FormatString(" AND (({} - {}) BETWEEN ? AND ?) ", LodrinSql::TIMESTAMP, Decimal(offset));
    }
    // SQLite lets WHERE name an alias of the select list, which is what makes filtering by key
    // work. The same filters and key sets are passed to the bind calls below, so placeholders and
    // values stay paired.
    query.where += Database::BuildLikeConditions(table.filters, keys.searchable);
    query.where += Database::BuildRangeConditions(table.rangeFilters, keys.rangeFilterable);
    query.columns = BuildEventColumns(layout.hasCStack, layout.hasPythonStack, params.relativeTime, offset);
    // The filters and the order name the columns by their keys, so the order query selects
    // those, and only those: its sort then carries the row id and the named columns alone.
    query.keyColumns =
        BuildEventColumns(layout.hasCStack, layout.hasPythonStack, params.relativeTime, offset, [&](const std::string& key) {
            return table.filters.count(key) != 0 || table.rangeFilters.count(key) != 0 || table.orderBy == key;
        });
    if (!table.orderBy.empty()) {
        query.order = Database::BuildOrderBy(table.orderBy, table.desc, keys.sortable);
    }
    // Equal keys keep the file's order, so that pages of ties neither repeat nor skip an event.
    query.order = query.order.empty() ? " ORDER BY rowid " : query.order + ", rowid ";
    // `params` and `table` are captured by reference, so the query must not outlive this call. The
    // returned index is the next free placeholder, where BindPage goes on with the limit and
    // offset.
    query.bind = [this, &params, &table, keys, window](SqliteStatement& statement) {
        uint32_t index = static_cast<uint32_t>(firstParamIndex);
        statement.BindText(static_cast<int32_t>(index++), params.deviceId);
        if (window) {
            statement.BindUint64(static_cast<int32_t>(index++), params.startTimestamp);
            statement.BindUint64(static_cast<int32_t>(index++), params.endTimestamp);
        }
        Database::BindLikeValues(table.filters, keys.searchable, statement.GetRawStatement(), index);
        Database::BindRangeFilters(table.rangeFilters, keys.rangeFilterable, statement.GetRawStatement(), index);
        return index;
    };

    // An order is kept for reuse only once the parse has finished. The lower bounds matter as
    // well: QueryKeptPage divides by the page size and subtracts 1 from the page number.
    if (table.pageSize >= 1 && table.currentPage >= 1 && IsParseFinished()) {
        // Values are bound, so the SQL text alone is the same for two devices or two windows. The
        // device, the time bounds and the table parameters therefore go into the key too.
        // query.columns is left out because it does not change which rows match or their order.
        query.keyText = LodrinSql::KeptOrderKey(query.keyColumns + query.where + query.order, {params.deviceId},
                                                {params.startTimestamp, params.endTimestamp}, table,
                                                KeptRows<int64_t>::KEY_SEPARATOR);
        // The page is gathered apart from `events`, so a read that fails halfway hands no partial
        // page to the caller.
        std::vector<MemoryEvent> read;
        const int64_t total = QueryKeptPage(keptEventOrders, query, table.pageSize, table.currentPage,
                                            [&read, &query](sqlite3_stmt* row) {
                                                ReadEvent(row, 0, query.hasCStack, query.hasPythonStack,
                                                          read.emplace_back());
                                            });
        if (total >= 0) {
            events.insert(events.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
        }
        return total;
    }

    // The window count is worked out before LIMIT applies, so every row carries the full total in
    // column 0. With 250 matches, the third page of 100 returns 50 rows that each say 250.
    auto statement = Prepare("select COUNT(*) OVER()" + query.columns + " from " + query.table + query.where +
                                 query.order + " LIMIT ? OFFSET ? ",
                             "Query events table. Failed to prepare sql. Error: ");
    if (!statement) {
        ServerLog::Error("Query events table by params failed. Failed to prepare sql.");
        return -1;
    }
    uint32_t index = query.bind(*statement);
    Database::BindPage(table.pageSize, table.currentPage, statement->GetRawStatement(), index);
    int64_t total = 0;
    const size_t before = events.size();
    const bool whole = StepAllRows(statement->GetRawStatement(), [&](sqlite3_stmt* row) {
        total = sqlite3_column_int64(row, 0);
        MemoryEvent event;
        ReadEvent(row, 1, layout.hasCStack, layout.hasPythonStack, event);
        events.push_back(std::move(event));
    });
    if (!whole) {
        ServerLog::Error("Query events table by params failed. Reading the rows failed. Error: ", GetErrorMessage());
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
        return -1;
    }
    // A page past the end still tells how many rows there are, so the pager can go back.
    if (events.empty() && table.pageSize >= 1 && table.currentPage > 1) {
        // The count arrives only with a row, so an empty page needs a query of its own. The
        // columns stay in the select because the filters name their aliases; the order is left out
        // because it cannot change a count.
        const std::string select = "select " + query.columns.substr(2) + " from " + query.table + query.where;
        total = CountRows(select, [&](SqliteStatement& count) { query.bind(count); });
    }
    return total;
}

// Runs the sort once without a limit and returns the row ids of all matches in display order. An
// empty vector means that nothing matched, while nullopt means that the query failed.
std::optional<std::vector<int64_t>> LodrinDatabase::QueryKeptOrder(const KeptPageQuery& query)
{
    const std::string failed = query.failure + " by params failed.";
    // keyColumns is either empty or starts with ", ", so the text after "rowid" is valid in both
    // cases.
    auto statement = Prepare("select rowid" + query.keyColumns + " from " + query.table + query.where + query.order,
                             (query.failure + ". Failed to prepare sql. Error: ").c_str());
    if (!statement) {
        ServerLog::Error(failed, " Failed to prepare sql.");
        return std::nullopt;
    }
    query.bind(*statement);
    std::vector<int64_t> ids;
    if (!StepAllRows(statement->GetRawStatement(),
                     [&ids](sqlite3_stmt* row) { ids.push_back(sqlite3_column_int64(row, 0)); })) {
        ServerLog::Error(failed, " Reading the rows failed. Error: ", GetErrorMessage());
        return std::nullopt;
    }
    return ids;
}

// Cuts one page out of the kept id list, building the list with QueryKeptOrder when needed, and
// then fetches each row by its id. Returns the length of the whole list, or -1 on failure. Rows
// may already have gone to readRow when a later one fails, so the caller has to discard them on
// -1. pageSize must be at least 1.
int64_t LodrinDatabase::QueryKeptPage(KeptRows<int64_t>& kept, const KeptPageQuery& query, int64_t pageSize,
                                      int64_t currentPage, const std::function<void(sqlite3_stmt*)>& readRow)
{
    const auto ids = kept.GetOrBuild(ParseStatusManager::Instance().GetImportGeneration(), query.keyText, true,
                                     [&] { return QueryKeptOrder(query); });
    if (!ids) {
        return -1;
    }
    const auto size = static_cast<uint64_t>(pageSize);
    // Pages count from 1 outside and from 0 here. With 250 ids and a size of 100, page 3 becomes 2
    // and covers 200 up to 250, while page 4 becomes 3, which is above 250 / 100, and starts at
    // the end. Comparing by division first keeps page * size from overflowing.
    const auto page = static_cast<uint64_t>(currentPage) - 1;
    // A page whose first row lies past the end (or past the 64-bit range) reads none.
    const uint64_t first = page > ids->size() / size ? ids->size() : page * size;
    // Limiting the size to what is left, before adding, keeps the sum within the list even for a
    // huge page size.
    const uint64_t last = first + std::min<uint64_t>(size, ids->size() - first);
    // An empty page still reports the total, and no statement is prepared for it.
    if (first == last) {
        return static_cast<int64_t>(ids->size());
    }
    const std::string failed = query.failure + " by params failed.";
    // The filters are not repeated, since the kept ids already passed them. Only the id changes
    // from row to row, so one statement serves the whole page.
    auto statement = Prepare("select " + query.columns.substr(2) + " from " + query.table + " where rowid = ?",
                             (query.failure + ". Failed to prepare sql. Error: ").c_str());
    if (!statement) {
        ServerLog::Error(failed, " Failed to prepare sql.");
        return -1;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    for (uint64_t i = first; i < last; ++i) {
        // SQLite refuses a new binding on a statement that has been stepped and not reset, so the
        // reset has to come before the bind. On the first pass it changes nothing.
        sqlite3_reset(raw);
        sqlite3_bind_int64(raw, 1, (*ids)[i]);
        // A row id is unique, so one step fetches the row, and SQLITE_DONE here means that no row
        // has this id.
        const int code = sqlite3_step(raw);
        if (code != SQLITE_ROW) {
            // A kept row that is gone: the file changed under the open database.
            ServerLog::Error(failed, " Reading the rows failed. Error: ",
                             code == SQLITE_DONE ? std::string("row ") + std::to_string((*ids)[i]) + " is gone"
                                                 : GetErrorMessage());
            // Dropping the lists makes the next request sort again from the table instead of
            // meeting the same stale id. The message above reads `ids`, so the clearing comes
            // after it.
            ClearKeptOrders();
            return -1;
        }
        readRow(raw);
    }
    return static_cast<int64_t>(ids->size());
}

void LodrinDatabase::ClearKeptOrders()
{
    keptEventOrders.Clear();
    keptBlockOrders.Clear();
}

// The callback accepts every event, so only the stop check or a failure ends the read early. In
// that case the result is false and `events` keeps what was read so far.
bool LodrinDatabase::QueryAllEvents(std::vector<MemoryEvent>& events, const StopCheck& stop)
{
    return ForEachEvent(
        [&events](MemoryEvent&& event) {
            events.push_back(std::move(event));
            return true;
        },
        stop);
}

// Streams the events of the real devices in time order, without holding them all in memory. True
// means that every row was read and taken; a stop, a refusal by `take` and a database error all
// give false. Events handed over before that are not taken back, and their times are the stored
// ones, without an offset.
bool LodrinDatabase::ForEachEvent(const std::function<bool(MemoryEvent&&)>& take, const StopCheck& stop)
{
    const DumpLayout layout = GetDumpLayout();
    // With "select *" the positions come from the table itself, so its first ten columns must
    // stand in the order ReadEvent reads them.
    const std::string sql = FormatString("select * from {} where {}{} order by {};", layout.table,
                                         LodrinSql::DEVICE_ID, LodrinSql::REAL_DEVICES, LodrinSql::TIMESTAMP);
    if (sql.empty()) {
        ServerLog::Error("Query entire events table. Failed to format sql.");
        return false;
    }
    auto statement = Prepare(sql, "Query entire events table. Failed to prepare sql. Error: ");
    if (!statement) {
        return false;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    uint64_t rows = 0;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
        // The stop check runs once per BATCH_SIZE rows to keep its cost low, and an empty one is
        // skipped. The row at which it says stop is not handed to `take`.
        if (++rows % BATCH_SIZE == 0 && stop && stop()) {
            return false;
        }
        MemoryEvent event;
        // The parse never reads the call-stack texts, which can be most of the file.
        ReadEvent(raw, 0, false, false, event);
        if (!take(std::move(event))) {
            return false;
        }
    }
    // The loop ends on any code but SQLITE_ROW, so this test tells the real end of the data from a
    // read that broke off.
    if (code != SQLITE_DONE) {
        ServerLog::Error("Query entire events table. Reading the rows failed. Error: ", GetErrorMessage());
        return false;
    }
    return true;
}

// Found ids are added to the set, and those already in it stay. When the prepare fails, the set is
// left as it was.
void LodrinDatabase::QueryDeviceIds(std::set<std::string>& deviceIds)
{
    const std::string table = GetDumpTableName();
    auto statement = Prepare(FormatString("SELECT DISTINCT({}) FROM {} WHERE {}{}", LodrinSql::DEVICE_ID, table,
                                          LodrinSql::DEVICE_ID, LodrinSql::REAL_DEVICES),
                             "Query events table. Failed to prepare sql. Error: ");
    if (!statement) {
        return;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        deviceIds.insert(GetColumnText(raw, 0));
    }
}

void LodrinDatabase::QueryDeviceEventTypes(std::unordered_map<std::string, std::vector<std::string>>& eventTypes)
{
    const std::string table = GetDumpTableName();
    // DISTINCT gives each pair of device and type once, so a map that starts empty gets no type
    // twice. The rows are appended, so a map that is already filled would. Devices with neither
    // MALLOC nor FREE events get no entry.
    auto statement =
        Prepare(FormatString("SELECT DISTINCT {}, {} FROM {} WHERE {} in ('MALLOC', 'FREE') AND {}{}",
                             LodrinSql::DEVICE_ID, LodrinSql::EVENT_TYPE, table, "Event", LodrinSql::DEVICE_ID,
                             LodrinSql::REAL_DEVICES),
                "Query events table. Failed to prepare sql. Error: ");
    if (!statement) {
        return;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        eventTypes[GetColumnText(raw, 0)].push_back(GetColumnText(raw, 1));
    }
}

bool LodrinDatabase::CheckLeakTablesExist()
{
    return CheckTablesExist({GetDumpTableName(), BLOCK_TABLE, ALLOCATION_TABLE});
}

void LodrinDatabase::QueryAllocations(const Protocol::LodrinMemoryAllocationReqParams& params,
                                      std::vector<MemoryAllocation>& points)
{
    const std::string offset = Decimal(params.relativeTime ? GetMinTimestamp() : 0);
    // The select list must keep the order ReadAllocations reads. The shifted time has the same
    // name as its column, and ORDER BY would take the alias first; the table name in the order
    // below makes it sort by the stored, indexed column.
    std::string sql = FormatString(
        "SELECT {},({} - {}) AS {}, {}, {}, {}, {}, {}, {}, {} FROM {} WHERE {}=? AND {}=? AND {}=? ", "id",
        "timestamp", offset, "timestamp", "totalSize", "optimized", "deviceId", "eventType", "reservedSize",
        "processUsed", "deviceUsed", ALLOCATION_TABLE, "optimized", "deviceId", "eventType");
    // An end of 0 means the whole curve, and the start is then ignored too. Unlike in QueryEvents,
    // a start past the end is applied as it stands and yields no points.
    if (params.endTimestamp != 0) {
        // In WHERE, SQLite takes the stored column before an alias of the same name, so the offset
        // is subtracted just once. With an offset of 1000, a window of 0 to 500 keeps stored times
        // 1000 to 1500.
        sql += FormatString(" AND ({} - {}) >= {} AND ({} - {}) <= {} ", "timestamp", offset,
                            Decimal(params.startTimestamp), "timestamp", offset, Decimal(params.endTimestamp));
    }
    // The stored times order as the shifted ones do (both are whole numbers of at most 63 bits),
    // so the curve index gives the order; equal times stay in the order they were written.
    sql += FormatString(" ORDER BY {}.{} ASC, {} ASC", ALLOCATION_TABLE, "timestamp", "id");
    // This comes before the prepare so that the statement can be planned with the index in place.
    EnsureAllocationIndex();
    auto statement = Prepare(sql, "Query allocations table. Failed to prepare sql. Error: ");
    if (!statement) {
        return;
    }
    statement->BindInt(1, params.optimized ? 1 : 0);
    statement->BindText(2, params.deviceId);
    statement->BindText(3, params.eventType);
    ReadAllocations(statement->GetRawStatement(), points);
}

namespace {

// The latest point at or before `time`. Of points at one time the latest is the last written
// (the curve's value once all of them happened).
std::string LatestAllocationSql()
{
    // For points with id 5 at time 10, id 6 at time 10 and id 7 at time 12, a request for time 11
    // returns id 6. There is no condition on `optimized`, so points with either value count.
    return FormatString("SELECT * FROM {} WHERE deviceId == ? AND eventType == ? AND timestamp <= ? ORDER BY "
                        "timestamp DESC, id DESC LIMIT 1",
                        LodrinDatabase::ALLOCATION_TABLE);
}

}  // namespace

// `time` is on the stored scale, without any offset, and so is the timestamp in the result. No
// point at or before it gives nullopt with a warning, and a failed prepare gives nullopt as well.
std::optional<MemoryAllocation> LodrinDatabase::QueryLatestAllocation(const std::string& deviceId,
                                                                      const std::string& eventType, uint64_t time)
{
    auto statement =
        Prepare(LatestAllocationSql(), "Query allocation table. Failed to prepare sql. Error: ");
    if (!statement) {
        return std::nullopt;
    }
    statement->BindText(1, deviceId);
    statement->BindText(2, eventType);
    statement->BindUint64(3, time);  // above the signed range: the largest signed value
    std::vector<MemoryAllocation> points;
    ReadAllocations(statement->GetRawStatement(), points);
    if (points.empty()) {
        ServerLog::Warn("Query allocation table. Failed to query latest allocation record: no data.");
        return std::nullopt;
    }
    return points.front();
}

// Finds the events of one allocation by a text match on their attributes and appends them in time
// order. When the prepare fails, nothing is added.
void LodrinDatabase::QueryEventsByGroup(uint64_t allocationId, bool relativeTime, std::vector<MemoryEvent>& events)
{
    const DumpLayout layout = GetDumpLayout();
    const std::string columns = BuildEventColumns(layout.hasCStack, layout.hasPythonStack, relativeTime,
                                                  relativeTime ? GetMinTimestamp() : 0);
    auto statement = Prepare(FormatString("SELECT COUNT(*) OVER(){} FROM {} WHERE {} like ? ORDER BY {}", columns,
                                          layout.table, "Attr", LodrinSql::TIMESTAMP),
                             "Query events by group failed. Failed to prepare sql. Error: ");
    if (!statement) {
        return;
    }
    // For id 42 the pattern is %"allocation_id":"42"%. The quotes around the number keep it from
    // matching 420 or 142. The stored text must have no space after the colon to match.
    statement->BindText(1, FormatString(R"(%"{}":"{}"%)", "allocation_id", Decimal(allocationId)));
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        MemoryEvent event;
        // Column 0 holds the window count, so the event's own columns start at 1.
        ReadEvent(raw, 1, layout.hasCStack, layout.hasPythonStack, event);
        events.push_back(std::move(event));
    }
}

}  // namespace Vorn::Module::FullDb
