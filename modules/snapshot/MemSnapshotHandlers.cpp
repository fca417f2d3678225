#include "modules/snapshot/MemSnapshotHandlers.h"

#include <utility>

#include "framework/WsSession.h"
#include "modules/snapshot/SnapshotParser.h"
#include "protocol/SnapshotMessages.h"
#include "server/SharedNames.h"

namespace Vorn::Module::MemSnapshot {

bool UnbuiltSnapshotHandler::AnswerNotSupported(const Protocol::Request& request,
                                                std::unique_ptr<Protocol::Response> response)
{
    SetBaseResponse(request, *response);
    return Fail(std::move(response), SnapshotParser::NOT_SUPPORTED);
}

bool QueryMemSnapshotBlockHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return AnswerNotSupported(*request, std::make_unique<Protocol::MemSnapshotBlocksResponse>());
}


bool QueryMemSnapshotDetailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return AnswerNotSupported(*request, std::make_unique<Protocol::MemSnapshotDetailResponse>());
}



}  // namespace Vorn::Module::MemSnapshot
