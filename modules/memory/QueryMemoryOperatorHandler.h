#pragma once
// "Memory/view/operator": one page of a rank's operator memory blocks. Outside compare mode
// the memory database filters, orders and pages; in compare mode the handler pairs both sides'
// kept columns by name once (OperatorComparison, kept under both sides' files, generations,
// offsets and devices), filters and sorts the pairs on their differences for each request, keeps
// the shown pairs' ids and reads each page's rows by id:
//
//   compare A, A, B   baseline A, C   ->   (A, A) (A, -) (B, -) (-, C)
//   where "-" is the placeholder: no name, "NA" times, zeros.
// The shown, sorted pairs are kept under both sides and the filters and order (as numbers of the
// kept pairs, whose ids only a page's pairs look up), so that a later page or a repeat is a slice
// of them, and a new filter or order a pass and a sort of the kept pairs (its first page, where
// the keys alone settle it, a pass that picks the page's pairs, the sort run behind the answer
// for the pages after). A request reading a column the kept columns cannot give exactly is
// answered from both sides' key rows, read anew.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/KeptRows.h"
#include "common/ReadAhead.h"
#include "modules/memory/MemoryRequestHandler.h"
#include "modules/memory/OperatorComparison.h"
#include "modules/memory/OperatorPairing.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class QueryMemoryOperatorHandler : public MemoryRequestHandler {
public:
    QueryMemoryOperatorHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Keeps the pairs of the rank's compare mode, which every filter and order of it is cut
    // from, the rank as `project` means it; false when the rank or the baseline has no rows to
    // pair, or `stopped` ends it.
    static bool PrepareComparison(const ProjectName& project, const std::string& rankId,
                                  const std::atomic<bool>& stopped);
    // The pairs of a baseline or two, shared by every handler and the reads ahead of them.
    static KeptResults<OperatorComparison>& KeptPairings();

    // ---- Visible for testing ----

    // compare - baseline: figures rounded to three decimals, times as texts with three.
    static Protocol::MemoryOperator ComputeOperatorDiff(const Protocol::MemoryOperator& compare,
                                                        const Protocol::MemoryOperator& baseline);
    // The name, size and time-window conditions of compare mode.
    static bool IsComparisonShown(const Protocol::MemoryOperatorParams& params,
                                  const Protocol::MemoryOperatorComparison& row);
    // Bytes a kept list of pairs holds.
    static uint64_t KeptBytes(const std::vector<Protocol::MemoryOperatorComparison>& rows);

    using PairIds = OperatorPairIds;
    // The shown pairs in page order, from rows holding the id and the columns the filters and
    // the order read: the rows paired by name (names in byte order, read order within a name),
    // shown and ordered on their differences.
    static std::vector<PairIds> ShownPairIds(const Protocol::MemoryOperatorParams& params,
                                             std::vector<Protocol::MemoryOperator> compare,
                                             std::vector<Protocol::MemoryOperator> baseline);

private:
    // The shown pairs of one filter and order, in page order.
    struct ShownPairs {
        std::shared_ptr<const OperatorComparison> comparison;  // the pairs `order` numbers
        std::vector<uint32_t> order;
        std::vector<PairIds> ids;  // without a comparison: the pairs of both sides' key rows
    };
    // The first pairs of an order, up to a page's end, and how many it shows.
    struct FirstShownPairs {
        std::shared_ptr<const OperatorComparison> comparison;
        std::vector<uint32_t> pairs;
        size_t total = 0;
    };
    // A new order's page from the first pairs of the kept comparison alone, the whole order
    // then sorted behind the answer for the pages after it; nullopt where the page is cut from
    // the whole order (kept, or settled only by it).
    std::optional<std::vector<PairIds>> PageBeforeTheWholeOrder(const Protocol::MemoryOperatorParams& params,
                                                                VirtualMemoryDataBase& database,
                                                                const std::string& sidesKey, int64_t& total);
    // Queues the sort of the whole order kept under `key` unless one is queued or under way.
    void SortTheWholeOrderBehind(const Protocol::MemoryOperatorParams& params, uint64_t generation,
                                 const std::string& key, const std::shared_ptr<const OperatorComparison>& comparison);
    // The ids of the pairs of the page `params` asks for; `total` the count of shown pairs (0
    // for a page past the end).
    static std::vector<PairIds> PageOfShownPairs(const Protocol::MemoryOperatorParams& params,
                                                 const ShownPairs& shown, int64_t& total);

    bool QueryOperators(Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database,
                        Protocol::MemoryOperatorComparisonResponse& response) const;
    bool QueryCompareOperators(Protocol::MemoryOperatorParams params, VirtualMemoryDataBase& database,
                               std::vector<Protocol::MemoryOperator>& compare,
                               std::vector<Protocol::MemoryOperator>& baseline,
                               const VirtualMemoryDataBase::OperatorTableRead& compareRead,
                               const VirtualMemoryDataBase::OperatorTableRead& baselineRead) const;
    // The shown pairs of the comparison: from the kept pairs of both sides' kept columns, else
    // (a column the request reads is not exact) from both sides' key rows read at once; nullopt
    // (the error set) when a side cannot be read.
    std::optional<ShownPairs> BuildShownPairs(const Protocol::MemoryOperatorParams& params,
                                              VirtualMemoryDataBase& database, const std::string& sidesKey);
    std::optional<std::vector<PairIds>> BuildPairIdsFromKeyRows(const Protocol::MemoryOperatorParams& params,
                                                                VirtualMemoryDataBase& database) const;
    // The pairs of both sides' kept columns, read at once; null (the error set) when a side
    // cannot be read.
    std::shared_ptr<const OperatorComparison> KeptComparison(const Protocol::MemoryOperatorParams& params,
                                                             VirtualMemoryDataBase& database,
                                                             const std::string& sidesKey);
    // The full rows of a page of kept pairs, read by id from both sides.
    bool ReadPairs(const Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database,
                   const std::vector<PairIds>& page, std::vector<Protocol::MemoryOperatorComparison>& rows) const;
    // The key of both sides as the comparison reads them (each side's database, generation,
    // time offset and device); empty (the error set) when a side cannot be opened.
    std::string CompareSidesKey(const Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database) const;
    // The key of the compare rows `params` asks for, paging aside: the sides, filters and order.
    static std::string CompareKey(const Protocol::MemoryOperatorParams& params, const std::string& sidesKey);

    // A few filters and orders of one comparison, within the kept results' memory budget; the
    // pairs they number are counted where they are kept.
    static constexpr uint64_t KEPT_COMPARISONS = 4;
    KeptResults<ShownPairs> keptComparisons{KEPT_COMPARISONS, [](const ShownPairs& shown) {
                                                return shown.order.capacity() * sizeof(uint32_t) +
                                                       shown.ids.capacity() * sizeof(PairIds);
                                            }};
    // The pairs of a baseline or two, which every filter and order of them is cut from.
    static constexpr uint64_t KEPT_PAIRINGS = 2;
    // The first pages answered before their whole orders were kept, for their repeats.
    KeptResults<FirstShownPairs> keptFirstPairs{KEPT_COMPARISONS, [](const FirstShownPairs& first) {
                                                    return first.pairs.capacity() * sizeof(uint32_t);
                                                }};
    // The whole orders sorted behind their first pages, by the key they are kept under. Last:
    // the reads end before what they keep into goes.
    ReadAhead::KeyedReads<std::string> wholeOrders{ReadAhead::Scheduler::Shared()};
};

}  // namespace Vorn::Module::Memory
