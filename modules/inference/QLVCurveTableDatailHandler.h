#pragma once
// "QLV/table/view": one page of a view, with its columns and the count of rows in range.

#include <memory>

#include "modules/inference/QLVRequestHandler.h"

namespace Vorn::Module::QLV {

class QLVCurveTableDatailHandler : public QLVRequestHandler {
public:
    QLVCurveTableDatailHandler() { command = CMD_QLV_TABLE_VIEW; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::QLV
