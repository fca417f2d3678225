#include "modules/timeline/handler/ResetWindowHandler.h"

#include "framework/WsSession.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/source/SourceFileParser.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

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
    // The import reset closes the finished states, releases the tasks waiting for a reply,
    // resets every parser and pool (waiting for their running tasks, logging a long wait)
    // and empties the import registries.
    ProjectParserBase::ResetImportState();
    Source::SourceFileParser::Instance().Reset();
    Global::CancelCurrentBaseline(true);
}

}  // namespace Vorn::Module::Timeline
