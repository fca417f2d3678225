/*
 * Checks the parameters, turns the rank into a device and a database, and lets that database fill
 * the response in place. Each path ends in FinishRequest, and a refusal before the query is logged
 * first.
 */
#include "modules/operator/handler/QueryOpMoreInfoHandler.h"

#include <string>

#include "modules/operator/handler/OperatorRequestFrame.h"
#include "protocol/OperatorMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Operator {

namespace {

constexpr const char* OPERATION = "QueryMoreInfo";
constexpr int QUERY_FAILED = 3104;

}  // namespace

QueryOpMoreInfoHandler::QueryOpMoreInfoHandler()
{
    command = CMD_OPERATOR_MORE_INFO;
}

bool QueryOpMoreInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // A reference cast has no null to return, so a request of another type throws std::bad_cast
    // here.
    auto& moreInfo = dynamic_cast<Protocol::OperatorMoreInfoRequest&>(*request);
    auto response = std::make_unique<Protocol::OperatorMoreInfoResponse>();
    auto& params = moreInfo.params;
    std::string error;
    if (!params.CheckParams(error)) {
        LogInvalidRequest(OPERATION, error);
        return FinishRequest(moreInfo, std::move(response), false, 1101);
    }
    const RankLookup rank = LookupRank(params.rankId);
    const std::string context = BuildRequestLogContext(params.rankId, params.group);
    if (rank.deviceId.empty()) {
        LogResolveDeviceFailure(OPERATION, context);
        return FinishRequest(moreInfo, std::move(response), false, 2001);
    }
    // The request names a rank; the device id found for it must be in the params before they go to
    // the query.
    params.deviceId = rank.deviceId;
    if (rank.database == nullptr) {
        LogGetDatabaseFailure(OPERATION, context, true);
        return FinishRequest(moreInfo, std::move(response), false, QUERY_FAILED);
    }
    // A failed query ends with the same code as a missing database.
    const bool ok = rank.database->QueryMoreInfo(params, *response);
    return FinishRequest(moreInfo, std::move(response), ok, QUERY_FAILED);
}

}  // namespace Vorn::Module::Operator
