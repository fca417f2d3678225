#pragma once
// The comparisons of a rank with its baseline kept for their pages, orders and repeats: the
// pairing of both sides' detail rows (per side its file, device and time base; the group and
// filters), each order of it, and the rows of each side that pairings share. Whatever changes the rows of any operator database moves
// OperatorRowsEpoch() on, which drops every kept comparison at its next use.
//
//   const uint64_t epoch = OperatorRowsEpoch();   // once per request, before anything is read
//   auto pairing = KeptComparisons::Instance().DetailPairings().GetOrBuild(epoch, key, true, build);

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/KeptRows.h"
#include "common/ReadAhead.h"
#include "modules/operator/DetailComparison.h"
#include "modules/operator/KeptPages.h"
#include "modules/operator/VirtualSummaryDataBase.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Operator {

// One order of a kept detail pairing: its pairs in page order, cut to the top K, and the
// level each side's list gives in that order.
struct DetailPairOrder {
    std::shared_ptr<const Summary::DetailPairing> pairing;
    // The pairs as the sides list their rows in this order, where that moves them; empty:
    // the pairing's own.
    std::vector<Summary::DetailPairing::Pair> listed;
    std::vector<uint32_t> pairs;  // in page order, by place in Pairs()
    Summary::DetailListLevel compareLevel = Summary::DetailListLevel::UNCHANGED;
    Summary::DetailListLevel baselineLevel = Summary::DetailListLevel::UNCHANGED;

    const std::vector<Summary::DetailPairing::Pair>& Pairs() const
    {
        return listed.empty() ? pairing->Pairs() : listed;
    }
};

// The matched statistic rows of both sides, in match-key order with their differences.
// Where a side whose list follows the request's order has two rows of one match key (the later
// one is compared), the rows depend on the order: such a match is kept with its order.
struct StatisticMatch {
    std::vector<Protocol::OperatorStatisticCmpInfoRes> rows;
    bool orderMatters = false;
};

// One order of a kept statistic match: its rows in page order, cut to the top N.
struct StatisticMatchOrder {
    std::shared_ptr<const StatisticMatch> match;
    std::vector<size_t> rows;
};

class KeptComparisons {
public:
    static KeptComparisons& Instance();

    KeptComparisons(const KeptComparisons&) = delete;
    KeptComparisons& operator=(const KeptComparisons&) = delete;

    KeptResults<Summary::DetailPairing>& DetailPairings() { return detailPairings_; }
    // The rows of one side, as the pairings of its file read them (read ahead before any
    // baseline is set, shared by the pairings built from them).
    KeptResults<Summary::DetailPairSide>& DetailSides() { return detailSides_; }
    KeptResults<DetailPairOrder>& DetailOrders() { return detailOrders_; }
    // The whole orders sorted behind the first pages picked alone, by the key they are kept under.
    ReadAhead::KeyedReads<std::string>& WholeDetailOrders() { return wholeDetailOrders_; }
    KeptResults<StatisticMatch>& StatisticMatches() { return statisticMatches_; }
    KeptResults<StatisticMatchOrder>& StatisticOrders() { return statisticOrders_; }

    // What one side's rows depend on: its file, device and what else the database reads them by.
    static std::string SideKey(Summary::VirtualSummaryDataBase& database,
                               const Protocol::OperatorStatisticReqParams& params);
    // The query of a comparison, paging, order and top K aside: its kind ("details"), the
    // group and the filters.
    static std::string QueryKey(const char* kind, const Protocol::OperatorStatisticReqParams& params);

private:
    KeptComparisons() = default;

    static uint64_t KeptBytes(const StatisticMatch& match);

    // A few comparisons and orders, within the kept results' memory budget.
    static constexpr uint64_t KEPT_PAIRINGS = 4;
    static constexpr uint64_t KEPT_ORDERS = 8;

    KeptResults<Summary::DetailPairing> detailPairings_{
        KEPT_PAIRINGS, [](const Summary::DetailPairing& pairing) { return pairing.Bytes(); }};
    KeptResults<Summary::DetailPairSide> detailSides_{
        KEPT_PAIRINGS, [](const Summary::DetailPairSide& side) { return side.Bytes(); }};
    KeptResults<StatisticMatch> statisticMatches_{KEPT_PAIRINGS, [](const StatisticMatch& match) {
        return KeptBytes(match);
    }};
    KeptResults<StatisticMatchOrder> statisticOrders_{
        KEPT_ORDERS, [](const StatisticMatchOrder& order) { return order.rows.capacity() * sizeof(size_t); }};
    KeptResults<DetailPairOrder> detailOrders_{KEPT_ORDERS, [](const DetailPairOrder& order) {
        return order.pairs.capacity() * sizeof(uint32_t) + order.listed.capacity() * sizeof(Summary::DetailPairing::Pair);
    }};
    // Last: the sorts end before the orders they keep into go.
    ReadAhead::KeyedReads<std::string> wholeDetailOrders_{ReadAhead::Scheduler::Shared()};
};

}  // namespace Vorn::Module::Operator
