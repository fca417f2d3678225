#include "modules/timeline/handler/QueryUnitCounterHandler.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/PlatformFileId.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/numa/PlatformDatabases.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr std::string_view HOST_SUFFIX = "Host";
constexpr int SUCCESS_RESPONSE_CODE = 9999;

// A failed read is answered as failed, with what the database delivered: a partial curve sent
// as a success would be drawn as complete.
bool SendCounter(std::unique_ptr<Protocol::UnitCounterResponse> response, bool ok)
{
    if (!ok) {
        SetUnitCounterError();
    }
    SendResponse(std::move(response), ok, "", SUCCESS_RESPONSE_CODE);
    return ok;
}

}  // namespace

bool QueryUnitCounterHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& counterRequest = dynamic_cast<Protocol::UnitCounterRequest&>(*request);
    auto& params = counterRequest.params;
    auto response = std::make_unique<Protocol::UnitCounterResponse>();
    SetBaseResponse(counterRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    if (std::string failure;
        !Protocol::CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "unit counter", failure)) {
        Server::ServerLog::Warn(failure);
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    auto& manager = DataBaseManager::Instance();
    if (std::string_view(params.rankId).ends_with(HOST_SUFFIX)) {
        params.rankId = manager.GetFirstTraceDbPath();
    }
    if (Platform::IsPlatformFileId(params.rankId)) {
        if (const auto platform = GetPlatformDatabase(FileId(params.rankId))) {
            const bool ok = platform->QueryUnitCounter(params, minTimestamp, response->data);
            return SendCounter(std::move(response), ok);
        }
    }
    const auto database = FindRequestDatabase(DbPath(params.dbPath), RankId(params.rankId));
    if (!database) {
        Server::ServerLog::Error("Query unit counter failed to get connection.");
        return SendFailure(std::move(response), MissingDatabaseCode(RankId(params.rankId)));
    }
    const bool ok = database->QueryUnitCounter(params, minTimestamp, response->data);
    return SendCounter(std::move(response), ok);
}

}  // namespace Vorn::Module::Timeline
