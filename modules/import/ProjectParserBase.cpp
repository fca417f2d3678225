#include "modules/import/ProjectParserBase.h"

#include "framework/WsSession.h"
#include "protocol/ParseEvents.h"
#include "server/SharedNames.h"

namespace Vorn::Module {

void ProjectParserBase::SendParseUnitCompletedEvent(const std::string& dbId, bool result, const std::string& unitName,
                                                    const std::string& errorMsg)
{
    auto event = std::make_unique<Protocol::ParseUnitCompletedEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = true;
    event->parseResult = result;
    event->errorMsg = errorMsg;
    event->unitName = unitName;
    event->dbId = dbId;
    SendEvent(std::move(event));
}

}  // namespace Vorn::Module
