#pragma once
// What every handler of the "advisor" module shares: the handler base, the error table, and
// the procedure of the paged queries: checks, computation, one response.
//
//   pageSize 0           -> log "pagesize: 0 is invalid", 1101, failed response
//   computation false    -> log the command's failure text, the computation's code, failed
//   computation true     -> successful response with the body it filled

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/TraceTimeManager.h"
#include "framework/BaseModule.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/advisor/AdvisorErrorCodes.h"
#include "protocol/AdvisorMessages.h"

namespace Vorn::Module::Advisor {

// Base of the handlers: module "advisor", run on the request lane one request after another.
class AdvisorRequestHandler : public ModuleRequestHandler {
public:
    AdvisorRequestHandler();
    // Does nothing: every handler brings its own.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// Error code -> message; built on first use, read only afterwards.
const std::map<int32_t, std::string>& ErrorCodeMessages();
// The code's message, "Unknown error code" for a code outside the table.
std::string GetErrorMessage(int32_t code);
// Records {code, message} as the error of the request handled on this thread.
void SetRequestError(int32_t code);

// The checks of a paged query, in order: page, rankId, deviceId, orderBy, order, the window
// and its end against the minimum timestamp. False with the log text in `error`.
bool CheckAdvisorQueryParams(const Protocol::AdvisorQueryParams& params, const std::string& deviceId,
                             uint64_t minTimestamp, std::string& error);

// Every query holds the request lane (the handlers are synchronous); one that held it longer
// than this is logged.
inline constexpr std::chrono::milliseconds SLOW_QUERY_LIMIT{1000};
void LogSlowQuery(const std::string& command, std::chrono::steady_clock::duration held);

// The procedure of a paged query. `compute(params, response, errorCode)` fills the response;
// on false `failureText` (and, when `withRank`, the rank id) is logged and `errorCode` is
// recorded.
template <typename Request, typename Response, typename Compute>
bool HandleAdvisorQuery(std::unique_ptr<Protocol::Request>& request, bool earlyResult, const char* failureText,
                        bool withRank, Compute compute)
{
    auto& query = dynamic_cast<Request&>(*request);
    auto response = std::make_unique<Response>();
    ModuleRequestHandler::SetBaseResponse(query, *response);
    if (earlyResult) {
        ModuleRequestHandler::SetResponseResult(*response, true, "", 9999);
    }
    std::string error;
    if (!CheckAdvisorQueryParams(query.params, "", TraceTimeManager::Instance().GetMinTimestamp(), error)) {
        Server::ServerLog::Error(error);
        SetRequestError(ADVISOR_ERROR_PARAMETER);
        SendResponse(std::move(response), false, "", 9999);
        return false;
    }
    int32_t code = 0;
    const auto started = std::chrono::steady_clock::now();
    const bool computed = compute(query.params, *response, code);
    LogSlowQuery(query.command, std::chrono::steady_clock::now() - started);
    if (!computed) {
        if (withRank) {
            Server::ServerLog::Error(failureText, query.params.rankId);
        } else {
            Server::ServerLog::Error(failureText);
        }
        SetRequestError(code);
        SendResponse(std::move(response), false, "", 9999);
        return false;
    }
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Advisor
