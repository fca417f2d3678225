#pragma once
// The base of every timeline handler. One handler object serves every request of its command,
// possibly on several threads at once, so handlers keep no per-request state in members.

#include <memory>

#include "framework/BaseModule.h"
#include "modules/timeline/render/RenderEngine.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Timeline {

class TimelineRequestHandler : public ModuleRequestHandler {
public:
    TimelineRequestHandler() { moduleName = MODULE_TIMELINE; }

    bool HandleRequest(std::unique_ptr<Protocol::Request>& /* request */) override { return true; }

    // Set at registration for the lane commands that draw slices; empty otherwise.
    std::shared_ptr<RenderEngine> renderEngine;
};

}  // namespace Vorn::Module::Timeline
