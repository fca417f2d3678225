#include "modules/communication/CommunicationModule.h"

namespace Vorn::Module {

void CommunicationModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module
