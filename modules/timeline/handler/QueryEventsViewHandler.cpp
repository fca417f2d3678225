#include "modules/timeline/handler/QueryEventsViewHandler.h"

#include <string>
#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "modules/timeline/tracedb/PythonStackTracks.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

// The query's copy of the parameters: python-stack ids resolved (the last resolved id decides
// the kind), the single thread appended to the list.
Protocol::EventsViewParams ResolveThreads(const Protocol::EventsViewParams& params)
{
    Protocol::EventsViewParams copy = params;
    bool changed = ResolvePythonStackTrack(copy.tid, copy.metaType);
    std::string kind = copy.metaType;
    for (auto& threadId : copy.threadIdList) {
        std::string candidate = kind;
        if (ResolvePythonStackTrack(threadId, candidate)) {
            kind = candidate;
            changed = true;
        }
    }
    if (changed) {
        copy.metaType = kind;
    }
    if (!copy.tid.empty()) {
        copy.threadIdList.push_back(copy.tid);
    }
    return copy;
}

}  // namespace

bool QueryEventsViewHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& eventsRequest = dynamic_cast<Protocol::EventsViewRequest&>(*request);
    auto response = std::make_unique<Protocol::EventsViewResponse>();
    SetBaseResponse(eventsRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    std::string error;
    if (!Protocol::CheckEventsViewParams(eventsRequest.params, minTimestamp, error)) {
        Server::ServerLog::Warn(error);
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response));
    }
    const auto database = FindRequestDatabase(DbPath(eventsRequest.params.dbPath), RankId(eventsRequest.params.rankId));
    if (!database) {
        Server::ServerLog::Error("Query events view failed to get connection.");
        return SendFailedWith(MissingDatabaseCode(RankId(eventsRequest.params.rankId)), std::move(response));
    }
    const Protocol::EventsViewParams params = ResolveThreads(eventsRequest.params);
    if (!database->QueryEventsViewData(params, *response, minTimestamp)) {
        Server::ServerLog::Warn("Failed to get events view table response data.");
        return SendFailedWith(GET_EVENTS_VIEW_FAILED, std::move(response));
    }
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
