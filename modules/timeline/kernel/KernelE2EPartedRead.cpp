#include "modules/timeline/kernel/KernelE2EPartedRead.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <tuple>
#include <utility>

#include "database/SqliteStatement.h"
#include "modules/timeline/kernel/KernelE2EParallel.h"

namespace Vorn::Module::Timeline {

namespace {

struct SortKey {
    int64_t first = 0;
    int64_t second = 0;
    bool thirdIsNull = false;
    int64_t third = 0;

    bool operator<(const SortKey& other) const
    {
        // NULL sorts before every integer, as in SQLite.
        return std::tie(first, second, other.thirdIsNull, third) <
               std::tie(other.first, other.second, thirdIsNull, other.third);
    }
};

struct PartRows {
    std::vector<KernelE2EStageEvent> events;
    std::vector<SortKey> keys;
};

struct RowIdRange {
    int64_t first = 0;
    int64_t last = 0;
};

std::optional<RowIdRange> ReadRowIdRange(Database& database, const std::string& table)
{
    auto statement = database.CreatePreparedStatement("SELECT min(ROWID) AS first, max(ROWID) AS last FROM " + table);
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
              const RowIdRange& rowIds, const KernelE2ERowReader& readRow, PartRows& rows)
{
    const std::string sql = query.select + (window.IsOpen() ? "WHERE " : query.windowCondition) +
                            query.rowIdCondition + query.condition;
    auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        return false;
    }
    if (!window.IsOpen()) {
        statement->BindUint64(statement->TakeNextParamIndex(), window.startNs);
        statement->BindUint64(statement->TakeNextParamIndex(), window.endNs);
    }
    statement->BindInt64(statement->TakeNextParamIndex(), rowIds.first);
    statement->BindInt64(statement->TakeNextParamIndex(), rowIds.last);
    auto result = statement->ExecuteQuery();
    if (!result) {
        return false;
    }
    while (result->Next()) {
        if (result->GetInt64("plainOrder") != 1) {
            return false;
        }
        std::optional<KernelE2EStageEvent> event = readRow(*result);
        if (!event) {
            continue;
        }
        SortKey key;
        key.first = result->GetInt64("sortKey1");
        key.second = result->GetInt64("sortKey2");
        key.thirdIsNull = result->IsNull("sortKey3");
        key.third = key.thirdIsNull ? 0 : result->GetInt64("sortKey3");
        rows.events.push_back(std::move(*event));
        rows.keys.push_back(key);
    }
    // A step that ended in an error is not the end of the rows.
    return result->GetResultCode() == SQLITE_DONE;
}

}  // namespace

std::optional<std::vector<KernelE2EStageEvent>> ReadInRowIdParts(const KernelE2EPartedQuery& query,
                                                                 const KernelE2EQueryWindow& window,
                                                                 const KernelE2EConnect& connect,
                                                                 const KernelE2ERowReader& readRow)
{
    const auto first = connect();
    if (!first) {
        return std::nullopt;
    }
    const auto range = ReadRowIdRange(*first, query.table);
    if (!range) {
        return std::nullopt;
    }
    const uint64_t span = static_cast<uint64_t>(range->last) - static_cast<uint64_t>(range->first);
    const size_t parts = std::clamp<size_t>(span / KERNEL_E2E_MIN_PART_ROW_IDS, 1, KERNEL_E2E_MAX_PARTS);
    std::vector<PartRows> results(parts);
    std::atomic<bool> complete{true};
    KernelE2EParallel::ForEachPart(
        parts,
        [&](size_t, size_t begin, size_t end) {
            for (size_t part = begin; part < end && complete; ++part) {
                const auto database = part == 0 ? first : connect();
                if (!database ||
                    !ReadPart(query, window, *database, PartOf(*range, part, parts), readRow, results[part])) {
                    complete = false;
                }
            }
        },
        1);
    if (!complete) {
        return std::nullopt;
    }
    // Parts joined in row-id order, then a stable sort: ties keep that order.
    PartRows all;
    for (PartRows& part : results) {
        if (all.events.empty()) {
            all = std::move(part);
            continue;
        }
        std::move(part.events.begin(), part.events.end(), std::back_inserter(all.events));
        all.keys.insert(all.keys.end(), part.keys.begin(), part.keys.end());
        std::vector<KernelE2EStageEvent>().swap(part.events);
    }
    std::vector<uint32_t> order(all.events.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<uint32_t>(i);
    }
    std::stable_sort(order.begin(), order.end(), [&all](uint32_t a, uint32_t b) { return all.keys[a] < all.keys[b]; });
    std::vector<KernelE2EStageEvent> events;
    events.reserve(order.size());
    for (const uint32_t position : order) {
        events.push_back(std::move(all.events[position]));
    }
    return events;
}

}  // namespace Vorn::Module::Timeline
