#pragma once
// The pairs of one comparison of "Memory/view/operator", made once from both sides' kept
// columns: names in byte order, rows in read order within a name, the i-th row of one side with
// the i-th of the other and the rest with the placeholder. A request's filters and order are
// then one pass over the pairs and one sort, with the same differences, comparisons and sort as
// the pairing of key rows (OperatorPairing), so the shown pairs come out in the same order:
//
//   OperatorComparison comparison(compareColumns, baselineColumns);   // kept per both sides
//   comparison.ShownPairIds(params)   // nullopt: a column the request needs is not exact

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/memory/OperatorColumns.h"
#include "modules/memory/OperatorPairing.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class OperatorComparison {
public:
    using Columns = std::shared_ptr<const OperatorColumnTable>;

    // A null side has no rows.
    OperatorComparison(Columns compare, Columns baseline);

    // The shown pairs in page order; nullopt when a column the request's filters or order read
    // is not exact on a side.
    std::optional<std::vector<OperatorPairIds>> ShownPairIds(const Protocol::MemoryOperatorParams& params) const;
    size_t Pairs() const { return pairs.size(); }
    uint64_t Bytes() const;

private:
    static constexpr uint32_t NO_ROW = UINT32_MAX;
    // A pair and the difference of its two sides in every number column, worked out once: a
    // request then reads the pairs one after the other, not both sides' rows.
    struct Pair {
        uint32_t compare = NO_ROW;
        uint32_t baseline = NO_ROW;
        uint32_t nameRank = 0;
        std::array<double, OperatorColumnTable::NUMBERS> differences{};
    };

    // Whether every column the request reads is exact on both sides.
    bool Reads(const Protocol::MemoryOperatorParams& params, OperatorPairing::OrderKind kind) const;
    // The times of one side of a pair that the window reads; the placeholder's are 0.
    OperatorWindowTimes WindowTimes(const Columns& side, uint32_t row) const;

    Columns compare;
    Columns baseline;
    std::vector<std::string> names;  // by rank: every name of both sides in byte order
    std::vector<Pair> pairs;
};

}  // namespace Vorn::Module::Memory
