/*
 * Fills the operator module's map of request handlers, one object per kind of request.
 */
#include "modules/operator/OperatorModule.h"

#include <memory>

#include "modules/operator/handler/QueryOpCategoryInfoHandler.h"
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"

namespace Vorn::Module {

void OperatorModule::RegisterHandlers()
{
    // Emptied first, so that a repeated call rebuilds the map instead of adding to old entries.
    requestHandlerMap.clear();
    AddHandler(std::make_unique<Operator::QueryOpCategoryInfoHandler>());
    AddHandler(std::make_unique<Operator::QueryOpComputeUnitHandler>());
    AddHandler(std::make_unique<Operator::QueryOpStatisticInfoHandler>());
}

}  // namespace Vorn::Module
