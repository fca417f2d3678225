#pragma once
// "operator/details": one page of single kernel executions of a rank, or, with "isCompare",
// the rows of the rank and of the configured baseline paired by name (the k-th execution of
// a name with the k-th), their difference rows sorted, cut to the top K and paged.
//   durations 12.5 and 10 -> "2.500"; "NA" against 3 -> "NA->3"; type "Add" against "" -> "Add->"
// The pairing of both sides is built once from narrow reads of them (DetailComparison.h) and
// kept with each of its orders (KeptComparisons.h): a page reads only its own rows.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/operator/DetailComparison.h"
#include "common/RankIds.h"
#include "modules/operator/OperatorRequestHandler.h"
#include "modules/operator/VirtualSummaryDataBase.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Operator {

struct DetailPairOrder;

class QueryOpDetailInfoHandler : public OperatorRequestHandler {
public:
    QueryOpDetailInfoHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    bool HandleDetailDataRequest(Protocol::OperatorDetailInfoRequest& request,
                                 Protocol::OperatorDetailInfoResponse& response);
    // The comparison path; the export calls it without the parameter check. It waits for the
    // comparison's read ahead of it, if any, rather than reading both sides a second time.
    bool HandleDetailCmpDataRequest(Protocol::OperatorDetailInfoRequest& request,
                                    Protocol::OperatorDetailInfoResponse& response);
    // Keeps what the first compare page of the rank (group "Operator", no filters, no order)
    // builds: its pairing and order. False, and nothing logged, when the rank or the baseline
    // has no data to compare, or when `stopped` ends it.
    // The rank as `project` means it.
    static bool PrepareComparison(const ProjectName& project, const std::string& rankId,
                                  const std::atomic<bool>& stopped);
    // Keeps the rows of the rank's side of that page's pairing, before any baseline is set;
    // false, and nothing logged, when the rank has none that can be kept or `stopped` ends it.
    static bool PrepareSide(const ProjectName& project, const std::string& rankId, const std::atomic<bool>& stopped);

    // Visible for testing.
    static void CalcDetailDiff(Protocol::OperatorDetailCmpInfoRes& row, const std::set<std::string>& baselineHeaders,
                               const std::set<std::string>& compareOnlyHeaders);
    // x - y with 3 decimals when both are numbers, else x + "->" + y.
    static std::string CalcValueDiff(const std::string& x, const std::string& y);

private:
    struct ComparedSides;
    // `epoch`: the rows' epoch taken before anything is read; a change of either side
    // meanwhile keeps nothing built here.
    bool CompareDetails(Protocol::OperatorDetailInfoRequest& request, Protocol::OperatorDetailInfoResponse& response,
                        uint64_t epoch);
    // The pairing of the comparison, kept or built from both sides read side by side; null
    // (the error recorded) when a side fails.
    std::shared_ptr<const Summary::DetailPairing> PairingOf(const ComparedSides& sides, uint64_t epoch,
                                                            Protocol::OperatorDetailInfoResponse& response,
                                                            std::set<std::string>& compareHeaders,
                                                            std::set<std::string>& baselineHeaders) const;
    // One side of the pairing: its kept rows (read here when none are kept) where the database
    // keeps them, else read whole; null when the read fails. The database is left as a read of
    // its list leaves it. `kept`, when given, tells whether the kept sides hold it (it counts
    // there).
    std::shared_ptr<const Summary::DetailPairSide> ReadSide(Summary::VirtualSummaryDataBase& database,
                                                            Protocol::OperatorStatisticReqParams& params,
                                                            const std::string& baselineName, uint64_t epoch,
                                                            std::string& level, bool* kept = nullptr) const;
    static std::string SideRowsKey(Summary::VirtualSummaryDataBase& database,
                                   const Protocol::OperatorStatisticReqParams& params);
    // The side's kept rows, read here when none are kept; `kept` tells whether the kept sides
    // hold them (a side over what may be kept is its pairing's alone).
    static std::shared_ptr<const Summary::DetailPairSide> KeptSideRows(
        Summary::VirtualSummaryDataBase& database, const Protocol::OperatorStatisticReqParams& params,
        const std::string& baselineName, uint64_t epoch, const std::atomic<bool>* stopped, bool& kept);
    // The pairing's pairs in the request's order, cut to `total`, kept or worked out; null (the
    // error recorded) when a side's level cannot be read. An order not sorted yet whose first
    // `wanted` pairs are a small part of it holds those alone, the whole order sorted behind.
    std::shared_ptr<const DetailPairOrder> OrderOf(const ComparedSides& sides, uint64_t epoch,
                                                   const std::shared_ptr<const Summary::DetailPairing>& pairing,
                                                   int64_t total, size_t wanted) const;
    // The order's first `wanted` pairs (all: SIZE_MAX) with both sides' levels in it.
    std::optional<DetailPairOrder> BuildOrder(const ComparedSides& sides,
                                              const std::shared_ptr<const Summary::DetailPairing>& pairing,
                                              int64_t total, size_t wanted) const;
    // The whole order of `first` kept under `key`, sorted by the scheduler's reads.
    static void SortTheWholeOrderBehind(uint64_t epoch, const std::string& key,
                                        const std::shared_ptr<const DetailPairOrder>& first,
                                        const Protocol::OperatorStatisticReqParams& params, int64_t total);
    // The page of `pairs` (places in order.Pairs()) with both sides' rows and their differences;
    // false when a side's rows cannot be read.
    static bool FillPage(const ComparedSides& sides, const DetailPairOrder& order, const std::vector<uint32_t>& pairs,
                         const std::set<std::string>& baselineHeaders, const std::set<std::string>& allHeaders,
                         Protocol::OperatorDetailInfoResponse& response);

    // Set for a read ahead: a pairing stopped before it is made is not kept.
    const std::atomic<bool>* stopped = nullptr;
};

}  // namespace Vorn::Module::Operator
