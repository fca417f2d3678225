#include "modules/timeline/handler/QueryCommunicationKernelHandler.h"

#include <utility>
#include <vector>

#include "common/StringUtil.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

// The file id names the database alone. Otherwise the rank (rewritten to its cluster key in a
// multi-rank JSON project) is tried directly, then through the cluster folder.
TraceConnection FindTraceDatabase(const Protocol::CommunicationKernelRequest& request,
                                                   Protocol::CommunicationKernelParams& params,
                                                   Global::ProjectExplorerManager& projects)
{
    if (!request.fileId.empty()) {
        return GetTraceDatabaseByResolvedId(request.fileId);
    }
    if (projects.IsMultiClusterProject(request.projectName)) {
        params.rankId = QueryCommunicationKernelHandler::ClusterRankKey(params.clusterPath, params.rankId);
    }
    if (auto database = GetTraceDatabase(RankId(params.rankId))) {
        return database;
    }
    return GetTraceDatabaseByFileName(params.clusterPath, RankId(params.rankId));
}

// The first cluster database whose query runs answers, even without a row for the kernel.
bool QueryStepAndGroup(const Protocol::CommunicationKernelParams& params, Protocol::CommunicationKernelResponse& body)
{
    for (const auto& cluster : GetAllClusterDatabases()) {
        if (cluster && cluster->QueryIterationsAndGroups(params, body)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string QueryCommunicationKernelHandler::ClusterRankKey(const std::string& clusterPath, const std::string& rankId)
{
    const size_t separator = clusterPath.find_last_of("/\\");
    const std::string folder = separator == std::string::npos ? clusterPath : clusterPath.substr(separator + 1);
    return folder + "_" + rankId;
}

std::string QueryCommunicationKernelHandler::ClusterRankId(const std::string& rankId)
{
    const std::vector<std::string> fields = StringUtil::SplitByRegex(rankId, " ");
    return fields.size() > 1 ? fields[1] : rankId;
}

bool QueryCommunicationKernelHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& kernelRequest = dynamic_cast<Protocol::CommunicationKernelRequest&>(*request);
    auto& params = kernelRequest.params;
    auto response = std::make_unique<Protocol::CommunicationKernelResponse>();
    SetBaseResponse(kernelRequest, *response);

    const auto database = FindTraceDatabase(kernelRequest, params, projects);
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    if (!database->QueryCommunicationKernelInfo(params.name, params.rankId, *response)) {
        return SendFailedWith(QUERY_COMMUNICATION_KERNEL_FAILED, std::move(response));
    }
    if (!projects.IsClusterProject(kernelRequest.projectName)) {
        return SendFailedWith(PROJECT_NOT_CLUSTER, std::move(response));
    }
    params.rankId = ClusterRankId(params.rankId);
    if (!QueryStepAndGroup(params, *response)) {
        return SendFailedWith(QUERY_COMMUNICATION_KERNEL_FAILED, std::move(response));
    }
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
