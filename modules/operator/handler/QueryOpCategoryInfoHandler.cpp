/*
 * Answers the two duration commands with one template, HandleDurationRequest, which both handlers
 * instantiate with their own message types and a mode flag. It checks the request, resolves the
 * rank to a database and a device, and lets QueryCategory fill the response in place. Each way out
 * passes the response to FinishRequest, which takes ownership and sends it, so nothing may touch
 * it afterwards.
 */
#include "modules/operator/handler/QueryOpCategoryInfoHandler.h"

#include <string>

#include "modules/operator/handler/OperatorRequestFrame.h"
#include "protocol/OperatorMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Operator {

namespace {

constexpr int QUERY_FAILED = 3101;

// The handler of both commands; `computeUnit` is the mode of the duration query.
template <typename Request, typename Response>
bool HandleDurationRequest(Protocol::Request& received, bool computeUnit)
{
    // A reference cast throws std::bad_cast when the request is not of the type this command
    // expects.
    auto& request = dynamic_cast<Request&>(received);
    const std::string operation = computeUnit ? "QueryComputeUnit" : "QueryCategory";
    auto response = std::make_unique<Response>();
    // A copy made before the device is resolved, which is why the device found is written below to
    // both the request and these parameters.
    Protocol::OperatorCategoryReqParams params{request.rankId, request.deviceId, request.group, request.topK};
    std::string error;
    if (!Protocol::CheckOperatorQueryParams(params, error)) {
        LogInvalidRequest(operation, error);
        return FinishRequest(request, std::move(response), false, 1101);
    }
    const RankLookup rank = LookupRank(request.rankId);
    const std::string context = BuildRequestLogContext(request.rankId, request.group);
    if (rank.database == nullptr) {
        LogGetDatabaseFailure(operation, context, false);
        return FinishRequest(request, std::move(response), true);
    }
    if (rank.deviceId.empty()) {
        LogResolveDeviceFailure(operation, context);
        return FinishRequest(request, std::move(response), false, 2001);
    }
    request.deviceId = rank.deviceId;
    params.deviceId = rank.deviceId;
    const bool ok = rank.database->QueryCategory(params, computeUnit, response->data);
    // QUERY_FAILED is recorded only when `ok` is false; a successful query leaves it unused.
    return FinishRequest(request, std::move(response), ok, QUERY_FAILED);
}

}  // namespace

QueryOpCategoryInfoHandler::QueryOpCategoryInfoHandler()
{
    command = CMD_OPERATOR_CATEGORY;
}

bool QueryOpCategoryInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return HandleDurationRequest<Protocol::OperatorCategoryInfoRequest, Protocol::OperatorCategoryInfoResponse>(
        *request, false);
}

QueryOpComputeUnitHandler::QueryOpComputeUnitHandler()
{
    command = CMD_OPERATOR_COMPUTE_UNIT;
}

bool QueryOpComputeUnitHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    return HandleDurationRequest<Protocol::OperatorComputeUnitInfoRequest, Protocol::OperatorComputeUnitInfoResponse>(
        *request, true);
}

}  // namespace Vorn::Module::Operator
