/*
 * Prepares the request for a slice's detail panel and hands it to the render engine. HandleRequest
 * works on a copy of the parameters, in which it may replace the database path and set the
 * python-stack flag. The track id is looked up last, from the rank, process and thread of that
 * copy, and goes to the engine with it.
 */
#include "modules/timeline/handler/QueryThreadDetailHandler.h"

#include <cstdint>
#include <string>
#include <utility>

#include "common/StringUtil.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int SUCCESS_RESPONSE_CODE = 9999;

bool IsTraceDatabaseKey(const std::string& key)
{
    // A key counts when it is either the name of an open trace database or a registered database
    // path.
    auto& manager = DataBaseManager::Instance();
    return manager.HasDatabase(DatabaseKind::TRACE, key) || manager.IsRegisteredDbPath(key);
}

}  // namespace

bool QueryThreadDetailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& detailRequest = dynamic_cast<Protocol::ThreadDetailRequest&>(*request);
    auto response = std::make_unique<Protocol::UnitThreadDetailResponse>();
    SetBaseResponse(detailRequest, *response);

    // An empty id passes this check; only an id that is present must be a valid name.
    if (!detailRequest.params.id.empty() && !StringUtil::IsValidName(detailRequest.params.id)) {
        Server::ServerLog::Error("Query thread detail failed: ", "Id Invalid!");
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    if (!renderEngine) {
        Server::ServerLog::Error("Query thread detail failed to get connection.");
        return SendFailure(std::move(response), QUERY_THREAD_DETAIL_FAILED);
    }
    // Copied so that the changes below leave the request as it was received.
    Protocol::ThreadDetailParams params = detailRequest.params;
    // The message's file id names the open file, which need not be a trace database: it only
    // replaces the path when it is one.
    if (!detailRequest.fileId.empty() && IsTraceDatabaseKey(detailRequest.fileId)) {
        params.dbPath = detailRequest.fileId;
    }
    // Other ranks' missing databases answer an empty detail; an ended baseline's card says why.
    const RankId rank(params.rankId);
    // The path settled above takes part in this lookup, so the replacement has to come first. The
    // lookup runs only when the rank's code is BASELINE_NOT_SET, and a database found by path
    // still lets the request go on.
    if (MissingDatabaseCode(rank) == BASELINE_NOT_SET && !FindRequestDatabase(DbPath(params.dbPath), rank)) {
        return SendFailure(std::move(response), BASELINE_NOT_SET);
    }
    // The flag is only ever raised here: when the lane does not resolve as a python stack, the
    // value sent by the client stays. This comes before the track lookup, which reads the same
    // thread id.
    if (ResolvePythonStackTrack(params.tid, params.metaType)) {
        params.isPythonStack = true;
    }
    const uint64_t trackId = TrackInfoManager::Instance().GetLaneTrackId(params.rankId, params.pid, params.tid);
    renderEngine->QueryThreadDetail(params, *response, trackId);
    SendResponse(std::move(response), true, "", SUCCESS_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module::Timeline
