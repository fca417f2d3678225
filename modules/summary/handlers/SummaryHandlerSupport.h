#pragma once
// Steps every Summary handler shares: the typed request, the answer and its one send.

#include <memory>
#include <string>
#include <utility>

#include "framework/BaseModule.h"
#include "framework/WsSession.h"
#include "protocol/ParallelStrategyConfigCheck.h"
#include "modules/summary/parallel/SummaryErrorTable.h"

namespace Vorn::Module::Summary {

// The request as its handler's class, or null when the framework handed another one.
template <typename T>
const T* RequestAs(const std::unique_ptr<Protocol::Request>& request)
{
    return dynamic_cast<const T*>(request.get());
}

// A new answer to `request`, its base fields copied, marked successful.
template <typename T>
std::unique_ptr<T> NewAnswer(const Protocol::Request& request)
{
    auto response = std::make_unique<T>();
    ModuleRequestHandler::SetBaseResponse(request, *response);
    ModuleRequestHandler::SetResponseResult(*response, true);
    return response;
}

// Sends the answer (code 9999, `message`) and returns `ok`.
template <typename T>
bool Answer(std::unique_ptr<T> response, bool ok, const std::string& message = "")
{
    SendResponse(std::move(response), ok, message);
    return ok;
}

// Records 1101 with `detail`, then sends the answer as a failure.
template <typename T>
bool AnswerParamsError(std::unique_ptr<T> response, const std::string& detail = "")
{
    SetRequestError(REQUEST_PARAMS_ERROR, detail);
    return Answer(std::move(response), false);
}

// The configuration check's message when `config` fails it (it names the bound passed), as
// the detail of a refused request; empty when the configuration passes.
inline std::string StrategyConfigRefusal(const Protocol::ParallelStrategyConfig& config)
{
    std::string error;
    return CheckParallelStrategyConfig(config, error) ? std::string() : error;
}

}  // namespace Vorn::Module::Summary
