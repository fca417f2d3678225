#pragma once
// Base of every handler of the "global" module. A handler answers each request with exactly
// one Vorn::SendResponse call carrying the code 9999; a failure shows only in the success
// flag and the message. The module has no table from error codes to messages.

#include <memory>

#include "framework/BaseModule.h"

namespace Vorn::Module {

class GlobalHandler : public ModuleRequestHandler {
public:
    // Does nothing; every command overrides it.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Code of every Global response, success or failure.
inline constexpr int GLOBAL_RESPONSE_CODE = 9999;

}  // namespace Vorn::Module
