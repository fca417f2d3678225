#pragma once
// "operator/details": one page of single kernel executions of a rank, or, with "isCompare",
// the rows of the rank and of the configured baseline paired by name (the k-th execution of
// a name with the k-th), their difference rows sorted, cut to the top K and paged.
//   durations 12.5 and 10 -> "2.500"; "NA" against 3 -> "NA->3"; type "Add" against "" -> "Add->"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modules/operator/OperatorRequestHandler.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Operator {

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
    static void SortDetailRowsByName(std::vector<Protocol::OperatorDetailInfoRes>& rows);
    static std::vector<Protocol::OperatorDetailCmpInfoRes> BuildDetailCmpData(
        std::vector<Protocol::OperatorDetailInfoRes> baseline, std::vector<Protocol::OperatorDetailInfoRes> compare);
    static void CalcDetailDiff(Protocol::OperatorDetailCmpInfoRes& row, const std::set<std::string>& baselineHeaders,
                               const std::set<std::string>& compareOnlyHeaders);
    // x - y with 3 decimals when both are numbers, else x + "->" + y.
    static std::string CalcValueDiff(const std::string& x, const std::string& y);
    // Differences, then sorted, the first `top` kept and the page cut (the last page for a page
    // past the end). `allHeaders` holds the counter headers of both sides.
    static std::vector<Protocol::OperatorDetailCmpInfoRes> GetFixNumDetailCmpData(
        std::vector<Protocol::OperatorDetailCmpInfoRes> pairs, const Protocol::OperatorStatisticReqParams& params,
        int64_t top, const std::set<std::string>& baselineHeaders, const std::set<std::string>& allHeaders);
    // By `orderBy` of the table for `order`; without such a column by the diff duration as a
    // number, greater first.
    static void SortDetailPairs(std::vector<Protocol::OperatorDetailCmpInfoRes>& pairs, const std::string& order,
                                const std::string& orderBy);
};

}  // namespace Vorn::Module::Operator
