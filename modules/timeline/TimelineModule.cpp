#include "modules/timeline/TimelineModule.h"

namespace Vorn::Module {

void TimelineModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
