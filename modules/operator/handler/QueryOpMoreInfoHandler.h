#pragma once
// "operator/more_info": the executions behind one statistic row, paged by the operator
// database. The device is looked up before the database; a missing database is a failure
// (3104) here.

#include <memory>

#include "modules/operator/OperatorRequestHandler.h"

namespace Vorn::Module::Operator {

class QueryOpMoreInfoHandler : public OperatorRequestHandler {
public:
    QueryOpMoreInfoHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Operator
