#include "modules/leaks/QueryLodrinPythonTraceHandler.h"

#include <utility>

#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::Lodrin {

bool QueryLodrinPythonTraceHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& typed = dynamic_cast<const Protocol::LodrinPythonTraceRequest&>(*request);
    auto response = std::make_unique<Protocol::LodrinPythonTracesResponse>();
    const auto database = StartChecked(typed, typed.params, response, "Get lodrin database failed when querying python traces.");
    if (!database) {
        return false;
    }
    PythonTraceResult result;
    database->QueryPythonTraces(typed.params, result);
    if (result.IsEmpty()) {
        Server::ServerLog::Warn("Query lodrin python traces: empty data.");
        return Succeed(std::move(response));
    }
    result.threadId = typed.params.threadId;
    if (typed.params.allowTrim && result.traces.size() > maxTraceCount) {
        result.Compress(static_cast<uint32_t>(trimMode));
    }
    response->maxTimestamp = result.maxTimestamp;
    response->minTimestamp = result.minTimestamp;
    response->threadId = result.threadId;
    response->traces = std::move(result.traces);
    response->maxDepth = result.maxDepth;
    return Succeed(std::move(response));
}

}  // namespace Vorn::Module::Lodrin
