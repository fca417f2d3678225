#pragma once
// "advisor/aicpu_operator", "advisor/brqnn_operator", "advisor/operatorDispatch" and
// "advisor/affinity_optimizer": one page of operator and call advice each.

#include <memory>

#include "modules/advisor/AdvisorRequestHandler.h"

namespace Vorn::Module::Advisor {

class QueryAffinityOptimizerAdvice : public AdvisorRequestHandler {
public:
    QueryAffinityOptimizerAdvice();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryAiCpuOpAdviceHandler : public AdvisorRequestHandler {
public:
    QueryAiCpuOpAdviceHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryBrqnnOpAdvisorHandler : public AdvisorRequestHandler {
public:
    QueryBrqnnOpAdvisorHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryOperatorDispatchHandler : public AdvisorRequestHandler {
public:
    QueryOperatorDispatchHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Advisor
