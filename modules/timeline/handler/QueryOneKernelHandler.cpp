/*
 * Answers where one kernel lies by checking its time, finding a trace database and letting that
 * database fill the reply. The first step that fails ends the request with its own error code, so
 * the database is queried only once the time has been checked against the global minimum.
 */
#include "modules/timeline/handler/QueryOneKernelHandler.h"

#include <limits>
#include <utility>

#include "common/TraceTimeManager.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

// `dbPath` names the file alone; without it the rank is tried directly, then by its pattern.
TraceConnection FindTraceDatabase(const Protocol::KernelParams& params)
{
    if (!params.dbPath.empty()) {
        return GetTraceDatabaseByResolvedId(params.dbPath);
    }
    if (auto database = GetTraceDatabase(RankId(params.rankId))) {
        return database;
    }
    // Reached only without a path and after the direct lookup gave nothing. This result may be
    // empty too, which the caller tests.
    return GetTraceDatabaseByHostPattern(RankId(params.rankId));
}

}  // namespace

bool QueryOneKernelHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& kernelRequest = dynamic_cast<Protocol::KernelRequest&>(*request);
    const auto& params = kernelRequest.params;
    auto response = std::make_unique<Protocol::OneKernelResponse>();
    SetBaseResponse(kernelRequest, *response);

    // The request keeps the 64 bits it was sent as; the time is an unsigned offset.
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    const auto timestamp = static_cast<uint64_t>(params.timestamp);
    // Subtracting from the maximum keeps the test itself from wrapping, as adding the two values
    // could. With a minimum of 1000, the largest offset accepted is 2^64 - 1 - 1000.
    if (timestamp > std::numeric_limits<uint64_t>::max() - minTimestamp) {
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response), "kernel time is invalid");
    }
    const auto database = FindTraceDatabase(params);
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    if (!database->QueryKernelDepthAndThread(params, *response, minTimestamp)) {
        return SendFailedWith(QUERY_KERNEL_DEPTH_FAILED, std::move(response));
    }
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
