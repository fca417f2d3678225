#pragma once
// The pairs of one comparison of "Memory/view/operator", made once from both sides' kept
// columns: names in byte order, rows in read order within a name, the i-th row of one side with
// the i-th of the other and the rest with the placeholder. A request's filters and order are
// then one pass over the pairs and one sort, with the same differences, comparisons and sort as
// the pairing of key rows (OperatorPairing), so the shown pairs come out in the same order:
//
//   OperatorComparison comparison(compareColumns, baselineColumns);   // kept per both sides
//   comparison.ShownPairs(params)     // pair numbers in page order; nullopt: a column the
//                                     // request needs is not exact
//   comparison.FirstShownPairs(params, 10)  // the first 10 of them alone, where their keys settle them
//   comparison.IdsOf(pair)            // the row ids of one pair, for the page shown

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

    // The numbers of the shown pairs in page order; nullopt when a column the request's
    // filters or order read is not exact on a side. Only the pairs' numbers are sorted: a new
    // order gathers the row ids of the page it shows alone.
    std::optional<std::vector<uint32_t>> ShownPairs(const Protocol::MemoryOperatorParams& params) const;
    // The first `wanted` shown pairs in page order, and how many are shown. Where the order's
    // keys settle those pairs whatever a sort does with ties (each below the next, the last below
    // the rest) they are selected alone; else `pairs` holds every shown pair, as ShownPairs.
    struct FirstPairs {
        std::vector<uint32_t> pairs;
        size_t total = 0;
    };
    std::optional<FirstPairs> FirstShownPairs(const Protocol::MemoryOperatorParams& params, size_t wanted) const;
    // The row ids of pair `pair` (a number below Pairs()).
    OperatorPairIds IdsOf(uint32_t pair) const;
    // The row ids of the shown pairs in page order (ShownPairs with IdsOf).
    std::optional<std::vector<OperatorPairIds>> ShownPairIds(const Protocol::MemoryOperatorParams& params) const;
    // Works out the differences of every column no request has read yet, one column after the
    // other, making room for requests between them; ends early once `stopped`.
    void MakeEveryDifference(const std::atomic<bool>& stopped) const;
    size_t Pairs() const { return pairs.size(); }
    uint64_t Bytes() const;

    // A pair's side without a row.
    static constexpr uint32_t NO_ROW = UINT32_MAX;

private:
    // The rows of a pair, by their place in each side's columns.
    struct Pair {
        uint32_t compare = NO_ROW;
        uint32_t baseline = NO_ROW;
        uint32_t nameRank = 0;
    };
    // The difference of the two sides of every pair in one number column, worked out at the
    // first request that reads it and kept column by column: a request's filters and order read
    // one or two of them from end to end, and the first page waits for those alone.
    using Differences = std::vector<double>;
    struct KeptDifferences {
        std::array<std::once_flag, OperatorColumnTable::NUMBERS> made;
        std::array<Differences, OperatorColumnTable::NUMBERS> columns;
    };

    // A shown pair with the key its order sorts it on.
    struct Shown {
        double key;
        uint32_t pair;
    };
    // The shown pairs of a request in pair order, with their keys.
    struct ShownKeys {
        OperatorPairing::OrderKind kind = OperatorPairing::OrderKind::NONE;
        size_t count = 0;
        std::unique_ptr<Shown[]> pairs;
    };

    // nullopt: a column the request reads is not exact.
    std::optional<ShownKeys> GatherShown(const Protocol::MemoryOperatorParams& params) const;
    // Every shown pair in page order; sorts `shown` in place.
    static std::vector<uint32_t> SortedPairs(ShownKeys& shown, bool descending);
    // The first `wanted` pairs in page order, when the keys settle them; `shown` left as it is.
    static std::optional<std::vector<uint32_t>> SettledFirstPairs(const ShownKeys& shown, size_t wanted,
                                                                  bool descending);
    // Whether every column the request reads is exact on both sides.
    bool Reads(const Protocol::MemoryOperatorParams& params, OperatorPairing::OrderKind kind) const;
    // The times of one side of a pair that the window reads; the placeholder's are 0.
    OperatorWindowTimes WindowTimes(const Columns& side, uint32_t row) const;
    // The differences of number column `column`, worked out once.
    const Differences& DifferencesOf(size_t column) const;

    Columns compare;
    Columns baseline;
    std::vector<std::string> names;  // by rank: every name of both sides in byte order
    std::vector<Pair> pairs;
    // Behind a pointer: the comparison moves into where it is kept, its once flags do not.
    std::unique_ptr<KeptDifferences> differences = std::make_unique<KeptDifferences>();
};

}  // namespace Vorn::Module::Memory
