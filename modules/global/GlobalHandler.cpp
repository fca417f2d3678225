#include "modules/global/GlobalHandler.h"

namespace Vorn::Module {

bool GlobalHandler::HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/)
{
    return true;
}

}  // namespace Vorn::Module
