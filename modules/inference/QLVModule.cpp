/*
 * Fills the module's handler map with the three handlers of curves, table pages and view groups,
 * clearing it first so that a repeated call starts from an empty map.
 */
#include "modules/inference/QLVModule.h"

#include <memory>

#include "modules/inference/CurveGroupHandler.h"
#include "modules/inference/QLVCurveHandler.h"
#include "modules/inference/QLVCurveTableDatailHandler.h"

namespace Vorn::Module {

void QLVModule::RegisterHandlers()
{
    requestHandlerMap.clear();
    AddHandler(std::make_unique<QLV::QLVCurveHandler>());
    AddHandler(std::make_unique<QLV::QLVCurveTableDatailHandler>());
    AddHandler(std::make_unique<QLV::CurveGroupHandler>());
}

}  // namespace Vorn::Module
