#include "modules/memory/MemoryModule.h"

namespace Vorn::Module {

void MemoryModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
