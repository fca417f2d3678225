#include "modules/memory/OperatorComparison.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "common/ReadAhead.h"
#include "common/WorkerThreads.h"
#include "modules/memory/MemoryRequestHandler.h"

namespace Vorn::Module::Memory {

namespace {

using OrderKind = OperatorPairing::OrderKind;

constexpr double NO_WINDOW = -1.0;
constexpr size_t MAX_WORKERS = 8;
constexpr size_t SIZE_COLUMN = 0;
static_assert(OPERATOR_NUMBER_KEYS[SIZE_COLUMN] == "size");

// The texts a side's name ids stand for, as the comparison reads names: NULL as the empty name.
const std::vector<std::string>& NameTexts(const OperatorComparison::Columns& side)
{
    static const std::vector<std::string> none;
    return side == nullptr ? none : side->names.texts;
}

// The side's name ids in the byte order of their texts: its kept ranks read backwards, or a
// sort where the side kept none.
std::vector<uint32_t> IdsInByteOrder(const OperatorComparison::Columns& side)
{
    const std::vector<std::string>& texts = NameTexts(side);
    std::vector<uint32_t> ids(texts.size());
    if (side != nullptr && side->names.ranks.size() == texts.size()) {
        for (uint32_t id = 0; id < ids.size(); ++id) {
            ids[side->names.ranks[id]] = id;
        }
        return ids;
    }
    std::iota(ids.begin(), ids.end(), uint32_t{0});
    std::stable_sort(ids.begin(), ids.end(), [&texts](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
    return ids;
}

// Every name of both sides in byte order, each once, and the rank among them of each side's
// name ids: the two sides' names merged, each side already in order.
std::vector<std::string> MergeNames(const OperatorComparison::Columns& left, const OperatorComparison::Columns& right,
                                    std::vector<uint32_t>& leftRanks, std::vector<uint32_t>& rightRanks)
{
    const std::vector<std::string>& leftTexts = NameTexts(left);
    const std::vector<std::string>& rightTexts = NameTexts(right);
    const std::vector<uint32_t> leftIds = IdsInByteOrder(left);
    const std::vector<uint32_t> rightIds = IdsInByteOrder(right);
    leftRanks.assign(leftIds.size(), 0);
    rightRanks.assign(rightIds.size(), 0);
    std::vector<std::string> merged;
    size_t l = 0;
    size_t r = 0;
    while (l < leftIds.size() || r < rightIds.size()) {
        const bool fromLeft =
            r == rightIds.size() || (l < leftIds.size() && !(rightTexts[rightIds[r]] < leftTexts[leftIds[l]]));
        const std::string& text = fromLeft ? leftTexts[leftIds[l]] : rightTexts[rightIds[r]];
        if (merged.empty() || merged.back() != text) {
            merged.push_back(text);
        }
        const auto rank = static_cast<uint32_t>(merged.size() - 1);
        if (fromLeft) {
            leftRanks[leftIds[l++]] = rank;
        } else {
            rightRanks[rightIds[r++]] = rank;
        }
    }
    return merged;
}

// The side's rows grouped by the rank of their name, read order kept within a name; the group
// of rank r is [starts[r], starts[r + 1]).
std::vector<uint32_t> GroupByRank(const OperatorComparison::Columns& side, const std::vector<uint32_t>& rankOfId,
                                  size_t rankCount, std::vector<uint32_t>& starts)
{
    starts.assign(rankCount + 1, 0);
    if (side == nullptr) {
        return {};
    }
    const std::vector<uint32_t>& ids = side->names.ids;
    for (const uint32_t id : ids) {
        ++starts[rankOfId[id] + 1];
    }
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    std::vector<uint32_t> grouped(ids.size());
    for (uint32_t row = 0; row < ids.size(); ++row) {
        grouped[next[rankOfId[ids[row]]]++] = row;
    }
    return grouped;
}

// Where a side's row stands among its parts; no part for the placeholder side.
struct RowPlace {
    uint32_t part = NO_PART;
    uint32_t row = 0;
    static constexpr uint32_t NO_PART = UINT32_MAX;
};

RowPlace PlaceOf(const OperatorComparison::Columns& side, uint32_t row)
{
    if (row == OperatorComparison::NO_ROW) {
        return {};
    }
    const auto [part, inner] = side->PartOf(row);
    return {static_cast<uint32_t>(part), static_cast<uint32_t>(inner)};
}

// The number a comparison reads of column `column` at `place`: the placeholder's zeros (no
// name, "NA" times) for no row.
double CompareNumberAt(const OperatorComparison::Columns& side, RowPlace place, size_t column)
{
    if (place.part == RowPlace::NO_PART) {
        return 0;
    }
    return OperatorColumnTable::CompareNumber(column, side->numberParts[place.part][column].At(place.row));
}

bool HasWindow(const Protocol::MemoryOperatorParams& params)
{
    return params.startTime != NO_WINDOW && params.endTime != NO_WINDOW;
}

bool HasSizeBounds(const Protocol::MemoryOperatorParams& params)
{
    return params.minSize != std::numeric_limits<int64_t>::min() ||
           params.maxSize != std::numeric_limits<int64_t>::max();
}

}  // namespace

OperatorComparison::OperatorComparison(Columns compareSide, Columns baselineSide)
    : compare(std::move(compareSide)), baseline(std::move(baselineSide))
{
    std::vector<uint32_t> compareRanks;
    std::vector<uint32_t> baselineRanks;
    names = MergeNames(compare, baseline, compareRanks, baselineRanks);
    std::vector<uint32_t> compareStarts;
    std::vector<uint32_t> baselineStarts;
    const std::vector<uint32_t> compareRows = GroupByRank(compare, compareRanks, names.size(), compareStarts);
    const std::vector<uint32_t> baselineRows = GroupByRank(baseline, baselineRanks, names.size(), baselineStarts);
    pairs.reserve(std::max(compareRows.size(), baselineRows.size()));
    for (uint32_t rank = 0; rank < names.size(); ++rank) {
        const uint32_t compareCount = compareStarts[rank + 1] - compareStarts[rank];
        const uint32_t baselineCount = baselineStarts[rank + 1] - baselineStarts[rank];
        for (uint32_t i = 0; i < std::max(compareCount, baselineCount); ++i) {
            Pair& pair = pairs.emplace_back();
            pair.compare = i < compareCount ? compareRows[compareStarts[rank] + i] : NO_ROW;
            pair.baseline = i < baselineCount ? baselineRows[baselineStarts[rank] + i] : NO_ROW;
            pair.nameRank = rank;
        }
    }
    // The sizes at once: the first compare page is ordered by them, the size bounds read them.
    DifferencesOf(SIZE_COLUMN);
}

const OperatorComparison::Differences& OperatorComparison::DifferencesOf(size_t column) const
{
    std::call_once(differences->made[column], [this, column] {
        Differences& made = differences->columns[column];
        made.resize(pairs.size());
        // In blocks side by side: each pair reads two rows far apart.
        constexpr size_t BLOCK = 16384;
        ForEachIndex((pairs.size() + BLOCK - 1) / BLOCK, WorkerThreadCount(MAX_WORKERS), [&](size_t block) {
            const size_t last = std::min(pairs.size(), (block + 1) * BLOCK);
            for (size_t at = block * BLOCK; at < last; ++at) {
                // A time's difference as its three-decimal text reads: the rounded difference.
                made[at] = RoundedDifference(CompareNumberAt(compare, PlaceOf(compare, pairs[at].compare), column),
                                             CompareNumberAt(baseline, PlaceOf(baseline, pairs[at].baseline), column));
            }
        });
    });
    return differences->columns[column];
}

void OperatorComparison::MakeEveryDifference(const std::atomic<bool>& stopped) const
{
    for (size_t column = 0; column < OperatorColumnTable::NUMBERS && !stopped.load(); ++column) {
        ReadAhead::YieldPoint();
        DifferencesOf(column);
    }
}

uint64_t OperatorComparison::Bytes() const
{
    // Every column of differences counted, made or not: they are made after the comparison is kept.
    uint64_t bytes = pairs.capacity() * sizeof(Pair) + names.capacity() * sizeof(std::string) +
                     pairs.size() * OperatorColumnTable::NUMBERS * sizeof(double);
    for (const std::string& name : names) {
        bytes += name.capacity() > sizeof(std::string) - 1 ? name.capacity() + 1 : 0;
    }
    return bytes;
}

bool OperatorComparison::Reads(const Protocol::MemoryOperatorParams& params, OrderKind kind) const
{
    std::vector<std::string_view> keys;
    if (HasSizeBounds(params) || kind == OrderKind::SIZE) {
        keys.emplace_back("size");
    }
    if (HasWindow(params)) {
        keys.insert(keys.end(), {"allocationTime", "releaseTime"});
    }
    if (kind == OrderKind::NUMBER || kind == OrderKind::TIME || kind == OrderKind::RELEASE) {
        keys.emplace_back(params.orderBy);
    }
    for (const Columns* side : {&compare, &baseline}) {
        if (*side == nullptr) {
            continue;
        }
        for (const std::string_view key : keys) {
            const auto index = OperatorNumberIndex(key);
            if (!index || !(*side)->exact[*index] || !(*side)->comparable[*index]) {
                return false;
            }
        }
    }
    return true;
}

OperatorWindowTimes OperatorComparison::WindowTimes(const Columns& side, uint32_t row) const
{
    if (row == NO_ROW) {
        return {};
    }
    constexpr size_t ALLOCATION = 1;
    constexpr size_t RELEASE = 2;
    const RowPlace place = PlaceOf(side, row);
    return {CompareNumberAt(side, place, ALLOCATION), CompareNumberAt(side, place, RELEASE)};
}

std::optional<OperatorComparison::ShownKeys> OperatorComparison::GatherShown(
    const Protocol::MemoryOperatorParams& params) const
{
    const OrderKind kind = OperatorPairing::OrderKindOf(params.orderBy);
    if (!Reads(params, kind)) {
        return std::nullopt;
    }
    std::vector<char> rankShown(names.size());
    for (size_t rank = 0; rank < names.size(); ++rank) {
        rankShown[rank] = IsPairNameShown(params, names[rank]) ? 1 : 0;
    }
    const bool window = HasWindow(params);
    const bool differenceOrder = kind == OrderKind::NUMBER || kind == OrderKind::TIME || kind == OrderKind::RELEASE;
    const Differences& sizes = DifferencesOf(SIZE_COLUMN);
    const Differences* keys = nullptr;
    if (kind == OrderKind::SIZE) {
        keys = &sizes;
    } else if (differenceOrder) {
        keys = &DifferencesOf(OperatorNumberIndex(params.orderBy).value_or(SIZE_COLUMN));
    }
    const auto isShown = [&](uint32_t index) {
        const Pair& pair = pairs[index];
        if (rankShown[pair.nameRank] == 0) {
            return false;
        }
        const OperatorWindowTimes left = window ? WindowTimes(compare, pair.compare) : OperatorWindowTimes{};
        const OperatorWindowTimes right = window ? WindowTimes(baseline, pair.baseline) : OperatorWindowTimes{};
        return ArePairFiguresShown(params, sizes[index], left, right);
    };
    const auto keyOf = [&](uint32_t index) {
        if (kind == OrderKind::NAME) {
            return static_cast<double>(pairs[index].nameRank);
        }
        return keys == nullptr ? 0.0 : (*keys)[index];
    };
    // The pairs looked at in parts side by side: each part marks and counts its shown pairs,
    // then writes them from where the parts before it end, so they stand as one pass in order
    // puts them.
    std::vector<size_t> starts(WorkerPartCount(pairs.size()) + 1, 0);
    const auto marks = std::make_unique_for_overwrite<bool[]>(pairs.size());
    ForEachPart(pairs.size(), [&](size_t part, size_t first, size_t last) {
        size_t shownHere = 0;
        for (size_t index = first; index < last; ++index) {
            marks[index] = isShown(static_cast<uint32_t>(index));
            shownHere += marks[index] ? 1 : 0;
        }
        starts[part + 1] = shownHere;
    });
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    ShownKeys shown{kind, starts.back(), nullptr};
    // Not filled first: every place is written once, by the part it belongs to.
    shown.pairs = std::make_unique_for_overwrite<Shown[]>(shown.count);
    ForEachPart(pairs.size(), [&](size_t part, size_t first, size_t last) {
        size_t at = starts[part];
        for (size_t index = first; index < last; ++index) {
            if (marks[index]) {
                shown.pairs[at++] = {keyOf(static_cast<uint32_t>(index)), static_cast<uint32_t>(index)};
            }
        }
    });
    return shown;
}

std::vector<uint32_t> OperatorComparison::SortedPairs(ShownKeys& shown, bool descending)
{
    // The pairing's sort on the same sequence and keys: ties land where they land there.
    if (shown.kind != OrderKind::NONE) {
        SortShownPairs(shown.pairs.get(), shown.pairs.get() + shown.count, descending);
    }
    std::vector<uint32_t> order(shown.count);
    ForEachPart(shown.count, [&](size_t /*part*/, size_t first, size_t last) {
        for (size_t at = first; at < last; ++at) {
            order[at] = shown.pairs[at].pair;
        }
    });
    return order;
}

std::optional<std::vector<uint32_t>> OperatorComparison::SettledFirstPairs(const ShownKeys& shown, size_t wanted,
                                                                          bool descending)
{
    const bool keyOrder = shown.kind == OrderKind::SIZE || shown.kind == OrderKind::NUMBER ||
                          shown.kind == OrderKind::TIME || shown.kind == OrderKind::RELEASE;
    // Below a quarter of the pairs the selection is well worth a pass.
    if (!keyOrder || wanted == 0 || wanted >= shown.count / 4) {
        return std::nullopt;
    }
    const auto less = ShownPairLess<Shown>(descending);
    // The first wanted + 1 keys of each part, as a heap with the last of them on top; a key
    // that is no number settles nothing.
    const size_t kept = wanted + 1;
    std::vector<std::vector<Shown>> firsts(WorkerPartCount(shown.count));
    std::atomic<bool> noNumber{false};
    ForEachPart(shown.count, [&](size_t part, size_t first, size_t last) {
        std::vector<Shown>& heap = firsts[part];
        heap.reserve(kept);
        for (size_t at = first; at < last; ++at) {
            const Shown& one = shown.pairs[at];
            if (std::isnan(one.key)) {
                noNumber = true;
                return;
            }
            if (heap.size() < kept) {
                heap.push_back(one);
                std::push_heap(heap.begin(), heap.end(), less);
            } else if (less(one, heap.front())) {
                std::pop_heap(heap.begin(), heap.end(), less);
                heap.back() = one;
                std::push_heap(heap.begin(), heap.end(), less);
            }
        }
    });
    if (noNumber) {
        return std::nullopt;
    }
    std::vector<Shown> first;
    for (const std::vector<Shown>& heap : firsts) {
        first.insert(first.end(), heap.begin(), heap.end());
    }
    std::sort(first.begin(), first.end(), less);
    // Each of the first keys below the next one, the last below every key after it: then every
    // sort leaves these pairs here, whatever it does with ties further on.
    for (size_t at = 1; at <= wanted; ++at) {
        if (!less(first[at - 1], first[at])) {
            return std::nullopt;
        }
    }
    std::vector<uint32_t> pairsFirst(wanted);
    for (size_t at = 0; at < wanted; ++at) {
        pairsFirst[at] = first[at].pair;
    }
    return pairsFirst;
}

std::optional<std::vector<uint32_t>> OperatorComparison::ShownPairs(const Protocol::MemoryOperatorParams& params) const
{
    auto shown = GatherShown(params);
    if (!shown) {
        return std::nullopt;
    }
    return SortedPairs(*shown, params.order);
}

std::optional<OperatorComparison::FirstPairs> OperatorComparison::FirstShownPairs(
    const Protocol::MemoryOperatorParams& params, size_t wanted) const
{
    auto shown = GatherShown(params);
    if (!shown) {
        return std::nullopt;
    }
    if (auto first = SettledFirstPairs(*shown, wanted, params.order)) {
        return FirstPairs{std::move(*first), shown->count};
    }
    const size_t count = shown->count;
    return FirstPairs{SortedPairs(*shown, params.order), count};
}

OperatorPairIds OperatorComparison::IdsOf(uint32_t pair) const
{
    const Pair& rows = pairs[pair];
    return {rows.compare == NO_ROW ? OperatorPairIds::NO_ROW : compare->ids[rows.compare],
            rows.baseline == NO_ROW ? OperatorPairIds::NO_ROW : baseline->ids[rows.baseline]};
}

std::optional<std::vector<OperatorPairIds>> OperatorComparison::ShownPairIds(
    const Protocol::MemoryOperatorParams& params) const
{
    const auto order = ShownPairs(params);
    if (!order) {
        return std::nullopt;
    }
    std::vector<OperatorPairIds> ids;
    ids.reserve(order->size());
    for (const uint32_t pair : *order) {
        ids.push_back(IdsOf(pair));
    }
    return ids;
}

}  // namespace Vorn::Module::Memory
