#pragma once
// "operator/statistic": one page of a rank's statistic rows, or, with "isCompare", the rows
// of the rank and of the configured baseline matched by a key of the group, their
// differences (compare minus baseline) sorted, cut to the top N and paged.
//   match keys: "Operator Type" opType + accCore; "Input Shape" opName + inputShape + accCore;
//   "Communication Operator Type" opType.
// The matched rows of both sides are kept with each of their orders (KeptComparisons.h).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/operator/OperatorRequestHandler.h"
#include "modules/operator/VirtualSummaryDataBase.h"
#include "modules/operator/handler/OperatorRequestFrame.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Operator {

struct StatisticMatch;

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
    // `baselineTwice` and `compareTwice`, when given, tell whether a side had two rows of one key.
    static std::vector<Protocol::OperatorStatisticCmpInfoRes> BuildStatisticCmpData(
        const std::string& group, const std::vector<Protocol::OperatorStatisticInfoRes>& baseline,
        const std::vector<Protocol::OperatorStatisticInfoRes>& compare, bool* baselineTwice = nullptr,
        bool* compareTwice = nullptr);
    static std::string GetStatisticMatchKey(const std::string& group, const Protocol::OperatorStatisticInfoRes& row);
    static void CalcStatisticDiff(const std::string& group, Protocol::OperatorStatisticCmpInfoRes& row);
    // The places of `rows` sorted by their diff rows (the column of `params.orderBy`, else
    // totalTime; "ascend" increasing).
    static std::vector<size_t> OrderOfDiffRows(const std::vector<Protocol::OperatorStatisticCmpInfoRes>& rows,
                                               const Protocol::OperatorStatisticReqParams& params);
    // Sorts by `orderBy` of the sort table for `order` ("ascend" increasing); without such a
    // column by totalTime as a number.
    static void SortStatisticRows(std::vector<Protocol::OperatorStatisticCmpInfoRes>& rows, const std::string& order,
                                  const std::string& orderBy, bool byDiff);

private:
    // True when two of `rows` have one key.
    static bool AddStatisticRows(const std::string& group, const std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                                 std::map<std::string, Protocol::OperatorStatisticCmpInfoRes>& matched, bool baseline);
    // The matched rows of both sides, kept or built; null when a list fails.
    static std::shared_ptr<const StatisticMatch> MatchOf(const Protocol::OperatorStatisticReqParams& params,
                                                         Summary::VirtualSummaryDataBase& database,
                                                         const Protocol::OperatorStatisticReqParams& baselineParams,
                                                         const BaselineLookup& baseline, uint64_t epoch);
    static std::string MatchKey(const Protocol::OperatorStatisticReqParams& params,
                                Summary::VirtualSummaryDataBase& database,
                                const Protocol::OperatorStatisticReqParams& baselineParams,
                                Summary::VirtualSummaryDataBase& baselineDatabase, bool withOrder);
};

}  // namespace Vorn::Module::Operator
