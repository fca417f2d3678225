#include "modules/source/SourceModule.h"

namespace Vorn::Module {

void SourceModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
