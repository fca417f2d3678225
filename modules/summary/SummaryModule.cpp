#include "modules/summary/SummaryModule.h"

namespace Vorn::Module {

void SummaryModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
