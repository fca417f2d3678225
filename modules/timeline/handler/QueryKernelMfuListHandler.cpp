/*
 * Serves one page of the kernel MFU table from the cluster database named by the request's cluster
 * path. After the parameter check, the kind of connection decides whether the table is queried at
 * all, and the query's result decides between a failure and a success with its availability flag.
 */
#include "modules/timeline/handler/QueryKernelMfuListHandler.h"

#include <utility>

#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/DbClusterDataBase.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/kernel/KernelMfuRepo.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

bool QueryKernelMfuListHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& mfuRequest = dynamic_cast<const Protocol::KernelMfuListRequest&>(*request);
    const auto& params = mfuRequest.params;
    auto response = std::make_unique<Protocol::KernelMfuListResponse>();
    SetBaseResponse(mfuRequest, *response);
    // Echoed whatever happens next.
    response->current = static_cast<uint64_t>(params.current);
    response->pageSize = static_cast<uint64_t>(params.pageSize);

    std::string error;
    if (!Protocol::CheckKernelMfuListParams(params, error)) {
        Server::ServerLog::Warn(error);
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response), error);
    }
    // Released after the response has been handed over.
    const auto connection = GetClusterDatabase(params.clusterPath);
    if (!connection) {
        return SendFailedWith(QUERY_KERNEL_MFU_FAILED, std::move(response));
    }
    // Only the analysis database of a profiler-database project holds the table.
    if (std::dynamic_pointer_cast<FullDb::DbClusterDataBase>(connection) == nullptr) {
        // Another kind of cluster database is no error: the reply succeeds without a query, and
        // rows, rank options and count stay as the response was constructed.
        return SendSucceeded(std::move(response));
    }
    const KernelMfuResult result =
        KernelMfuRepo::QueryKernelMfu(connection, params, response->data, response->rankOptions, response->count);
    if (result == KernelMfuResult::FAILED) {
        return SendFailedWith(QUERY_KERNEL_MFU_FAILED, std::move(response));
    }
    // A result that is neither FAILED nor READ still succeeds, but with the flag false, so a
    // client can tell it from a table that was read and had no matching rows.
    response->available = result == KernelMfuResult::READ;
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
