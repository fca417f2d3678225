#pragma once
// The base of the curve handlers: named after the module, run on the shared pool (several
// requests at once; each query borrows its own pooled connection).

#include <memory>

#include "framework/BaseModule.h"
#include "modules/inference/CurveRepo.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::QLV {

class QLVRequestHandler : public ModuleRequestHandler {
public:
    QLVRequestHandler() { moduleName = MODULE_QLV; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/) override { return true; }

protected:
    std::shared_ptr<CurveRepo> repo = std::make_shared<CurveRepo>();
};

}  // namespace Vorn::Module::QLV
