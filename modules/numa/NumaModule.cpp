#include "modules/numa/NumaModule.h"

namespace Vorn::Module::Numa {

void NumaModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module::Numa
