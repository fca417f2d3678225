#include "modules/timeline/TimelineModule.h"

#include <memory>
#include <utility>

#include "framework/RequestLane.h"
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
            // They import, reset and delete projects: every later request may read what they
            // change, so it waits for them.
            handler->isAsync = false;
            handler->changesState = std::string(EVERY_STATE);
        }
        if (row.renderEngine) {
            handler->renderEngine = renderEngine;
        }
        AddHandler(std::move(handler));
    }
}

}  // namespace Vorn::Module
