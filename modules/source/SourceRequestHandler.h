#pragma once
// The base of the source module's handlers: synchronous (they answer on the request lane from
// the parser's in-memory data or one block read), filed under the module "source".

#include <memory>
#include <string>

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Source {

class SourceRequestHandler : public ModuleRequestHandler {
public:
    SourceRequestHandler()
    {
        moduleName = MODULE_SOURCE;
        isAsync = false;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/) override { return true; }

protected:
    // Checks a text parameter (CheckParamText, or its allow-empty form); a refusal is logged as
    // "Parameter of command <command>is invalid, error:<text>" and its text kept in `error`.
    static bool CheckParam(const Protocol::Request& request, const std::string& text, bool allowEmpty,
                           std::string& error);
};

}  // namespace Vorn::Module::Source
