#include "modules/advisor/handler/QueryFusedOpAdviceHandler.h"

#include <utility>

#include "modules/advisor/AdviceReadAhead.h"
#include "modules/advisor/OperatorFusionAdvice.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Advisor {

QueryFusedOpAdviceHandler::QueryFusedOpAdviceHandler()
{
    command = CMD_ADVISOR_OPERATOR_FUSION;
}

bool QueryFusedOpAdviceHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return HandleAdvisorQuery<Protocol::OperatorFusionRequest, Protocol::OperatorFusionResponse>(
        request, true, "Failed to Query Fused Operator Advice for rank: ", true,
        [](const Protocol::AdvisorQueryParams& params, Protocol::OperatorFusionResponse& response, int32_t& code) {
            Protocol::FusibleOperatorResult result;
            AdviceReadAhead::Instance().WaitFor(params.rankId, AdviceKind::Fusion);
            if (!QueryFusedOpAdvice(params, result, code)) {
                return false;
            }
            response.count = result.count;
            response.dbPath = result.dbPath;
            response.data = std::move(result.data);
            return true;
        });
}

}  // namespace Vorn::Module::Advisor
