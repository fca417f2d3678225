/*
 * Three views are answered along one path: cast the request, start a typed response, check the
 * parameters, look up the cluster database, run the query and send what it filled. The database
 * queries take their parameter record by reference and may rewrite it, so the handlers pass a copy
 * and leave the request as it came. A missing database and a failed query end in the same error
 * code for the view.
 */
#include "modules/communication/CommunicationViewHandlers.h"

#include <string>
#include <utility>

#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/communication/CommunicationErrors.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "protocol/CommunicationMessages.h"

namespace Vorn::Module::Communication {

namespace {

constexpr const char* COMPARISON = "Comparison";

Protocol::BandwidthItem ToBandwidthItem(const BandwidthInfo& row)
{
    Protocol::BandwidthItem item;
    item.transportType = row.transportType;
    item.transitSize = row.transitSize;
    item.transitTime = row.transitTime;
    item.bandwidth = row.bandwidth;
    item.largePacketRatio = row.largePackageRatio;
    return item;
}

}  // namespace

bool BandwidthHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // The cast is to a reference, so a request of another type throws std::bad_cast instead of
    // going on with a null pointer.
    auto& typed = dynamic_cast<Protocol::BandwidthDataRequest&>(*request);
    auto response = StartResponse<Protocol::BandwidthDataResponse>(typed);
    std::string error;
    if (!typed.params.CheckParams(error)) {
        return RefuseParameters(std::move(response));
    }
    std::vector<BandwidthInfo> rows;
    const auto database = Cluster(typed.params.clusterPath);
    Protocol::BandwidthDataParams params = typed.params;
    // The && keeps a null database from being called; both cases leave `read` false and are
    // reported further down.
    const bool read = database && database->QueryBandwidth(params, rows);
    for (const BandwidthInfo& row : rows) {
        response->items.push_back(ToBandwidthItem(row));
    }
    if (!read) {
        return FailQuery(std::move(response), QUERY_BANDWIDTH_FAILED, "Failed to get communication bandwidth data.");
    }
    return Succeed(std::move(response));
}

bool DistributionHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::DistributionDataRequest&>(*request);
    auto response = StartResponse<Protocol::DistributionResponse>(typed);
    std::string error;
    if (!typed.params.CheckParams(error)) {
        return RefuseParameters(std::move(response));
    }
    const auto database = Cluster(typed.params.clusterPath);
    Protocol::DistributionDataParams params = typed.params;
    // The query writes straight into the response, so a successful read needs no copying step.
    if (!database || !database->QueryDistribution(params, response->distributionData)) {
        return FailQuery(std::move(response), QUERY_DISTRIBUTION_FAILED,
                         "Failed to get communication distribution data.");
    }
    return Succeed(std::move(response));
}

bool CommunicationOperatorDetailsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::OperatorDetailsRequest&>(*request);
    auto response = StartResponse<Protocol::OperatorDetailsResponse>(typed);
    std::string error;
    if (!typed.params.CheckParams(error)) {
        // A set baseline turns the refusal into a success with nothing filled in, neither
        // operators nor paging; the error text is not logged on this path.
        if (!BaselineCluster().empty()) {
            return Succeed(std::move(response));
        }
        RefuseParameters(std::move(response));
        Server::ServerLog::Error(error);
        return false;
    }
    // The pager shows the page it asked for.
    response->pageSize = typed.params.pageSize;
    response->currentPage = typed.params.currentPage;
    const std::string clusterKey = typed.params.queryType == COMPARISON
                                       ? typed.params.clusterPath
                                       : BaselineCluster();
    const auto database = Cluster(clusterKey);
    // One record for both queries: the analysis storage's count writes the step form the page
    // then binds.
    Protocol::OperatorDetailsParams params = typed.params;
    // The count has to run first, and || keeps that order: it turns iteration "3" into "step3" in
    // `params`, and the page query would match no stored step with the bare number.
    if (!database || !database->QueryOperatorCount(params, response->count) ||
        !database->QueryAllOperators(params, response->allOperators)) {
        return FailQuery(std::move(response), QUERY_OPERATOR_FAILED, "Failed to get communication operator data.");
    }
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::Communication
