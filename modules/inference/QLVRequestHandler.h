#pragma once
// The base of the curve handlers: named after the module, run on the shared pool (several
// requests at once; each query borrows its own pooled connection).

#include <memory>

#include "framework/BaseModule.h"
#include "modules/inference/CurveRepo.h"
#include "server/SharedNames.h"

namespace Vorn::Module::QLV {

class QLVRequestHandler : public ModuleRequestHandler {
public:
    QLVRequestHandler() { moduleName = MODULE_QLV; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& /*request*/) override { return true; }

protected:
    std::shared_ptr<CurveRepo> repo = std::make_shared<CurveRepo>();
};

// "QLV/group": the curve views of the rank, each as {"label": view, "value": view}. An unknown
// rank answers an empty list.
class CurveGroupHandler : public QLVRequestHandler {
public:
    CurveGroupHandler() { command = CMD_QLV_GROUP; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// "QLV/usage/view": one view as legends (every column key) and lines (consecutive repeats
// dropped, beyond 1000 reduced to the envelope of each series), with its description.
class QLVCurveHandler : public QLVRequestHandler {
public:
    QLVCurveHandler() { command = CMD_QLV_USAGE_VIEW; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// "QLV/table/view": one page of a view, with its columns and the count of rows in range.
class QLVCurveTableDatailHandler : public QLVRequestHandler {
public:
    QLVCurveTableDatailHandler() { command = CMD_QLV_TABLE_VIEW; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::QLV
