/*
 * Validates a heat map request, saves the sizes it carries as model information and then reads the
 * rows for the answer. One text, `limit`, is passed through both the check and the query; whenever
 * it is filled, the request ends as a parameter error that names the bound.
 */
#include "modules/summary/handlers/QueryExpertHotspotHandler.h"

#include <algorithm>
#include <string>

#include "common/ParamCheck.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

namespace {

// False with `limit` naming a bound the request passed, when that was the reason.
bool CheckHotspotParams(const Protocol::QueryExpertHotspotRequest& query, std::string& limit)
{
    // Stays local: a refused text gives false with `limit` empty, so the answer names no bound.
    std::string error;
    if (!CheckParamText(query.modelStage, error) || !CheckParamText(query.version, error)) {
        return false;
    }
    if (query.layerNum <= 0 || query.expertNum <= 0) {
        return false;
    }
    if (query.layerNum > ExpertDataService::MAX_MODEL_LAYERS) {
        limit = "layerNum must be at most " + std::to_string(ExpertDataService::MAX_MODEL_LAYERS);
        return false;
    }
    // Layers count from 0, so with layerNum 61 a dense layer 60 passes and 61 is refused. An empty
    // list passes.
    const bool denseInside = std::all_of(query.denseLayerList.begin(), query.denseLayerList.end(),
                                         [&query](int32_t layer) { return layer < query.layerNum; });
    return denseInside && CheckPathParamText(query.clusterPath, error);
}

}  // namespace

bool QueryExpertHotspotHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::QueryExpertHotspotRequest>(request);
    if (query == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::QueryExpertHotspotResponse>(*query);
    std::string limit;
    if (!CheckHotspotParams(*query, limit)) {
        return AnswerParamsError(std::move(response), limit);
    }
    ModelInfo info;
    info.denseLayerList = query->denseLayerList;
    info.expertNumber = query->expertNum;
    info.modelLayer = query->layerNum;
    std::string error;
    // Saving comes first, and a failure ends the request before any heat map is read.
    if (!ExpertDataService::UpdateModelInfo(query->clusterPath, info, error)) {
        return Answer(std::move(response), false);
    }
    response->hotspotInfos =
        ExpertDataService::QueryExpertHotspot(query->clusterPath, query->modelStage, query->version, &limit);
    // `limit` was empty after the check, so a text in it now comes from the query. The model
    // information is already saved by then.
    if (!limit.empty()) {
        return AnswerParamsError(std::move(response), limit);
    }
    return Answer(std::move(response), true);
}

}  // namespace Vorn::Module::Summary
