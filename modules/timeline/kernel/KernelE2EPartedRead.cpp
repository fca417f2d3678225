#include "modules/timeline/kernel/KernelE2EPartedRead.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>
#include <utility>

#include "database/DataBaseManager.h"
#include "database/RowIdBounds.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/kernel/KernelE2EParallel.h"

namespace Vorn::Module::Timeline {

namespace {

using RowIdRange = KernelE2ERowIdPart;

// A part of sparse row ids may hold far fewer rows than its span: room is kept for at most this many.
constexpr uint64_t MAX_RESERVED_PART_ROWS = uint64_t{1} << 20;

std::optional<RowIdRange> ReadRowIdRange(Database& database, const std::string& table)
{
    auto statement = database.CreatePreparedStatement(RowIdBoundsSelect(table));
    if (!statement) {
        return std::nullopt;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows || !rows->Next() || rows->IsNull("first") || rows->IsNull("last")) {
        return std::nullopt;
    }
    return RowIdRange{rows->GetInt64("first"), rows->GetInt64("last")};
}

// The row ids of part `part` of `parts`: consecutive, together the whole range.
RowIdRange PartOf(const RowIdRange& range, size_t part, size_t parts)
{
    const uint64_t span = static_cast<uint64_t>(range.last) - static_cast<uint64_t>(range.first);
    const uint64_t step = span / parts;
    const auto at = [&range, step](size_t index) {
        return static_cast<int64_t>(static_cast<uint64_t>(range.first) + step * index);
    };
    RowIdRange result{at(part), part + 1 == parts ? range.last : at(part + 1) - 1};
    return result;
}

// False when the part could not be read or holds a row whose keys are not plain.
bool ReadPart(const KernelE2EPartedQuery& query, const KernelE2EQueryWindow& window, Database& database,
              const RowIdRange& rowIds, const KernelE2ERowReader& readRow, KernelE2ETextArena& texts,
              KernelE2EPartEvents& rows)
{
    const std::string sql = query.select + (window.IsOpen() ? "WHERE " : query.windowCondition) +
                            query.rowIdCondition + query.condition;
    const auto result = QueryRowIdPart(database, sql, window, rowIds);
    if (!result) {
        return false;
    }
    const KernelE2EColumns columns = KernelE2EColumns::Of(*result);
    if (columns.plainOrder < 0 || columns.sortKey1 < 0 || columns.sortKey2 < 0 || columns.sortKey3 < 0) {
        return false;
    }
    rows.Reserve(KernelE2EPartRoom(rowIds));
    while (result->Next()) {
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
        key.third = key.thirdIsNull ? 0 : result->GetInt64At(columns.sortKey3);
        rows.Add(*event, key);
    }
    // A step that ended in an error is not the end of the rows.
    return result->GetResultCode() == SQLITE_DONE;
}

}  // namespace

bool KernelE2ESortKey::operator<(const KernelE2ESortKey& other) const
{
    // NULL sorts before every integer, as in SQLite.
    return std::tie(first, second, other.thirdIsNull, third) <
           std::tie(other.first, other.second, thirdIsNull, other.third);
}

size_t KernelE2EPartRoom(const KernelE2ERowIdPart& rowIds)
{
    const uint64_t rowIdCount = static_cast<uint64_t>(rowIds.last) - static_cast<uint64_t>(rowIds.first) + 1;
    return static_cast<size_t>(std::min<uint64_t>(rowIdCount, MAX_RESERVED_PART_ROWS));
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

void KernelE2EPartEvents::Sort()
{
    order.resize(events.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<uint32_t>(i);
    }
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
}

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

KernelE2EConnect KernelE2EPooledConnections(const std::string& databaseId)
{
    return [databaseId]() -> std::shared_ptr<Database> {
        return DataBaseManager::Instance().GetTraceDatabase(databaseId);
    };
}

KernelE2EConnect KernelE2EPartReaders(const std::string& databaseId, const std::vector<std::string>& tables)
{
    const auto pooled = DataBaseManager::Instance().GetTraceDatabase(databaseId);
    const std::string path = pooled ? pooled->GetDbPath() : std::string();
    const auto probe = path.empty() ? nullptr : Database::OpenPrivateReader(path);
    std::vector<std::string> present;
    if (!probe || !probe->GetTableList(present)) {
        return KernelE2EPooledConnections(databaseId);
    }
    for (const std::string& table : tables) {
        if (std::find(present.begin(), present.end(), table) == present.end()) {
            return KernelE2EPooledConnections(databaseId);
        }
    }
    return [path]() { return std::shared_ptr<Database>(Database::OpenPrivateReader(path)); };
}

KernelE2EColumns KernelE2EColumns::Of(const SqliteResultSet& rows)
{
    KernelE2EColumns columns;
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

void BindWindowAndPart(SqliteStatement& statement, const KernelE2EQueryWindow& window, const KernelE2ERowIdPart& part)
{
    if (!window.IsOpen()) {
        statement.BindUint64(statement.TakeNextParamIndex(), window.startNs);
        statement.BindUint64(statement.TakeNextParamIndex(), window.endNs);
    }
    statement.BindInt64(statement.TakeNextParamIndex(), part.first);
    statement.BindInt64(statement.TakeNextParamIndex(), part.last);
}

std::unique_ptr<SqliteResultSet> QueryRowIdPart(Database& database, const std::string& sql,
                                                const KernelE2EQueryWindow& window, const KernelE2ERowIdPart& part)
{
    auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        return nullptr;
    }
    BindWindowAndPart(*statement, window, part);
    return statement->ExecuteQuery();
}

std::vector<KernelE2ERowIdPart> SplitRowIds(Database& database, const std::string& table)
{
    const auto range = ReadRowIdRange(database, table);
    if (!range) {
        return {};
    }
    const uint64_t span = static_cast<uint64_t>(range->last) - static_cast<uint64_t>(range->first);
    const size_t count = std::clamp<size_t>(span / KERNEL_E2E_MIN_PART_ROW_IDS, 1, KERNEL_E2E_MAX_PARTS);
    std::vector<KernelE2ERowIdPart> parts;
    for (size_t part = 0; part < count; ++part) {
        parts.push_back(PartOf(*range, part, count));
    }
    return parts;
}

std::optional<KernelE2ERowIdPlan> PlanRowIdParts(const KernelE2EConnect& connect, const std::string& table)
{
    KernelE2ERowIdPlan plan{connect(), {}};
    if (!plan.first) {
        return std::nullopt;
    }
    plan.rowIds = SplitRowIds(*plan.first, table);
    if (plan.rowIds.empty()) {
        return std::nullopt;
    }
    return plan;
}

bool ReadRowIdParts(const KernelE2ERowIdPlan& plan, const KernelE2EConnect& connect,
                    const std::function<bool(Database&, size_t part)>& readPart)
{
    std::atomic<bool> complete{true};
    KernelE2EParallel::ForEachPart(
        plan.rowIds.size(),
        [&](size_t, size_t begin, size_t end) {
            for (size_t part = begin; part < end && complete; ++part) {
                const auto database = part == 0 ? plan.first : connect();
                if (!database || !readPart(*database, part)) {
                    complete = false;
                    return;
                }
            }
        },
        1);
    return complete;
}

std::optional<std::vector<KernelE2EStageEvent>> ReadInRowIdParts(const KernelE2EPartedQuery& query,
                                                                 const KernelE2EQueryWindow& window,
                                                                 const KernelE2EConnect& connect,
                                                                 const KernelE2ERowReader& readRow,
                                                                 KernelE2ETextKeeper& texts)
{
    const std::optional<KernelE2ERowIdPlan> plan = PlanRowIdParts(connect, query.table);
    if (!plan) {
        return std::nullopt;
    }
    std::vector<KernelE2EPartEvents> results(plan->rowIds.size());
    const bool complete = ReadRowIdParts(*plan, connect, [&](Database& database, size_t part) {
        const auto arena = texts.NewArena();
        if (!ReadPart(query, window, database, plan->rowIds[part], readRow, *arena, results[part])) {
            return false;
        }
        results[part].Sort();
        return true;
    });
    if (!complete) {
        return std::nullopt;
    }
    return MergePartEvents(results);
}

}  // namespace Vorn::Module::Timeline
