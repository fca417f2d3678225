/*
 * Reads one event statement as several row-id ranges and joins the results into a single ordered
 * list. ReadInRowIdParts plans the ranges, and for each one ReadPart runs the statement, turns
 * rows into events with their sort keys and fills that part's own result slot. Each part is then
 * sorted by itself, and MergePartEvents interleaves the sorted parts. One failed part, or one row
 * whose keys are not plain, discards the whole read, so a caller gets the complete list or
 * nullopt.
 */
#include "modules/timeline/kernel/KernelE2EPartedRead.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>
#include <utility>

#include "database/SortedPartsMerge.h"
#include "database/SqliteStatement.h"

namespace Vorn::Module::Timeline {

namespace {

// False when the part could not be read or holds a row whose keys are not plain.
bool ReadPart(const KernelE2EPartedQuery& query, const KernelE2EQueryWindow& window, Database& database,
              const RowIdRange& rowIds, const KernelE2ERowReader& readRow, KernelE2ETextArena& texts,
              KernelE2EPartEvents& rows)
{
    // The placeholders must stand in the order BindWindowAndPart fills them: window times if there
    // are any, then the two row ids. A closed window's condition brings its own WHERE and trailing
    // AND; an open one has neither, so a bare WHERE takes its place.
    const std::string sql = query.select + (window.IsOpen() ? "WHERE " : query.windowCondition) +
                            query.rowIdCondition + query.condition;
    const auto result = QueryRowIdPart(database, sql, window, rowIds);
    if (!result) {
        return false;
    }
    const EventStatementColumns columns = EventStatementColumns::Of(*result);
    // Without all four columns the order cannot be rebuilt in memory, so the part fails before any
    // row is read.
    if (columns.plainOrder < 0 || columns.sortKey1 < 0 || columns.sortKey2 < 0 || columns.sortKey3 < 0) {
        return false;
    }
    rows.Reserve(RowIdPartRoom(rowIds));
    while (result->Next()) {
        // Tested before the row reader runs, so even a row the reader would leave out makes the
        // part fail when its keys are not plain.
        if (result->GetInt64At(columns.plainOrder) != 1) {
            return false;
        }
        std::optional<KernelE2EStageEvent> event = readRow(*result, columns, texts);
        if (!event) {
            continue;
        }
        KernelE2ESortKey key;
        key.first = result->GetInt64At(columns.sortKey1);
        key.second = result->GetInt64At(columns.sortKey2);
        key.thirdIsNull = result->IsNullAt(columns.sortKey3);
        // A fixed 0 makes two NULL keys compare equal, which leaves such rows in row-id order.
        key.third = key.thirdIsNull ? 0 : result->GetInt64At(columns.sortKey3);
        rows.Add(*event, key);
    }
    // A step that ended in an error is not the end of the rows.
    return result->GetResultCode() == SQLITE_DONE;
}

}  // namespace

// The NULL flags are swapped between the two sides because false sorts before true. With equal
// first and second keys, a NULL third against 7 compares false with true at the flag, so the NULL
// row is less and the third values are not reached.
bool KernelE2ESortKey::operator<(const KernelE2ESortKey& other) const
{
    // NULL sorts before every integer, as in SQLite.
    return std::tie(first, second, other.thirdIsNull, third) <
           std::tie(other.first, other.second, thirdIsNull, other.third);
}

void KernelE2EPartEvents::Reserve(size_t rows)
{
    events.reserve(rows);
    keys.reserve(rows);
}

void KernelE2EPartEvents::Add(const KernelE2EStageEvent& event, const KernelE2ESortKey& key)
{
    events.push_back(event);
    keys.push_back(key);
}

// Sorts positions rather than the events, so events and keys stay aligned by index. First keys 5,
// 2, 5 give the order 1, 0, 2: the two fives keep the sequence they were added in. Positions are
// held in 32 bits.
void KernelE2EPartEvents::Sort()
{
    order.resize(events.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<uint32_t>(i);
    }
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
}

// Reaches every row through its part's order list, which also supplies the part's length. Sort
// must therefore have run on each part first; a part not yet sorted counts as having no rows.
std::vector<KernelE2EStageEvent> MergePartEvents(const std::vector<KernelE2EPartEvents>& parts)
{
    return MergeSortedParts<KernelE2EStageEvent>(
        parts.size(), [&parts](size_t part) { return parts[part].order.size(); },
        [&parts](size_t a, size_t rowA, size_t b, size_t rowB) {
            return parts[a].keys[parts[a].order[rowA]] < parts[b].keys[parts[b].order[rowB]];
        },
        [&parts](size_t part, size_t row) -> const KernelE2EStageEvent& {
            return parts[part].events[parts[part].order[row]];
        });
}

EventStatementColumns EventStatementColumns::Of(const SqliteResultSet& rows)
{
    EventStatementColumns columns;
    columns.id = rows.FindColumn("id");
    columns.name = rows.FindColumn("name");
    columns.nameId = rows.FindColumn("nameId");
    columns.startNs = rows.FindColumn("startNs");
    columns.endNs = rows.FindColumn("endNs");
    columns.globalTid = rows.FindColumn("globalTid");
    columns.type = rows.FindColumn("type");
    columns.connectionId = rows.FindColumn("connectionId");
    columns.streamId = rows.FindColumn("streamId");
    columns.deviceId = rows.FindColumn("deviceId");
    columns.trackId = rows.FindColumn("trackId");
    columns.pid = rows.FindColumn("pid");
    columns.tid = rows.FindColumn("tid");
    columns.cat = rows.FindColumn("cat");
    columns.sortKey1 = rows.FindColumn("sortKey1");
    columns.sortKey2 = rows.FindColumn("sortKey2");
    columns.sortKey3 = rows.FindColumn("sortKey3");
    columns.plainOrder = rows.FindColumn("plainOrder");
    return columns;
}

// Parameter indexes are taken from the statement one after another, so the sequence of these calls
// decides which placeholder gets which value. Both row ids are bound for a BETWEEN, so the last
// one belongs to the part.
void BindWindowAndPart(SqliteStatement& statement, const KernelE2EQueryWindow& window, const RowIdRange& part)
{
    if (!window.IsOpen()) {
        statement.BindUint64(statement.TakeNextParamIndex(), window.startNs);
        statement.BindUint64(statement.TakeNextParamIndex(), window.endNs);
    }
    statement.BindInt64(statement.TakeNextParamIndex(), part.first);
    statement.BindInt64(statement.TakeNextParamIndex(), part.last);
}

std::unique_ptr<SqliteResultSet> QueryRowIdPart(Database& database, const std::string& sql,
                                                const KernelE2EQueryWindow& window, const RowIdRange& part)
{
    auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        return nullptr;
    }
    BindWindowAndPart(*statement, window, part);
    return statement->ExecuteQuery();
}

