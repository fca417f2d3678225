#include "modules/timeline/handler/QueryThreadsHandler.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* PYTORCH_THREAD = "pytorch";
constexpr int SUCCESS_RESPONSE_CODE = 9999;

void ResolveLane(Protocol::SearchSliceItem& lane)
{
    if (ResolvePythonStackTrack(lane.tid, lane.metaType)) {
        lane.isPythonStack = true;
        return;
    }
    // The plain pytorch lane of a profiler database holds the python functions of its stack
    // lane as well: statistics leave them out.
    static const std::string pytorchApi =
        Protocol::GetMetaTypeName(Protocol::MetaTypeValue(Protocol::MetaType::PytorchApi)).value_or("");
    if (!lane.isPythonStack && lane.tid == PYTORCH_THREAD && lane.metaType == pytorchApi) {
        lane.hidePythonFunction = true;
    }
}

}  // namespace

bool QueryThreadsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& threadsRequest = dynamic_cast<Protocol::UnitThreadsRequest&>(*request);
    auto response = std::make_unique<Protocol::UnitThreadsResponse>();
    SetBaseResponse(threadsRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    if (std::string failure; !Protocol::CheckUnitThreadsParams(threadsRequest.params, minTimestamp, failure)) {
        Server::ServerLog::Warn(failure);
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    const auto database = FindRequestDatabase(DbPath(threadsRequest.params.dbPath), RankId(threadsRequest.params.rankId));
    if (!database) {
        Server::ServerLog::Error("Query threads failed to get connection.");
        return SendFailure(std::move(response), MissingDatabaseCode(RankId(threadsRequest.params.rankId)));
    }
    Protocol::UnitThreadsParams params = threadsRequest.params;
    std::vector<uint64_t> trackIds;
    trackIds.reserve(params.metadataList.size());
    for (auto& lane : params.metadataList) {
        ResolveLane(lane);
        trackIds.push_back(TrackInfoManager::Instance().GetLaneTrackId(params.rankId, lane.pid, lane.tid));
    }
    const bool ok = database->QueryThreads(params, *response, minTimestamp, trackIds);
    if (!ok) {
        SetRequestError(QUERY_THREAD_FAILED);
    }
    SendResponse(std::move(response), ok, "", SUCCESS_RESPONSE_CODE);
    return ok;
}

}  // namespace Vorn::Module::Timeline
