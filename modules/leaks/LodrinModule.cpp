#include "modules/leaks/LodrinModule.h"

namespace Vorn::Module {

void LodrinModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
