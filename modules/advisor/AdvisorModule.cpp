/*
 * Fills the advisor module's handler map with the advice queries and the affinity export, handing
 * each handler object over to the map.
 */
#include "modules/advisor/AdvisorModule.h"

#include <memory>

#include "modules/advisor/handler/AffinityApiHandlers.h"
#include "modules/advisor/handler/OperatorAdviceHandlers.h"
#include "modules/advisor/handler/QueryFusedOpAdviceHandler.h"

namespace Vorn::Module {

void AdvisorModule::RegisterHandlers()
{
    // Cleared first, so that a repeated call rebuilds the map and leaves no handler of an earlier
    // registration behind.
    requestHandlerMap.clear();
    AddHandler(std::make_unique<Advisor::QueryAffinityOptimizerAdvice>());
    AddHandler(std::make_unique<Advisor::QueryAffinityAPIAdvice>());
    AddHandler(std::make_unique<Advisor::QueryAiCpuOpAdviceHandler>());
    AddHandler(std::make_unique<Advisor::QueryBrqnnOpAdvisorHandler>());
    AddHandler(std::make_unique<Advisor::QueryFusedOpAdviceHandler>());
    AddHandler(std::make_unique<Advisor::QueryOperatorDispatchHandler>());
    AddHandler(std::make_unique<Advisor::ExportAffinityAPIAdvice>());
}

}  // namespace Vorn::Module
