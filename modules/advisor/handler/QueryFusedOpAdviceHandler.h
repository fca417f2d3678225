#pragma once
// "advisor/operator_fusion": one page of kernel runs that a fused operator replaces.

#include <memory>

#include "modules/advisor/AdvisorRequestHandler.h"

namespace Vorn::Module::Advisor {

class QueryFusedOpAdviceHandler : public AdvisorRequestHandler {
public:
    QueryFusedOpAdviceHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Advisor
