#pragma once
// "source/api/instructions" (the instruction block's text as it is) and
// "source/api/instructions/dynamic" (the instructions of one core, in declared or fixed
// columns), always of the opened bin file.

#include <memory>

#include "modules/source/SourceRequestHandler.h"

namespace Vorn::Module::Source {

class QueryApiInstructionsHandler : public SourceRequestHandler {
public:
    QueryApiInstructionsHandler() { command = CMD_SOURCE_API_INSTRUCTIONS; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryApiInstructionsDynamicHandler : public SourceRequestHandler {
public:
    QueryApiInstructionsDynamicHandler() { command = CMD_SOURCE_API_INSTRUCTIONS_DYNAMIC; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Source
