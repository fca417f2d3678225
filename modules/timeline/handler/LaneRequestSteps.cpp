#include "modules/timeline/handler/LaneRequestSteps.h"

#include <utility>

#include "framework/WsSession.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineErrorTable.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int FAILURE_RESPONSE_CODE = 9999;  // the code travels through the request's error

}  // namespace

bool SendFailure(std::unique_ptr<Protocol::Response> response, int32_t code)
{
    SetRequestError(code);
    SendResponse(std::move(response), false, "", FAILURE_RESPONSE_CODE);
    return false;
}

void ResolvePythonStackLane(Protocol::UnitThreadTracesParams& params)
{
    if (ResolvePythonStackTrack(params.threadId, params.metaType)) {
        params.isPythonStack = true;
        params.isFilterPythonFunction = false;
        return;
    }
    params.isFilterPythonFunction = !params.isPythonStack;
}

}  // namespace Vorn::Module::Timeline
