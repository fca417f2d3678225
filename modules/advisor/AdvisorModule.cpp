#include "modules/advisor/AdvisorModule.h"

#include <memory>

#include "modules/advisor/handler/AffinityApiHandlers.h"
#include "modules/advisor/handler/QueryFusedOpAdviceHandler.h"

namespace Vorn::Module {

void AdvisorModule::RegisterHandlers()
{
    requestHandlerMap.clear();
    AddHandler(std::make_unique<Advisor::QueryAffinityAPIAdvice>());
    AddHandler(std::make_unique<Advisor::QueryFusedOpAdviceHandler>());
    AddHandler(std::make_unique<Advisor::ExportAffinityAPIAdvice>());
}

}  // namespace Vorn::Module
