/*
 * Checks a kernel end-to-end request and passes it to a service that fills the response page. The
 * same file id selects the database and sets up the service. Parameters are checked only once the
 * database is found, and the text of the first failed check goes out with the failure response.
 */
#include "modules/timeline/handler/QueryKernelE2ETimeHandler.h"

#include <limits>
#include <string>
#include <utility>

#include "common/TraceTimeManager.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/kernel/KernelE2EService.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TableViewParams.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

std::string QueryKernelE2ETimeHandler::CheckParams(const Protocol::KernelE2ETimeParams& params, uint64_t minTimestamp)
{
    const auto startTime = static_cast<uint64_t>(params.startTime);
    const auto endTime = static_cast<uint64_t>(params.endTime);
    // Both ends are compared as unsigned offsets; an empty window with equal ends is accepted.
    if (startTime > endTime) {
        return "kernel e2e time start time is bigger than end time";
    }
    // Keeps the end plus the minimum timestamp within 64 bits: with a minimum of 100, the largest
    // end accepted is the maximum minus 100. The start needs no such test, as it is no larger than
    // the end by now.
    if (endTime > std::numeric_limits<uint64_t>::max() - minTimestamp) {
        return "kernel e2e time end time is invalid";
    }
    if (params.rankId.empty()) {
        return "kernel e2e time rank id is empty";
    }
    if (params.current < 0 || params.pageSize < 0) {
        return "page size or current page is too big";
    }
    std::string error;
    if (!Protocol::CheckPageParams(params.pageSize, params.current, error)) {
        return error;
    }
    return {};
}

bool QueryKernelE2ETimeHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto response = std::make_unique<Protocol::KernelE2ETimeResponse>();
    // The pointer form of the cast yields null for a request of another type, which is answered
    // with a failure instead of an exception. The base fields are filled only afterwards, since
    // that needs the typed request.
    auto* e2eRequest = dynamic_cast<Protocol::KernelE2ETimeRequest*>(request.get());
    if (e2eRequest == nullptr) {
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response), "Invalid kernel E2E request type.");
    }
    SetBaseResponse(*e2eRequest, *response);
    const auto database = GetTraceDatabase(RankId(e2eRequest->fileId));
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    const std::string error = CheckParams(e2eRequest->params, minTimestamp);
    if (!error.empty()) {
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response), error);
    }
    KernelE2EService service(database, e2eRequest->fileId);
    if (!service.QueryKernelE2ETime(e2eRequest->params, *response)) {
        return SendFailedWith(QUERY_SYSTEM_VIEW_FAILED, std::move(response), "Failed to query kernel E2E time records.");
    }
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
