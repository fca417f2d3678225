#pragma once
// "QLV/group": the curve views of the rank, each as {"label": view, "value": view}. An unknown
// rank answers an empty list.

#include <memory>

#include "modules/inference/QLVRequestHandler.h"

namespace Vorn::Module::QLV {

class CurveGroupHandler : public QLVRequestHandler {
public:
    CurveGroupHandler() { command = CMD_QLV_GROUP; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::QLV
