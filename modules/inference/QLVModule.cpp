#include "modules/inference/QLVModule.h"

namespace Vorn::Module {

void QLVModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
