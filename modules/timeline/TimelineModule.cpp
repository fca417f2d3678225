#include "modules/timeline/TimelineModule.h"

#include <memory>
#include <utility>

#include "modules/timeline/TimelineCommandTable.h"

namespace Vorn::Module {

void TimelineModule::RegisterHandlers()
{
    using namespace Timeline;
    requestHandlerMap.clear();
    const auto renderEngine = RenderEngine::Instance();
    renderEngine->SetDataEngine(GetSharedDataEngine());
    for (const auto& row : GetTimelineCommandTable()) {
        if (row.make == nullptr) {
            continue;
        }
        std::unique_ptr<TimelineRequestHandler> handler = row.make();
        handler->command = row.command;
        if (row.sync) {
            handler->isAsync = false;
        }
        if (row.renderEngine) {
            handler->renderEngine = renderEngine;
        }
        AddHandler(std::move(handler));
    }
}

}  // namespace Vorn::Module
