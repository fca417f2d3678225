#pragma once
// "global/cancelBaseline": ends the baseline; always a success with an empty body. When
// "projectName" is the project the front end has open, the baseline's trace databases stay
// registered (the open project still uses them); otherwise they are released.

#include "modules/global/GlobalHandler.h"

namespace Vorn::Module {

class CancelBaselineHandler : public GlobalHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module
