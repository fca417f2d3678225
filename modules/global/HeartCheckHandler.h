#pragma once
// "heartCheck": tells the front end the backend is alive. Always a success with the base
// fields only.

#include "modules/global/GlobalHandler.h"

namespace Vorn::Module {

class HeartCheckHandler : public GlobalHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module
