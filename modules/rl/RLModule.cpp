#include "modules/rl/RLModule.h"

namespace Vorn::Module {

void RLModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
