#pragma once
// The compare pairing of "Memory/view/operator" on narrow rows. Each side's rows arrive one at
// a time; only the id, an interned name id and the values the filters and the order look at are
// kept. The pairs come out as ids in page order: names in byte order, rows in read order within
// a name, the i-th row of one side with the i-th of the other and the rest with the placeholder,
// then filtered and sorted on their differences exactly as whole rows would be.
//
//   OperatorPairing pairing(params);
//   read = pairing.KeyRead();                           // the columns the pairing looks at
//   pairing.Add(CompareSide::COMPARE, keyRow);          // for every row read, either side
//   std::vector<OperatorPairIds> ids = pairing.TakeShownPairIds();

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/memory/MemoryRequestHandler.h"
#include "modules/memory/VirtualMemoryDataBase.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

// The row ids of one pair; NO_ROW for the placeholder side.
struct OperatorPairIds {
    static constexpr int64_t NO_ROW = -1;
    int64_t compare = NO_ROW;
    int64_t baseline = NO_ROW;
};

// The side of a pair that one side lacks: no name, "NA" times, zeros.
Protocol::MemoryOperator PlaceholderOperator();

// The times of one side that the time window looks at, as numbers ("NA" reads as 0).
struct OperatorWindowTimes {
    double allocation = 0;
    double release = 0;
};
OperatorWindowTimes WindowTimesOf(const Protocol::MemoryOperator& row);

// The name condition of compare mode, on the pair's name.
bool IsPairNameShown(const Protocol::MemoryOperatorParams& params, const std::string& name);
// The size and time-window conditions of compare mode, on the size difference and both sides.
bool ArePairFiguresShown(const Protocol::MemoryOperatorParams& params, double sizeDifference,
                         const OperatorWindowTimes& compare, const OperatorWindowTimes& baseline);

// The shown pairs sorted on their `key` as the whole rows' comparator sorts their differences:
// equal keys compare false both ways, so the same sort on the same sequence leaves ties where
// the whole rows' std::sort leaves them.
template <typename Shown>
auto ShownPairLess(bool descending)
{
    return [descending](const Shown& left, const Shown& right) {
        return descending ? right.key < left.key : left.key < right.key;
    };
}
template <typename Shown>
void SortShownPairs(Shown* first, Shown* last, bool descending)
{
    std::sort(first, last, ShownPairLess<Shown>(descending));
}
template <typename Shown>
void SortShownPairs(std::vector<Shown>& shown, bool descending)
{
    SortShownPairs(shown.data(), shown.data() + shown.size(), descending);
}

class OperatorPairing {
public:
    // `params` outlives the pairing.
    explicit OperatorPairing(const Protocol::MemoryOperatorParams& params);

    // The key columns this pairing reads, without the visit.
    VirtualMemoryDataBase::OperatorKeyRead KeyRead() const;
    void Add(CompareSide side, const VirtualMemoryDataBase::OperatorKeyRow& row);
    // A whole row, of which only the key columns are looked at.
    void Add(CompareSide side, const Protocol::MemoryOperator& row);
    // The shown pairs in page order; the rows added are given up.
    std::vector<OperatorPairIds> TakeShownPairIds();

    // How the order reads a pair's difference.
    enum class OrderKind { NONE, NAME, SIZE, NUMBER, TIME, RELEASE, CONSTANT };
    // The kind of `orderBy` ("name" for a key the table does not know, NONE for none).
    static OrderKind OrderKindOf(const std::string& orderBy);

private:
    struct Row {
        int64_t id = OperatorPairIds::NO_ROW;
        uint32_t name = 0;
        double size = 0;
        OperatorWindowTimes times;
        double orderNumber = 0;  // the ordered column of a NUMBER order
        std::string orderText;   // the ordered time text of a TIME or RELEASE order
    };
    struct Shown {
        OperatorPairIds ids;
        double key = 0;
    };

    bool HasWindow() const;
    VirtualMemoryDataBase::OperatorKeyRow KeyRowOf(const Protocol::MemoryOperator& row) const;
    Row NarrowRow(const VirtualMemoryDataBase::OperatorKeyRow& row) const;
    uint32_t InternName(std::string_view name);
    // The row indexes of `rows` grouped by the rank of their name, read order kept within a
    // name; the group of rank r is [starts[r], starts[r + 1]).
    static std::vector<uint32_t> GroupByName(const std::vector<Row>& rows, const std::vector<uint32_t>& rankOfName,
                                             std::vector<uint32_t>& starts);
    // The pair's difference in the ordered column, as the whole rows' order compares it.
    double OrderKey(const Row& compare, const Row& baseline, double sizeDifference, uint32_t nameRank) const;
    void AddIfShown(const Row& compare, const Row& baseline, uint32_t nameRank, std::vector<Shown>& shown) const;

    const Protocol::MemoryOperatorParams& params;
    OrderKind orderKind = OrderKind::NONE;
    double Protocol::MemoryOperator::*orderNumber = nullptr;
    std::string Protocol::MemoryOperator::*orderText = nullptr;
    std::unordered_map<std::string, uint32_t> nameIds;
    std::vector<const std::string*> names;  // by name id, pointing into nameIds
    std::string nameBuffer;                 // the name looked up, kept to reuse its memory
    std::vector<Row> compareRows;
    std::vector<Row> baselineRows;
};

}  // namespace Vorn::Module::Memory
