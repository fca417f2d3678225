#include "modules/global/GlobalHandler.h"

namespace Vorn::Module {

bool GlobalHandler::HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/)
{
    return true;
}

std::string SystemDatabaseFailure(const std::string& what)
{
    return what + ": the system database could not be written (the backend log says why).";
}

}  // namespace Vorn::Module
