/*
 * Checks the request's parameters, lets the performance service fill the response and sends it.
 */
#include "modules/summary/handlers/QueryParallelismPerformanceHandler.h"

#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "modules/summary/performance/ParallelismPerformanceService.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

bool QueryParallelismPerformanceHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::QueryParallelismPerformanceRequest>(request);
    if (query == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::ParallelismPerformanceResponse>(*query);
    std::string error;
    if (!query->params.CheckParams(error)) {
        return AnswerParamsError(std::move(response), StrategyConfigRefusal(query->params.config));
    }
    // A failed query has recorded 3104 itself.
    const bool ok = ParallelismPerformanceService::QueryPerformance(query->params, *response);
    // The outcome of the query travels in the answer, not in the return value: after a failed
    // query the client receives a failure while this method still returns true.
    Answer(std::move(response), ok);
    return true;
}

}  // namespace Vorn::Module::Summary
