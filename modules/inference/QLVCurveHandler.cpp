#include "modules/inference/QLVCurveHandler.h"

#include <memory>
#include <utility>
#include <vector>

#include "framework/WsSession.h"
#include "protocol/QlvMessages.h"

namespace Vorn::Module::QLV {

bool QLVCurveHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::QLVUsageViewParamsRequest&>(*request);
    auto response = std::make_unique<Protocol::QLVUsageViewResponse>();
    SetBaseResponse(typed, *response);
    if (!typed.type.empty()) {
        response->description = repo->QueryTableNameDesc(typed.rankId, typed.type, typed.isZh);
        const auto columns = repo->QueryTableInfoByName(typed.rankId, typed.type);
        if (columns.size() >= 2) {
            if (const auto lines = repo->QueryReducedCurve(typed.rankId, typed.type, columns)) {
                response->lines = *lines;
            }
            for (const auto& column : columns) {
                response->legends.push_back(column.key);
            }
        }
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::QLV
