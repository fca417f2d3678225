/*
 * Turns two sides of operator rows into the list of id pairs the compare page shows. Add strips
 * each row to its id, interned name and the few values the request needs; TakeShownPairIds then
 * ranks the names, groups each side's rows by rank, walks both groupings in step, and filters and
 * sorts the pairs. The constructor settles the order kind first, since it decides what KeyRead
 * asks for, what NarrowRow keeps and what OrderKey computes. The free filter functions work on
 * plain figures and do not depend on the pairing's own rows.
 */
#include "modules/memory/OperatorPairing.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

#include "common/NumberUtil.h"
#include "modules/memory/OperatorMemoryService.h"

namespace Vorn::Module::Memory {

namespace {

using Protocol::MemoryOperator;
using OrderKind = OperatorPairing::OrderKind;

constexpr const char PLACEHOLDER_TIME[] = "NA";
constexpr double NO_WINDOW = -1.0;

// A time text as a number; "NA" and other non-numbers read as 0.
double TimeOf(const std::string& text)
{
    return StringUtil::StringToFloat<double>(text);
}

bool InWindow(double time, double start, double end)
{
    return start <= time && time <= end;
}

// Allocated or released within the window.
bool TouchesWindow(const OperatorWindowTimes& times, double start, double end)
{
    return InWindow(times.allocation, start, end) || InWindow(times.release, start, end);
}

// Alive at some moment of the window; a release time of 0 means never released.
bool AliveInWindow(const OperatorWindowTimes& times, double start, double end)
{
    // With a window of 10 to 20, a row allocated at 5 and released at 8 is out, one released at 12
    // is in, and one with release 0 is in. A placeholder reads as 0 and 0, so it passes for any
    // window that ends at 0 or later.
    return (times.release == 0 || times.release >= start) && times.allocation <= end;
}

// Which member an order reads: `number` for NUMBER, `text` for TIME and RELEASE, neither for the
// other kinds. The default is the name order, which unknown keys fall back to.
struct OrderColumn {
    OrderKind kind = OrderKind::NAME;
    double MemoryOperator::*number = nullptr;
    std::string MemoryOperator::*text = nullptr;
};

// The difference's ordering of each sortable column; the diff leaves the stream and device
// empty, so those orders keep every pair tied.
const std::map<std::string, OrderColumn, std::less<>>& OrderColumns()
{
    static const std::map<std::string, OrderColumn, std::less<>> columns{
        {"name", {OrderKind::NAME}},
        {"size", {OrderKind::SIZE}},
        {"allocationTime", {OrderKind::TIME, nullptr, &MemoryOperator::allocationTime}},
        {"releaseTime", {OrderKind::RELEASE, nullptr, &MemoryOperator::releaseTime}},
        {"activeReleaseTime", {OrderKind::RELEASE, nullptr, &MemoryOperator::activeReleaseTime}},
        {"duration", {OrderKind::NUMBER, &MemoryOperator::duration}},
        {"activeDuration", {OrderKind::NUMBER, &MemoryOperator::activeDuration}},
        {"allocationTotalAllocated", {OrderKind::NUMBER, &MemoryOperator::allocationTotalAllocated}},
        {"allocationTotalReserved", {OrderKind::NUMBER, &MemoryOperator::allocationTotalReserved}},
        {"allocationTotalActive", {OrderKind::NUMBER, &MemoryOperator::allocationTotalActive}},
        {"releaseTotalAllocated", {OrderKind::NUMBER, &MemoryOperator::releaseTotalAllocated}},
        {"releaseTotalReserved", {OrderKind::NUMBER, &MemoryOperator::releaseTotalReserved}},
        {"releaseTotalActive", {OrderKind::NUMBER, &MemoryOperator::releaseTotalActive}},
        {"streamPtr", {OrderKind::CONSTANT}},
        {"deviceId", {OrderKind::CONSTANT}},
    };
    return columns;
}

}  // namespace

MemoryOperator PlaceholderOperator()
{
    MemoryOperator placeholder;
    placeholder.allocationTime = PLACEHOLDER_TIME;
    placeholder.releaseTime = PLACEHOLDER_TIME;
    placeholder.activeReleaseTime = PLACEHOLDER_TIME;
    return placeholder;
}

OperatorWindowTimes WindowTimesOf(const MemoryOperator& row)
{
    return {TimeOf(row.allocationTime), TimeOf(row.releaseTime)};
}

bool IsPairNameShown(const Protocol::MemoryOperatorParams& params, const std::string& name)
{
    return params.searchName.empty() || name.find(params.searchName) != std::string::npos;
}

bool ArePairFiguresShown(const Protocol::MemoryOperatorParams& params, double sizeDifference,
                         const OperatorWindowTimes& compare, const OperatorWindowTimes& baseline)
{
    // The int64 extremes stand for no limit and are tested before the cast to double. Both limits
    // are inclusive: a difference equal to minSize or maxSize stays.
    if (params.minSize != std::numeric_limits<int64_t>::min() && sizeDifference < static_cast<double>(params.minSize)) {
        return false;
    }
    if (params.maxSize != std::numeric_limits<int64_t>::max() && sizeDifference > static_cast<double>(params.maxSize)) {
        return false;
    }
    if (params.startTime == NO_WINDOW || params.endTime == NO_WINDOW) {
        return true;
    }
    if (params.isOnlyShowAllocatedOrReleasedWithinInterval) {
        // Both sides have to pass. A placeholder's times read as 0, so in this mode a window
        // starting above 0 drops every pair that lacks a side.
        return TouchesWindow(compare, params.startTime, params.endTime) &&
               TouchesWindow(baseline, params.startTime, params.endTime);
    }
    return AliveInWindow(compare, params.startTime, params.endTime) &&
           AliveInWindow(baseline, params.startTime, params.endTime);
}

OperatorPairing::OrderKind OperatorPairing::OrderKindOf(const std::string& orderBy)
{
    if (orderBy.empty()) {
        return OrderKind::NONE;
    }
    const auto& columns = OrderColumns();
    const auto found = columns.find(orderBy);
    return found == columns.end() ? OrderKind::NAME : found->second.kind;
}

OperatorPairing::OperatorPairing(const Protocol::MemoryOperatorParams& pairingParams) : params(pairingParams)
{
    if (params.orderBy.empty()) {
        return;
    }
    // A key the table does not know orders by name, as the whole rows' order does.
    const auto& columns = OrderColumns();
    const auto found = columns.find(params.orderBy);
    const OrderColumn column = found == columns.end() ? OrderColumn{} : found->second;
    orderKind = column.kind;
    orderNumber = column.number;
    orderText = column.text;
}

VirtualMemoryDataBase::OperatorKeyRead OperatorPairing::KeyRead() const
{
    VirtualMemoryDataBase::OperatorKeyRead read;
    read.windowTimes = HasWindow();
    read.orderKey = params.orderBy;
    // Name and size are fields of the key row in any case, so those orders ask for no extra value;
    // NONE and CONSTANT need none either.
    if (orderKind == OrderKind::NUMBER) {
        read.ordered = VirtualMemoryDataBase::OrderedValue::NUMBER;
    } else if (orderKind == OrderKind::TIME || orderKind == OrderKind::RELEASE) {
        read.ordered = VirtualMemoryDataBase::OrderedValue::TIME_TEXT;
    }
    return read;
}

// Has to agree with the window test in ArePairFiguresShown: NarrowRow leaves the times at 0 when
// this is false, and the filter must then not look at them.
bool OperatorPairing::HasWindow() const
{
    return params.startTime != NO_WINDOW && params.endTime != NO_WINDOW;
}

uint32_t OperatorPairing::InternName(std::string_view name)
{
    nameBuffer.assign(name);
    // Ids are dense and follow first appearance: "add", "mul", "add" give 0, 1, 0. The size of
    // `names` is the next free id because it grows only in step with the map.
    const auto [found, added] = nameIds.try_emplace(nameBuffer, static_cast<uint32_t>(names.size()));
    if (added) {
        // The pointer stays valid while the map grows, as rehashing an unordered_map does not move
        // its elements.
        names.push_back(&found->first);
    }
    return found->second;
}

VirtualMemoryDataBase::OperatorKeyRow OperatorPairing::KeyRowOf(const MemoryOperator& row) const
{
    VirtualMemoryDataBase::OperatorKeyRow key;
    // An empty id marks a row without a database row, such as the placeholder; a text that does
    // not start with a number makes stoll throw.
    key.id = row.id.empty() ? OperatorPairIds::NO_ROW : std::stoll(row.id);
    key.name = row.name;
    key.size = row.size;
    key.allocationTime = row.allocationTime;
    key.releaseTime = row.releaseTime;
    if (orderNumber != nullptr) {
        key.orderNumber = row.*orderNumber;
    }
    if (orderText != nullptr) {
        key.orderText = row.*orderText;
    }
    return key;
}

// Leaves `name` at 0 for Add to fill in. The placeholder passes through here without interning a
// name, so it adds no empty name to the ranking.
OperatorPairing::Row OperatorPairing::NarrowRow(const VirtualMemoryDataBase::OperatorKeyRow& row) const
{
    Row narrow;
    narrow.id = row.id;
    narrow.size = row.size;
    // Without a window the times are never looked at.
    if (HasWindow()) {
        narrow.times = {TimeOf(row.allocationTime), TimeOf(row.releaseTime)};
    }
    narrow.orderNumber = row.orderNumber;
    if (orderText != nullptr) {
        narrow.orderText = row.orderText;
    }
    return narrow;
}

void OperatorPairing::Add(CompareSide side, const VirtualMemoryDataBase::OperatorKeyRow& row)
{
    Row narrow = NarrowRow(row);
    narrow.name = InternName(row.name);
    (side == CompareSide::COMPARE ? compareRows : baselineRows).push_back(std::move(narrow));
}

void OperatorPairing::Add(CompareSide side, const MemoryOperator& row)
{
    Add(side, KeyRowOf(row));
}

// A counting sort, linear in rows and names. For rows of rank 1, 0, 1 the counts land one slot
// late as {0, 1, 2}, the running sum turns `starts` into {0, 1, 3}, and the result is {1, 0, 2}:
// rank 0 owns slot 0, rank 1 owns slots 1 and 2.
std::vector<uint32_t> OperatorPairing::GroupByName(const std::vector<Row>& rows,
                                                   const std::vector<uint32_t>& rankOfName,
                                                   std::vector<uint32_t>& starts)
{
    starts.assign(rankOfName.size() + 1, 0);
    for (const Row& row : rows) {
        ++starts[rankOfName[row.name] + 1];
    }
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    // A separate write cursor per rank, because the caller still needs `starts` unchanged.
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    std::vector<uint32_t> grouped(rows.size());
    for (uint32_t index = 0; index < rows.size(); ++index) {
        grouped[next[rankOfName[rows[index].name]]++] = index;
    }
    return grouped;
}

double OperatorPairing::OrderKey(const Row& compare, const Row& baseline, double sizeDifference,
                                 uint32_t nameRank) const
{
    switch (orderKind) {
        case OrderKind::NAME:
            // Ranks follow byte order, so comparing them orders the pairs as comparing the names
            // would, and pairs of one name tie.
            return static_cast<double>(nameRank);
        case OrderKind::SIZE:
            return sizeDifference;
        case OrderKind::NUMBER:
            return RoundedDifference(compare.orderNumber, baseline.orderNumber);
        case OrderKind::TIME:
            // The times are subtracted as texts and the result is read back as a number, so the
            // key comes from the text of the difference.
            return OperatorMemoryService::TimeSortNumber(SubtractTimes(compare.orderText, baseline.orderText));
        case OrderKind::RELEASE:
            return OperatorMemoryService::ReleaseSortNumber(SubtractTimes(compare.orderText, baseline.orderText));
        case OrderKind::NONE:
        case OrderKind::CONSTANT:
            break;
    }
    return 0;
}

void OperatorPairing::AddIfShown(const Row& compare, const Row& baseline, uint32_t nameRank,
                                 std::vector<Shown>& shown) const
{
    const double sizeDifference = RoundedDifference(compare.size, baseline.size);
    if (!ArePairFiguresShown(params, sizeDifference, compare.times, baseline.times)) {
        return;
    }
    shown.push_back({{compare.id, baseline.id}, OrderKey(compare, baseline, sizeDifference, nameRank)});
}

// Call it after the last Add: ranks come from all the names seen so far, and the rows are emptied
// here, so a second call without new rows returns nothing.
std::vector<OperatorPairIds> OperatorPairing::TakeShownPairIds()
{
    // Names in byte order: the rank of each name id.
    std::vector<uint32_t> byText(names.size());
    std::iota(byText.begin(), byText.end(), 0);
    // Interned names are distinct, so there are no ties whose order this sort could leave open.
    std::sort(byText.begin(), byText.end(), [this](uint32_t a, uint32_t b) { return *names[a] < *names[b]; });
    std::vector<uint32_t> rankOfName(names.size());
    std::vector<char> rankShown(names.size());
    for (uint32_t rank = 0; rank < byText.size(); ++rank) {
        rankOfName[byText[rank]] = rank;
        rankShown[rank] = IsPairNameShown(params, *names[byText[rank]]) ? 1 : 0;
    }
    std::vector<uint32_t> compareStarts;
    std::vector<uint32_t> baselineStarts;
    const std::vector<uint32_t> compareGroups = GroupByName(compareRows, rankOfName, compareStarts);
    const std::vector<uint32_t> baselineGroups = GroupByName(baselineRows, rankOfName, baselineStarts);

    const Row placeholder = NarrowRow(KeyRowOf(PlaceholderOperator()));
    std::vector<Shown> shown;
    for (uint32_t rank = 0; rank < rankShown.size(); ++rank) {
        if (rankShown[rank] == 0) {
            continue;
        }
        const uint32_t compareCount = compareStarts[rank + 1] - compareStarts[rank];
        const uint32_t baselineCount = baselineStarts[rank + 1] - baselineStarts[rank];
        // Three compare rows against one baseline row give (0, 0), (1, placeholder) and (2,
        // placeholder).
        for (uint32_t i = 0; i < std::max(compareCount, baselineCount); ++i) {
            const Row& compare = i < compareCount ? compareRows[compareGroups[compareStarts[rank] + i]] : placeholder;
            const Row& baseline =
                i < baselineCount ? baselineRows[baselineGroups[baselineStarts[rank] + i]] : placeholder;
            AddIfShown(compare, baseline, rank, shown);
        }
    }
    // `shown` holds ids and keys by value, so the rows can go before the sort.
    compareRows = {};
    baselineRows = {};
    // Without an order the pairs stay by name and read order. That sequence matters with an order
    // too: std::sort is not stable, so where ties land depends on how they came in.
    if (orderKind != OrderKind::NONE) {
        SortShownPairs(shown, params.order);
    }
    std::vector<OperatorPairIds> ids;
    ids.reserve(shown.size());
    for (const Shown& row : shown) {
        ids.push_back(row.ids);
    }
    return ids;
}

}  // namespace Vorn::Module::Memory
