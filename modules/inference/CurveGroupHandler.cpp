#include "modules/inference/CurveGroupHandler.h"

#include <memory>
#include <utility>
#include <vector>

#include "framework/WsSession.h"
#include "protocol/QlvMessages.h"

namespace Vorn::Module::QLV {

// Every curve request is answered with success: what fails leaves its fields empty, and the
// repository has logged why.

bool CurveGroupHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::QLVGroupRequest&>(*request);
    auto response = std::make_unique<Protocol::QLVGroupResponse>();
    SetBaseResponse(typed, *response);
    for (auto& view : repo->QueryAllViews(typed.rankId)) {
        response->groups.push_back(Protocol::QLVGroupItem{view, view});
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::QLV
