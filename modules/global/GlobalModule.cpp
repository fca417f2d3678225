#include "modules/global/GlobalModule.h"

namespace Vorn::Module {

void GlobalModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
