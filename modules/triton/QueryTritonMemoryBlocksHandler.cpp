/*
 * Checks the window, asks the store for the matching blocks, and derives the total and the
 * extremes from that result, so they describe the returned blocks rather than the whole scope.
 * Either outcome sends one response.
 */
#include "modules/triton/QueryTritonMemoryBlocksHandler.h"

#include <algorithm>
#include <utility>

#include "framework/WsSession.h"
#include "modules/triton/TritonDataManager.h"
#include "protocol/TritonMessages.h"

namespace Vorn::Module::Triton {

bool QueryTritonMemoryBlocksHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& blocksRequest = dynamic_cast<const Protocol::TritonMemoryBlocksRequest&>(*request);
    auto response = std::make_unique<Protocol::TritonMemoryBlocksResponse>();
    SetBaseResponse(blocksRequest, *response);
    // Equal timestamps pass: 7 to 7 is a valid window of a single instant.
    if (blocksRequest.endTimestamp < blocksRequest.startTimestamp) {
        SendResponse(std::move(response), false, "Invalid range: start timestamp is greater than end time.", 9999);
        return false;
    }
    auto& store = TritonDataManager::Instance();
    response->blocks = store.QueryBlocks(blocksRequest.scope, blocksRequest.startTimestamp, blocksRequest.endTimestamp);
    response->status = store.GetScopeStatus(blocksRequest.scope);
    response->errMsg = store.GetScopeErrMsg(blocksRequest.scope);
    // Each extreme is folded into the value the response starts with, so when no block matches
    // those starting values go out unchanged.
    for (const auto& block : response->blocks) {
        response->maxSize = std::max(response->maxSize, block.size);
        response->minSize = std::min(response->minSize, block.size);
        response->maxTimestamp = std::max(response->maxTimestamp, block.lifeEnd);
        response->minTimestamp = std::min(response->minTimestamp, block.lifeStart);
    }
    response->total = response->blocks.size();
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Triton
