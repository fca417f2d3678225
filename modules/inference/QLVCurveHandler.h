#pragma once
// "QLV/usage/view": one view as legends (every column key) and lines (consecutive repeats
// dropped, beyond 1000 reduced to the envelope of each series), with its description.

#include <memory>

#include "modules/inference/QLVRequestHandler.h"

namespace Vorn::Module::QLV {

class QLVCurveHandler : public QLVRequestHandler {
public:
    QLVCurveHandler() { command = CMD_QLV_USAGE_VIEW; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::QLV
