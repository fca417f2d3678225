/*
 * Checks the alias, finds the trace database of the rank and stores the alias there. The steps run
 * in this order and each has its own error code, so an alias that fails the check never reaches
 * the database.
 */
#include "modules/timeline/handler/SetCardAliasHandler.h"

#include <string>
#include <utility>

#include "common/ParamCheck.h"
#include "framework/WsSession.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int SUCCESS_RESPONSE_CODE = 9999;

}  // namespace

bool SetCardAliasHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& aliasRequest = dynamic_cast<Protocol::SetCardAliasRequest&>(*request);
    auto response = std::make_unique<Protocol::SetCardAliasResponse>();
    SetBaseResponse(aliasRequest, *response);
    SetResponseResult(*response, true, "", SUCCESS_RESPONSE_CODE);

    // The alias is shown and stored as it is: the check keeps shell and markup characters out.
    if (std::string failure; !CheckParamTextAllowEmpty(aliasRequest.params.cardAlias, failure)) {
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    // The database is found by the rank alone, and the alias is written to that one.
    const auto database = GetTraceDatabase(RankId(aliasRequest.params.rankId));
    if (!database) {
        return SendFailure(std::move(response), CONNECT_DATABASE_FAILED);
    }
    // A failed store is reported as an error, so a success reply means that the database took the
    // alias.
    if (!database->SetCardAlias(aliasRequest.params)) {
        return SendFailure(std::move(response), SET_CARD_ALIAS_FAILED);
    }
    SendResponse(std::move(response), true, "", SUCCESS_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module::Timeline
