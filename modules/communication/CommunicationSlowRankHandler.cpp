/*
 * Answers a request for slow rank advice on one communication group in one step.
 * QuerySlowRankAnalysis first asks CanAnalyzeSlowRank whether the group's operators suit the
 * comparison, then lets AnalyzeSlowRanks choose the fast rank and list the slow ones by total
 * communication time. For each listed rank it then fetches the operators compared with the fast
 * rank. The rank with the largest communication time counts as fast, those with the smallest as
 * slow candidates.
 */
#include "modules/communication/CommunicationSlowRankHandler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/CommunicationErrors.h"
#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module::Communication {

namespace {

constexpr double EQUAL_TIME = 1e-9;
constexpr double SLOW_SHARE = 0.1;
constexpr size_t MAX_VISITED = 3;
// Matched as lowercase substrings, so "recv" also catches "BatchSendRecv", while a plain
// "alltoall" without the trailing v passes.
constexpr std::array<const char*, 5> UNSUITED_OPERATORS = {"send", "receive", "recv", "all2allv", "alltoallv"};

// Largest time first; times closer than 1e-9 are ordered by rank text.
struct SlowerLast {
    bool operator()(const Protocol::SlowRankItem& left, const Protocol::SlowRankItem& right) const
    {
        if (std::fabs(left.totalElapseTime - right.totalElapseTime) >= EQUAL_TIME) {
            return left.totalElapseTime > right.totalElapseTime;
        }
        return left.rankId < right.rankId;
    }
};

double RoundThree(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

std::string Lower(std::string text)
{
    // Only A to Z are changed, independent of the locale; other bytes pass through as they are.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

bool HasUnsuitedOperator(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const std::string lower = Lower(name);
        for (const char* unsuited : UNSUITED_OPERATORS) {
            if (lower.find(unsuited) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// The max fields of the item carry the fast rank's values, the plain start and elapse times those
// of the slow rank.
Protocol::SlowRankOpItem ToOpItem(const SlowOperatorCompare& row)
{
    Protocol::SlowRankOpItem item;
    item.name = row.opName;
    item.startTime = row.startTimeOfSlow;
    item.diffTime = row.diffElapseTime;
    item.elapseTime = row.elapseTimeOfSlow;
    item.maxStartTime = row.startTimeOfFast;
    item.maxTime = row.elapseTimeOfFast;
    return item;
}

}  // namespace

bool CommunicationSlowRankAnalysisHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // The reference cast throws std::bad_cast when the request is of another type.
    auto& typed = dynamic_cast<Protocol::DurationListRequest&>(*request);
    auto response = std::make_unique<Protocol::CommunicationSlowRankAnalysisResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!typed.params.CheckParams(error)) {
        return RefuseParameters(std::move(response));
    }
    const bool result = QuerySlowRankAnalysis(typed.params, *response);
    // The response is sent on failure too, with the result telling the client which case it is.
    SendResponse(std::move(response), result);
    return result;
}

bool QuerySlowRankAnalysis(const Protocol::DurationListParams& params,
                           Protocol::CommunicationSlowRankAnalysisResponse& body)
{
    const auto database = Timeline::GetClusterDatabase(params.clusterPath);
    if (!database) {
        Server::ServerLog::Error("Failed to get connection for analyze communication slow rank list.");
        SetRequestError(CONNECT_DATABASE_FAILED);
        return false;
    }
    // Unsuited input is a successful answer without advice, not an error.
    if (!CanAnalyzeSlowRank(params, *database)) {
        body.hasAdvice = false;
        return true;
    }
    body.hasAdvice = true;
    Protocol::SlowRankItem fast;
    AnalyzeSlowRanks(*database, params, fast, body);
    for (Protocol::SlowRankItem& item : body.data) {
        SlowRankEntry slow;
        slow.rankId = item.rankId;
        // A fresh record per query: the analysis storage rewrites the step in place.
        const Protocol::DurationListParams query = params;
        // The comparison runs against the rank AnalyzeSlowRanks put into fast. One failed query
        // fails the whole request, though earlier items already have their operators.
        if (!database->QueryFastSlowOperatorCompare(query, fast.rankId, slow)) {
            SetRequestError(QUERY_SLOW_OPERATOR_FAILED);
            return false;
        }
        for (const SlowOperatorCompare& row : slow.opList) {
            item.opList.push_back(ToOpItem(row));
        }
    }
    return true;
}

bool CanAnalyzeSlowRank(const Protocol::DurationListParams& params, VirtualClusterDatabase& database)
{
    if (params.operatorName != TOTAL_OP_INFO || params.pgName == "pp") {
        return false;
    }
    Protocol::OperatorNamesParams namesParams;
    namesParams.iterationId = params.iterationId;
    namesParams.stage = params.stage;
    namesParams.pgName = params.pgName;
    namesParams.groupIdHash = params.groupIdHash;
    std::vector<std::string> names;
    // A failed query counts as "cannot analyze": it is logged, and the caller reports no advice
    // instead of an error.
    if (!database.QueryOperatorNames(namesParams, names)) {
        Server::ServerLog::Error("Failed to query operator names for analyze communication slow rank list.");
        return false;
    }
    return !HasUnsuitedOperator(names);
}

void AnalyzeSlowRanks(VirtualClusterDatabase& database, const Protocol::DurationListParams& params,
                      Protocol::SlowRankItem& fast, Protocol::CommunicationSlowRankAnalysisResponse& body)
{
    std::set<Protocol::SlowRankItem, SlowerLast> order;
    for (const GroupCommunicationTime& row : database.QueryGroupCommunicationTime(params.iterationId)) {
        // The query is narrowed by step only, so rows of other groups are dropped here.
        if (row.groupIdHash == params.groupIdHash) {
            Protocol::SlowRankItem item;
            item.rankId = row.rankId;
            item.totalElapseTime = row.commTime;
            order.insert(std::move(item));
        }
    }
    // A comparison needs two ranks. Returning here leaves fast and body.data as they came in, so
    // the caller has no rank to query operators for.
    if (order.size() < 2) {
        Server::ServerLog::Warn("Not enough communication time info for analyze communication slow rank list.");
        return;
    }
    fast = *order.begin();
    body.fastRankId = fast.rankId;
    body.fastTotalElapseTime = fast.totalElapseTime;
    // A rank must lie at least a tenth of the fast time below it. With times 100, 95, 88 and 70
    // the threshold is 10: 70 (difference 30) and 88 (12) are listed, 95 (5) is not.
    const double threshold = SLOW_SHARE * fast.totalElapseTime;
    size_t visited = 0;
    // Walks from the smallest time upwards, so the slowest rank comes first in data. The limit
    // counts ranks looked at, not ranks listed; in a group of two or three the walk reaches the
    // fast rank itself, whose difference is 0.
    for (auto item = order.rbegin(); item != order.rend() && visited < MAX_VISITED; ++item, ++visited) {
        const double difference = fast.totalElapseTime - item->totalElapseTime;
        // Listed only when slower at all: with every time 0 the threshold alone lists the fast rank.
        if (difference > 0 && difference >= threshold) {
            Protocol::SlowRankItem slow;
            slow.rankId = item->rankId;
            // Rounding touches only the reported values, 12.34567 becoming 12.346; the threshold
            // test above uses the full difference.
            slow.totalDiffTime = RoundThree(difference);
            slow.totalElapseTime = RoundThree(item->totalElapseTime);
            body.data.push_back(std::move(slow));
        }
    }
}

}  // namespace Vorn::Module::Communication
