#include "modules/advisor/AdvisorModule.h"

namespace Vorn::Module {

void AdvisorModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
