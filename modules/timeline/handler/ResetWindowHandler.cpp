#include "modules/timeline/handler/ResetWindowHandler.h"

#include <chrono>

#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/inference/ServitizationOpenApi.h"
#include "modules/leaks/LodrinParsePool.h"
#include "modules/memory/MemoryParse.h"
#include "modules/operator/KernelParse.h"
#include "modules/snapshot/SnapshotParser.h"
#include "modules/source/SourceFileParser.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

// The resets wait for running parse tasks while the message thread is held.
constexpr std::chrono::seconds LONG_WAIT{5};

}  // namespace

bool ResetWindowHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto response = std::make_unique<Protocol::ResetWindowResponse>();
    SetBaseResponse(*request, *response);
    ResetParsers();
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

void ResetWindowHandler::ResetParsers()
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.CloseFinished();
    // Final tasks of the closed import stop unsent once released.
    statuses.AdvanceImportGeneration();
    statuses.SetImportResponded();
    QLV::ServitizationOpenApi::Create()->Reset();
    const auto started = std::chrono::steady_clock::now();
    ParseTaskPool::Instance().ResetParsers();
    Summary::KernelParse::Instance().Reset();
    Memory::MemoryParse::Instance().Reset();
    Source::SourceFileParser::Instance().Reset();
    FullDb::FullDbParser::Instance().Reset();
    MemSnapshot::SnapshotParser::Instance().Reset();
    Lodrin::ResetParse(Lodrin::GetParseThreadPool());
    const auto waited = std::chrono::steady_clock::now() - started;
    if (waited >= LONG_WAIT) {
        Server::ServerLog::Warn("Reset window waited for running parse tasks. ms:",
                                std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }
    Global::CancelCurrentBaseline(true);
}

}  // namespace Vorn::Module::Timeline
