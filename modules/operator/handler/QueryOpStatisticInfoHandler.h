#pragma once
// "operator/statistic": one page of a rank's statistic rows, or, with "isCompare", the rows
// of the rank and of the configured baseline matched by a key of the group, their
// differences (compare minus baseline) sorted, cut to the top N and paged.
//   match keys: "Operator Type" opType + accCore; "Input Shape" opName + inputShape + accCore;
//   "Communication Operator Type" opType.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/operator/OperatorRequestHandler.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Operator {

class QueryOpStatisticInfoHandler : public OperatorRequestHandler {
public:
    QueryOpStatisticInfoHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // The plain path: the database's page, re-sorted by the sort table.
    bool HandleStatisticcDataRequest(Protocol::OperatorStatisticInfoRequest& request,
                                     Protocol::OperatorStatisticInfoResponse& response);
    // The comparison path; the export calls it without the parameter check.
    bool HandleStatisticCmpDataRequest(Protocol::OperatorStatisticInfoRequest& request,
                                       Protocol::OperatorStatisticInfoResponse& response);

    // Visible for testing.
    static std::vector<Protocol::OperatorStatisticCmpInfoRes> BuildStatisticCmpData(
        const std::string& group, const std::vector<Protocol::OperatorStatisticInfoRes>& baseline,
        const std::vector<Protocol::OperatorStatisticInfoRes>& compare);
    static std::string GetStatisticMatchKey(const std::string& group, const Protocol::OperatorStatisticInfoRes& row);
    static void CalcStatisticDiff(const std::string& group, Protocol::OperatorStatisticCmpInfoRes& row);
    // Sorted by the diff rows, the first `top` kept, then the page (a page past the end is the
    // last page).
    static std::vector<Protocol::OperatorStatisticCmpInfoRes> GetFixNumDiffCmpData(
        std::vector<Protocol::OperatorStatisticCmpInfoRes> rows, const Protocol::OperatorStatisticReqParams& params,
        int64_t top);
    // Sorts by `orderBy` of the sort table for `order` ("ascend" increasing); without such a
    // column by totalTime as a number.
    static void SortStatisticRows(std::vector<Protocol::OperatorStatisticCmpInfoRes>& rows, const std::string& order,
                                  const std::string& orderBy, bool byDiff);

private:
    static void AddStatisticRows(const std::string& group, const std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                                 std::map<std::string, Protocol::OperatorStatisticCmpInfoRes>& matched, bool baseline);
};

}  // namespace Vorn::Module::Operator
