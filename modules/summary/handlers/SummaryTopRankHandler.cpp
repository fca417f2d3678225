/*
 * Checks the cluster path and lets FillTopRankBaseInfo write the cluster's base facts into the
 * response.
 */
#include "modules/summary/handlers/SummaryTopRankHandler.h"

#include "common/ParamCheck.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "modules/summary/performance/ClusterBaseInfo.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

bool SummaryTopRankHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::SummaryTopRankRequest>(request);
    if (query == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::SummaryTopRankResponse>(*query);
    std::string error;
    if (!CheckPathParamText(query->clusterPath, error)) {
        // The refusal travels in the answer, so the return value stays true whatever
        // AnswerParamsError yields.
        AnswerParamsError(std::move(response));
        return true;
    }
    FillTopRankBaseInfo(*query, *response);
    return Answer(std::move(response), true);
}

}  // namespace Vorn::Module::Summary
