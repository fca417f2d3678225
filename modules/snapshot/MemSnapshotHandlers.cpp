#include "modules/snapshot/MemSnapshotHandlers.h"

#include <utility>

#include "framework/WsSession.h"
#include "modules/snapshot/SnapshotParser.h"
#include "protocol/SnapshotMessages.h"
#include "server/SharedNames.h"

namespace Vorn::Module::MemSnapshot {

namespace {

constexpr int RESPONSE_CODE = 9999;

}  // namespace

MemSnapshotRequestHandler::MemSnapshotRequestHandler()
{
    moduleName = MODULE_LEAKS;
    isAsync = false;
}

bool MemSnapshotRequestHandler::AnswerNotSupported(const Protocol::Request& request,
                                                   std::unique_ptr<Protocol::Response> response)
{
    SetBaseResponse(request, *response);
    SendResponse(std::move(response), false, SnapshotParser::NOT_SUPPORTED, RESPONSE_CODE);
    return false;
}

bool QueryMemSnapshotBlockHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return AnswerNotSupported(*request, std::make_unique<Protocol::MemSnapshotBlocksResponse>());
}

bool QueryMemSnapshotAllocationHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return AnswerNotSupported(*request, std::make_unique<Protocol::MemSnapshotAllocationsResponse>());
}

bool QueryMemSnapshotAllocationLinesHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return AnswerNotSupported(*request, std::make_unique<Protocol::MemSnapshotAllocationLinesResponse>());
}

bool QueryMemSnapshotEventHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return AnswerNotSupported(*request, std::make_unique<Protocol::MemSnapshotEventsResponse>());
}

bool QueryMemSnapshotDetailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return AnswerNotSupported(*request, std::make_unique<Protocol::MemSnapshotDetailResponse>());
}

bool QueryMemSnapshotStateHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return AnswerNotSupported(*request, std::make_unique<Protocol::MemSnapshotStateResponse>());
}

bool QueryMemSnapshotLeakStatsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return AnswerNotSupported(*request, std::make_unique<Protocol::MemSnapshotLeakStatsResponse>());
}

}  // namespace Vorn::Module::MemSnapshot
