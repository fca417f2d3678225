#include "modules/timeline/handler/RemoteDeleteHandler.h"

#include <cstdint>
#include <limits>
#include <set>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/import/trace/SharedTraceParsers.h"
#include "modules/import/trace/TraceFileSimulationParser.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

namespace {

// The import's registration of a rank's range: global bounds, the file's minimum, the key
// ranges of the rank and of its host lane.
void RegisterRankRange(const std::string& id, VirtualTraceDatabase& database, uint64_t min, uint64_t max)
{
    auto& times = TraceTimeManager::Instance();
    times.UpdateMinMax(min, max);
    times.UpdateFileMin(id, min);
    times.UpdateKeyRange(id, min, max);
    if (const std::string host = database.GetHostName(); !host.empty()) {
        times.UpdateKeyRange(host + "Host", min, max);
    }
}

}  // namespace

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
    UpdateTimeRange(*response);
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

void RemoteDeleteHandler::UpdateTimeRange(Protocol::RemoteDeleteResponse& response)
{
    auto& manager = DataBaseManager::Instance();
    auto& statuses = ParseStatusManager::Instance();
    std::set<std::string> seen;
    TraceTimeManager::Instance().Reset();
    for (const std::string& id : manager.GetAllTraceFileIds()) {
        if (id.empty() || !seen.insert(id).second ||
            statuses.GetStatus(id) != ParseState::COMPLETED) {
            continue;
        }
        const auto database = manager.GetTraceDatabase(id);
        if (!database) {
            Server::ServerLog::Error("Remote delete failed to get connection.");
            continue;
        }
        uint64_t min = std::numeric_limits<uint64_t>::max();
        uint64_t max = 0;
        if (!database->QueryExtremumTimestamp(min, max)) {
            Server::ServerLog::Error("Remote delete failed to query the time range. rankId:", id);
            continue;
        }
        if (min != 0 || max != 0) {
            response.startTimeUpdated = true;
            RegisterRankRange(id, *database, min, max);
        }
        Server::ServerLog::Info("update time. rankId:", id, ", min:", min, ", max:", max);
    }
    if (response.startTimeUpdated) {
        response.maxTimeStamp = TraceTimeManager::Instance().GetMaxDuration();
    }
}

}  // namespace Vorn::Module::Timeline
