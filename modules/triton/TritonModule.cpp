#include "modules/triton/TritonModule.h"

namespace Vorn::Module::Triton {

void TritonModule::RegisterHandlers()
{
    requestHandlerMap.clear();
}

}  // namespace Vorn::Module::Triton
