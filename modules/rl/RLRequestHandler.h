#pragma once
// The rl module's handlers. "RL/pipeline" is synchronous: the request lane waits while every
// rank is queried, so two calls never overlap.

#include <memory>

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::RL {

class RLRequestHandler : public ModuleRequestHandler {
public:
    RLRequestHandler() { moduleName = MODULE_RL; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/) override { return true; }
};

// "RL/pipeline": per rank its task lane and its micro-batch lane; takes no parameters.
class RLPipelineHandler : public RLRequestHandler {
public:
    RLPipelineHandler()
    {
        command = CMD_RL_PIPELINE;
        isAsync = false;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::RL
