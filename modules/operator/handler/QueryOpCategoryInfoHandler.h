#pragma once
// "operator/category" and "operator/compute_unit": how a rank's device time splits over the
// operator groups or over the accelerator cores. One logic with a mode:
//   check (1101) -> no database: success, no entries -> no device (2001) -> QueryCategory (3101)

#include <memory>

#include "modules/operator/OperatorRequestHandler.h"

namespace Vorn::Module::Operator {

class QueryOpCategoryInfoHandler : public OperatorRequestHandler {
public:
    QueryOpCategoryInfoHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryOpComputeUnitHandler : public OperatorRequestHandler {
public:
    QueryOpComputeUnitHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Operator
