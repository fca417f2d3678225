#pragma once
// "operator/details": one page of single kernel executions of a rank, or, with "isCompare",
// the rows of the rank and of the configured baseline paired by name (the k-th execution of
// a name with the k-th), their difference rows sorted, cut to the top K and paged.
//   durations 12.5 and 10 -> "2.500"; "NA" against 3 -> "NA->3"; type "Add" against "" -> "Add->"
// The pairing of both sides is built once from narrow reads of them (DetailComparison.h) and
// kept with each of its orders (KeptComparisons.h): a page reads only its own rows.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modules/operator/DetailComparison.h"
#include "modules/operator/OperatorRequestHandler.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Operator {

struct DetailPairOrder;

class QueryOpDetailInfoHandler : public OperatorRequestHandler {
public:
    QueryOpDetailInfoHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    bool HandleDetailDataRequest(Protocol::OperatorDetailInfoRequest& request,
                                 Protocol::OperatorDetailInfoResponse& response);
    // The comparison path; the export calls it without the parameter check.
    bool HandleDetailCmpDataRequest(Protocol::OperatorDetailInfoRequest& request,
                                    Protocol::OperatorDetailInfoResponse& response);

    // Visible for testing.
    static void CalcDetailDiff(Protocol::OperatorDetailCmpInfoRes& row, const std::set<std::string>& baselineHeaders,
                               const std::set<std::string>& compareOnlyHeaders);
    // x - y with 3 decimals when both are numbers, else x + "->" + y.
    static std::string CalcValueDiff(const std::string& x, const std::string& y);

private:
    struct ComparedSides;
    // The pairing of the comparison, kept or built from both sides read side by side; null
    // (the error recorded) when a side fails.
    std::shared_ptr<const Summary::DetailPairing> PairingOf(const ComparedSides& sides, uint64_t epoch,
                                                            Protocol::OperatorDetailInfoResponse& response,
                                                            std::set<std::string>& compareHeaders,
                                                            std::set<std::string>& baselineHeaders) const;
    // The pairing's pairs in the request's order, cut to `total`, kept or worked out; null (the
    // error recorded) when a side's level cannot be read.
    std::shared_ptr<const DetailPairOrder> OrderOf(const ComparedSides& sides, uint64_t epoch,
                                                   const std::shared_ptr<const Summary::DetailPairing>& pairing,
                                                   int64_t total) const;
    // The page of `pairs` (places in order.Pairs()) with both sides' rows and their differences;
    // false when a side's rows cannot be read.
    static bool FillPage(const ComparedSides& sides, const DetailPairOrder& order, const std::vector<uint32_t>& pairs,
                         const std::set<std::string>& baselineHeaders, const std::set<std::string>& allHeaders,
                         Protocol::OperatorDetailInfoResponse& response);
};

}  // namespace Vorn::Module::Operator
