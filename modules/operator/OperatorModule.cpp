#include "modules/operator/OperatorModule.h"

namespace Vorn::Module {

void OperatorModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
