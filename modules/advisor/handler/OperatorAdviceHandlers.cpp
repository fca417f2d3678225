#include "modules/advisor/handler/OperatorAdviceHandlers.h"

#include "modules/advisor/OperatorAdvice.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Advisor {

QueryAffinityOptimizerAdvice::QueryAffinityOptimizerAdvice()
{
    command = CMD_ADVISOR_AFFINITY_OPTIMIZER;
}

bool QueryAffinityOptimizerAdvice::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // The one query handler without the early result.
    return HandleAdvisorQuery<Protocol::AffinityOptimizerRequest, Protocol::AffinityOptimizerResponse>(
        request, false, "Failed to Query Affinity Optimizer Advice", false, QueryAffinityOptimizer);
}

QueryAiCpuOpAdviceHandler::QueryAiCpuOpAdviceHandler()
{
    command = CMD_ADVISOR_AICPU_OPERATOR;
}

bool QueryAiCpuOpAdviceHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return HandleAdvisorQuery<Protocol::AICpuOperatorRequest, Protocol::AICpuOperatorResponse>(
        request, true, "Failed to Query AI CPU Operator Advice", false, QueryAiCpuOpAdvice);
}

QueryBrqnnOpAdvisorHandler::QueryBrqnnOpAdvisorHandler()
{
    command = CMD_ADVISOR_BRQNN_OPERATOR;
}

bool QueryBrqnnOpAdvisorHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return HandleAdvisorQuery<Protocol::BrqnnOperatorRequest, Protocol::BrqnnOperatorResponse>(
        request, true, "Failed to Query Brqnn Operator Advice", false, QueryBrqnnOpAdvice);
}

QueryOperatorDispatchHandler::QueryOperatorDispatchHandler()
{
    command = CMD_ADVISOR_OPERATOR_DISPATCH;
}

bool QueryOperatorDispatchHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return HandleAdvisorQuery<Protocol::OperatorDispatchRequest, Protocol::OperatorDispatchResponse>(
        request, true, "Failed to Query Operator Dispatch Advice for rank: ", true, QueryOperatorDispatch);
}

}  // namespace Vorn::Module::Advisor