std::optional<std::vector<KernelE2EStageEvent>> ReadInRowIdParts(const KernelE2EPartedQuery& query,
                                                                 const KernelE2EQueryWindow& window,
                                                                 const PartConnections& connect,
                                                                 const KernelE2ERowReader& readRow,
                                                                 KernelE2ETextKeeper& texts)
{
    const std::optional<RowIdPlan> plan = PlanRowIdParts(connect, query.table);
    if (!plan) {
        return std::nullopt;
    }
    // One slot per part, sized before reading starts, so parts read at the same time write to
    // different elements and the vector never reallocates under them.
    std::vector<KernelE2EPartEvents> results(plan->parts.size());
    const bool complete = ReadRowIdParts(*plan, connect, [&](Database& database, size_t part) {
        // An arena takes one writer at a time, so each part gets its own. The keeper holds it too,
        // which keeps the event texts alive after this callback returns.
        const auto arena = texts.NewArena();
        if (!ReadPart(query, window, database, plan->parts[part], readRow, *arena, results[part])) {
            return false;
        }
        // Sorting here lets each part's sort run within its own read, leaving only the merge for
        // the end.
        results[part].Sort();
        return true;
    });
    if (!complete) {
        return std::nullopt;
    }
    return MergePartEvents(results);
}

}  // namespace Vorn::Module::Timeline
