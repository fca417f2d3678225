#include "modules/timeline/handler/RemoteDeleteHandler.h"

#include <set>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/import/trace/SharedTraceParsers.h"
#include "modules/import/trace/TraceFileSimulationParser.h"
#include "modules/timeline/engine/TimeRangeRebuild.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

bool RemoteDeleteHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& rankIds = dynamic_cast<Protocol::RemoteDeleteRequest&>(*request).params.rankId;
    auto response = std::make_unique<Protocol::RemoteDeleteResponse>();
    SetBaseResponse(*request, *response);
    // DeleteFile needs the shared parser to exist.
    GetTraceFileParser(ParseTaskPool::Instance());
    TraceFileParser::DeleteFile(rankIds);
    TraceFileSimulationParser::Instance();
    TraceFileSimulationParser::DeleteFile(rankIds);
    // Every module finds ranks through their states and registered databases: both go, so no
    // view (NUMA, RL, the time range below) sees a deleted rank again.
    ParseStatusManager::Instance().Forget(rankIds);
    for (const std::string& key : DataBaseManager::Instance().DeleteRankDatabases(rankIds)) {
        Server::ServerLog::Info("Remote delete closed the databases of ", key);
    }
    UpdateTimeRange(*response, {rankIds.begin(), rankIds.end()});
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

void RemoteDeleteHandler::UpdateTimeRange(Protocol::RemoteDeleteResponse& response,
                                          const std::set<std::string>& deleted)
{
    const RebuiltTimeRange rebuilt = RebuildTimeRange(deleted);
    response.startTimeUpdated = rebuilt.startTimeUpdated;
    if (rebuilt.startTimeUpdated) {
        response.maxTimeStamp = rebuilt.maxDuration;
    }
}

}  // namespace Vorn::Module::Timeline
