#include "modules/operator/OperatorModule.h"

#include <memory>

#include "modules/operator/handler/ExportOpDetailsHandler.h"
#include "modules/operator/handler/QueryOpCategoryInfoHandler.h"
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"
#include "modules/operator/handler/QueryOpMoreInfoHandler.h"
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"

namespace Vorn::Module {

void OperatorModule::RegisterHandlers()
{
    requestHandlerMap.clear();
    AddHandler(std::make_unique<Operator::QueryOpCategoryInfoHandler>());
    AddHandler(std::make_unique<Operator::QueryOpComputeUnitHandler>());
    AddHandler(std::make_unique<Operator::QueryOpStatisticInfoHandler>());
    AddHandler(std::make_unique<Operator::QueryOpDetailInfoHandler>());
    AddHandler(std::make_unique<Operator::QueryOpMoreInfoHandler>());
    AddHandler(std::make_unique<Operator::ExportOpDetailsHandler>());
}

}  // namespace Vorn::Module
