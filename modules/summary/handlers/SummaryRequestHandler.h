#pragma once
// The base of every Summary handler: the module name "summary" (also for the "parallelism/..."
// commands) and asynchronous unless the command table says otherwise. One handler object
// serves every request of its command, possibly on several threads at once, so handlers keep
// no per-request state in members.

#include <memory>

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Summary {

class SummaryRequestHandler : public ModuleRequestHandler {
public:
    SummaryRequestHandler()
    {
        moduleName = MODULE_SUMMARY;
        isAsync = true;
    }

    bool HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/) override { return true; }
};

}  // namespace Vorn::Module::Summary
