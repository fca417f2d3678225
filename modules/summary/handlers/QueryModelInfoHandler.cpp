/*
 * Answers a request for a cluster's model figures by copying the three values the expert data
 * service returns into the response. A path that fails the check is the only case answered as a
 * failure; once the path passes, the answer is a success whatever the service found.
 */
#include "modules/summary/handlers/QueryModelInfoHandler.h"

#include <string>

#include "common/ParamCheck.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

bool QueryModelInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::QueryModelInfoRequest>(request);
    if (query == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::QueryModelInfoResponse>(*query);
    std::string error;
    if (!CheckPathParamText(query->clusterPath, error)) {
        return AnswerParamsError(std::move(response));
    }
    // The result comes back by value with no status beside it, so a cluster without stored figures
    // can't be told apart here from one whose figures are zero.
    const ModelInfo info = ExpertDataService::QueryModelInfo(query->clusterPath);
    response->layerNum = info.modelLayer;
    response->denseLayerList = info.denseLayerList;
    response->expertNum = info.expertNumber;
    return Answer(std::move(response), true);
}

}  // namespace Vorn::Module::Summary
